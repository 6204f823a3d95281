/// <reference lib="webworker" />
/**
 * The guide worker: one XMLTV document in, its programme lists out as pair lists (maps do
 * not survive every structured clone the same way). One reply per message, same id.
 */
import { parseXmltv } from './xmltv';

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.addEventListener('message', (event: MessageEvent) => {
  if (event.origin && event.origin !== scope.location.origin) return;
  const { id, xml } = (event.data ?? {}) as { id?: unknown; xml?: unknown };
  try {
    const r = parseXmltv(typeof xml === 'string' ? xml : '');
    scope.postMessage({
      id,
      programmes: [...r.programmes],
      channelNames: [...r.channelNames],
      hasExplicitTimezones: r.hasExplicitTimezones,
    });
  } catch (e) {
    scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) });
  }
});
