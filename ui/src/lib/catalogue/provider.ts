/**
 * The Xtream call that fails over across an account's servers and the stream probe that
 * picks a live mirror, on top of the network floor's `providerFetch`.
 */
import { t } from '../i18n/index';
import { HttpStatusError, messageOf, providerFetch, resetNetForTests, timeoutError, type ProviderRequest } from '../net/index';
import { logger, networkTimeoutSeconds, toast } from '../shell/index';
import { getActiveEntry, getEntries, getMirrorPin, setMirrorPin, xtreamCandidatesFor } from './playlists';
import { buildApiUrl } from './rows';
import type { XtreamCreds } from './types';

export const DEAD_WINDOW_MS = 15_000;
export const STREAM_PROBE_MEMORY_MS = 600_000;
export const STREAM_PROBE_TIMEOUT_MS = 5_000;
export const XTREAM_MIN_REQUEST_MS = 8_000;

// ---------------------------------------------------------------- failover

const deadMarks = new Map<string, number>();
const noticeShown = new Set<string>();
const probeMemory = new Map<string, { index: number; at: number }>();

if (typeof document !== 'undefined') {
  document.addEventListener('nk:entries-updated', () => {
    deadMarks.clear();
    noticeShown.clear();
    probeMemory.clear();
  });
}

function showFailoverNotice(entryId: string): void {
  if (noticeShown.has(entryId)) return;
  noticeShown.add(entryId);
  try {
    toast({ title: t('backup.failoverNoticeTitle'), description: t('backup.failoverNoticeBody'), variant: 'default' });
  } catch (e) {
    logger.warn('[nk:api] failover notice failed to display:', e);
  }
}

export function xtreamRequestTimeoutMs(): number {
  return Math.max(XTREAM_MIN_REQUEST_MS, networkTimeoutSeconds() * 1000);
}

export interface XtreamFetchOptions extends ProviderRequest {
  entryId?: string;
}

export async function xtreamApiFetch(
  action: string,
  params: Record<string, unknown> = {},
  options: XtreamFetchOptions = {},
): Promise<Response> {
  const { entryId, ...init } = options;
  const entry = entryId ? (await getEntries()).find((e) => e._id === entryId) ?? null : await getActiveEntry();
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length === 0) throw new Error('xtreamApiFetch: no active Xtream playlist');
  const id = entry._id;
  const count = candidates.length;
  const pinned = Math.min(getMirrorPin(id), count - 1);
  const ask = (i: number) =>
    providerFetch(buildApiUrl(candidates[i], action, params), { ...init, timeoutMs: xtreamRequestTimeoutMs() });

  const dead = deadMarks.get(id);
  if (dead !== undefined && Date.now() - dead < DEAD_WINDOW_MS) {
    const res = await ask(pinned);
    if (res.ok) deadMarks.delete(id);
    return res;
  }

  let lastAnswer: Response | null = null;
  let lastError: unknown = null;
  for (let k = 0; k < count; k++) {
    const r = (pinned + k) % count;
    try {
      const res = await ask(r);
      if (res.ok) {
        if (r !== pinned) {
          logger.warn(`[nk:api] ${action}: pinned candidate ${pinned} failed, switching to ${r}`);
          showFailoverNotice(id);
        }
        setMirrorPin(id, r);
        deadMarks.delete(id);
        if (lastAnswer?.body) void lastAnswer.body.cancel().catch(() => {});
        return res;
      }
      logger.warn(`[nk:api] ${action}: candidate ${r} returned HTTP ${res.status}`);
      // Only the last answer is handed on; an earlier one's connection is let go now.
      if (lastAnswer?.body) void lastAnswer.body.cancel().catch(() => {});
      lastAnswer = res;
    } catch (e) {
      if (init.signal?.aborted) throw e;
      logger.warn(`[nk:api] ${action}: candidate ${r} threw ${messageOf(e)}`);
      lastError = e;
    }
  }
  if (lastAnswer) {
    deadMarks.set(id, Date.now());
    return lastAnswer;
  }
  throw lastError ?? new Error(`xtreamApiFetch: ${action} - all candidates failed`);
}

/**
 * Whether a stream address answers. The probe wants the head only: its body is cancelled as
 * soon as the head arrived, so the provider's connection is free again before the player
 * opens its own (many providers allow one connection per account).
 */
export async function probeStreamAddress(url: string): Promise<boolean> {
  if (typeof AbortController === 'undefined') return true;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(timeoutError()), STREAM_PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(url, { headers: { Range: 'bytes=0-0' }, signal: ctl.signal });
    const live = res.ok || res.status === 206;
    if (res.body) await res.body.cancel().catch(() => {});
    ctl.abort();
    return live;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

const EMPTY_CREDS: XtreamCreds = { host: '', port: '', user: '', pass: '', liveContainer: 'm3u8', playbackHost: '' };

export async function resolveStreamCandidate(build: (creds: XtreamCreds) => string): Promise<string> {
  const entry = await getActiveEntry();
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length < 2) return build(candidates[0] ?? EMPTY_CREDS);
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const memory = probeMemory.get(id);
  if (memory && memory.index === pinned && Date.now() - memory.at < STREAM_PROBE_MEMORY_MS) return build(candidates[pinned]);
  for (let k = 0; k < candidates.length; k++) {
    const a = (pinned + k) % candidates.length;
    const address = build(candidates[a]);
    if (!(await probeStreamAddress(address))) continue;
    if (a !== pinned) {
      logger.warn(`[nk:api] stream probe: candidate ${pinned} dead, switching to ${a}`);
      showFailoverNotice(id);
    }
    setMirrorPin(id, a);
    probeMemory.set(id, { index: a, at: Date.now() });
    return address;
  }
  return build(candidates[pinned]);
}

/** Forgets the page memories of this module and of the network floor (tests). */
export function resetProviderForTests(): void {
  deadMarks.clear();
  noticeShown.clear();
  probeMemory.clear();
  resetNetForTests();
}
