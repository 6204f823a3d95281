/** Hands the catalogue's inner steps down (see ./inner.ts); the area's face imports it. */
import { clearAll, invalidateEntry } from './cache';
import { provideInnerSteps } from './inner';
import { setLocalContent, wipeLocalContent } from './local';
import { warmupActive } from './warmup';
import { awaitNativeKind } from './warmup-native';

provideInnerSteps({ setLocalContent, wipeLocalContent, invalidateEntry, clearCache: clearAll, warmupActive, awaitNativeKind });
