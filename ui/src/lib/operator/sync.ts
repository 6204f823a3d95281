/**
 * Keeps the viewer profiles, each profile's state and its watch progress in step with the
 * operator account: the first move of the device's profiles to the operator, the state
 * (last writer wins: a conflict is answered with the local state on the newer base), and
 * progress item by item in both directions.
 */
import { AVATARS, KEY_CHOSEN, applyOperatorProfiles, copyProfileKeys, cachePinRecord, listProfilesSync, profilesAreRemote, progressKey, removeProfileKeys, setActiveProfileId, setProfileFlushHook, setProfilesRemote, syncedKey, temporaryPin, type OperatorRequest, type OperatorRequestOptions, type TempPinStore } from './profiles';
import { DEFAULT_PROFILE_ID, activeProfileId, profileScopedKey, readKey, removeKey, writeKey } from '../base/index';
import { logger } from '../shell/index';
import { normalizePlaylistPrefs, type PlaylistPrefs, type PrefsStore, type ProgressEntry } from './prefs';

export const STATE_DELAY_MS = 2500;
export const STATE_BACKGROUND_DELAY_MS = 60_000;
export const PROGRESS_IDLE_DELAY_MS = 60_000;
export const PROGRESS_SOON_DELAY_MS = 2000;
export const PROGRESS_BATCH = 50;
export const PROBE_INTERVAL_MS = 21_600_000;
export const KEY_PROBE_AT = 'nk_profiles_probe_at';

export interface ProfileState {
  prefs: PlaylistPrefs | null;
  settings: { subtitleLang?: string; videoQuality?: string };
}
export interface ProgressItem {
  kind: 'movie' | 'episode';
  id: number | string;
  seriesId?: number | string;
  position: number;
  duration: number | null;
  completed: boolean;
  updatedAt: string;
}

export interface SyncDeps {
  request: OperatorRequest;
  tempPins: TempPinStore;
  /** Whether the selected playlist entry is the operator's account. */
  isPanelEntry(): Promise<boolean>;
  /** The selected playlist's id, or null. */
  activePlaylistId(): Promise<string | null>;
  prefs: PrefsStore;
  reload(): void;
  now(): number;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const codeOf = (err: unknown) => (isObj(err) || err instanceof Error ? (err as { code?: unknown }).code : undefined);
const statusOf = (err: unknown) => (isObj(err) || err instanceof Error ? (err as { status?: unknown }).status : undefined);
const describe = (err: unknown) => String(codeOf(err) ?? (err instanceof Error ? err.message : err));
const wireId = (id: unknown): number | string => (typeof id === 'number' ? id : /^\d+$/.test(String(id)) ? Number(id) : String(id));

/** A progress route that the operator does not offer: 405, or 404 that is not about the profile. */
export const progressUnsupported = (err: unknown): boolean =>
  statusOf(err) === 405 || (statusOf(err) === 404 && codeOf(err) !== 'PROFILE_NOT_FOUND');

// What this module keeps in storage is bookkeeping only: a value that cannot be kept makes the
// next page load sync again.

// The operator profiles a move to the operator made so far, by local profile id.
const KEY_MOVE = 'nk_profiles_move';

function readMoveJournal(): Record<string, string> {
  try {
    const v = JSON.parse(readKey(KEY_MOVE) ?? 'null');
    if (!isObj(v)) return {};
    return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === 'string' && e[1] !== ''));
  } catch {
    return {};
  }
}

function writeMoveJournal(made: Record<string, string>): void {
  writeKey(KEY_MOVE, JSON.stringify(made));
}

/** Builds the wire items of a playlist's progress entries changed after `sentAt`. */
export function progressItems(p: PlaylistPrefs | null, sentAt: number): { items: ProgressItem[]; latest: number } {
  const items: ProgressItem[] = [];
  let latest = 0;
  if (!p) return { items, latest };
  for (const [kind, map] of [['movie', p.progVod], ['episode', p.progEpisode]] as const) {
    for (const [id, e] of Object.entries(map)) {
      if (!(e.updatedAt > sentAt)) continue;
      const item: ProgressItem = {
        kind,
        id: wireId(id),
        position: Math.round(e.position),
        duration: e.duration > 0 ? Math.round(e.duration) : null,
        completed: e.completed,
        updatedAt: new Date(e.updatedAt).toISOString(),
      };
      if (kind === 'episode' && e.seriesId !== undefined && e.seriesId !== null && e.seriesId !== '') item.seriesId = wireId(e.seriesId);
      items.push(item);
      latest = Math.max(latest, e.updatedAt);
    }
  }
  return { items, latest };
}

/** Applies pulled items onto a playlist's progress maps; true when anything changed. */
export function mergeProgress(p: PlaylistPrefs, items: unknown[], firstPull: boolean): boolean {
  let changed = false;
  for (const raw of items) {
    if (!isObj(raw) || (raw.kind !== 'episode' && raw.kind !== 'movie')) continue;
    const at = Date.parse(String(raw.updatedAt));
    if (!Number.isFinite(at)) continue;
    const map = raw.kind === 'episode' ? p.progEpisode : p.progVod;
    const id = String(raw.id);
    const local: ProgressEntry | undefined = map[id];
    if (local ? local.updatedAt >= at : firstPull) continue;
    const duration = typeof raw.duration === 'number' && raw.duration > 0 ? raw.duration : (local?.duration ?? 0);
    const entry: ProgressEntry = {
      ...(local ?? {}),
      position: typeof raw.position === 'number' ? raw.position : 0,
      duration,
      completed: raw.completed === true,
      updatedAt: at,
    };
    if (raw.seriesId !== undefined && raw.seriesId !== null) entry.seriesId = raw.seriesId;
    map[id] = entry;
    changed = true;
  }
  return changed;
}

export function createProfileSync(deps: SyncDeps) {
  let enabled = false;
  // A change the user made while the page's first pull was on its way: the operator's
  // copy must not then replace it (it would undo a favourite given a moment ago).
  let changedBeforePull = false;
  let applyingRemote = false;
  let progressOn = true;
  const pageProfile = activeProfileId();
  let stateTimer: ReturnType<typeof setTimeout> | null = null;
  let stateDue = 0;
  let deferred = false;
  let stateFlight: Promise<void> | null = null;
  let rerun = false;
  let progressTimer: ReturnType<typeof setTimeout> | null = null;
  let progressFlight: Promise<void> | null = null;

  const call = (method: string, path: string, body?: unknown) => {
    const o: OperatorRequestOptions = {};
    if (body !== undefined) o.body = body;
    return deps.request(method, path, o);
  };
  const statePath = (id: string) => `/profiles/${encodeURIComponent(id)}/state`;
  const progressPath = (id: string) => `/profiles/${encodeURIComponent(id)}/progress`;
  const stillSameProfile = () => activeProfileId() === pageProfile;

  function settingsOf(id: string): ProfileState['settings'] {
    const s: ProfileState['settings'] = {};
    const sub = readKey(profileScopedKey('nk_subtitle_lang_v2', id));
    const vq = readKey(profileScopedKey('nk_video_quality', id));
    if (sub) s.subtitleLang = sub;
    if (vq) s.videoQuality = vq;
    return s;
  }

  async function buildState(): Promise<ProfileState> {
    const pl = await deps.activePlaylistId();
    const all = deps.prefs.allPrefs();
    return { prefs: pl && all[pl] ? all[pl] : null, settings: settingsOf(pageProfile) };
  }

  function readProgressMark(): { sentAt?: number; since?: string } {
    try {
      const v = JSON.parse(readKey(progressKey(pageProfile)) ?? 'null');
      return isObj(v) ? (v as { sentAt?: number; since?: string }) : {};
    } catch {
      return {};
    }
  }
  const writeProgressMark = (m: { sentAt?: number; since?: string }) => writeKey(progressKey(pageProfile), JSON.stringify(m));

  // ---- state ----

  function scheduleState(delay = STATE_DELAY_MS): void {
    if (!enabled) return;
    const due = deps.now() + delay;
    if (stateTimer !== null && stateDue <= due) return;
    if (stateTimer !== null) clearTimeout(stateTimer);
    stateDue = due;
    stateTimer = setTimeout(() => void uploadState(), delay);
  }

  async function putState(base: string | null): Promise<unknown> {
    return call('PUT', statePath(pageProfile), { state: await buildState(), baseUpdatedAt: base });
  }

  async function uploadState(): Promise<void> {
    if (stateTimer !== null) clearTimeout(stateTimer);
    stateTimer = null;
    deferred = false;
    if (!enabled || !profilesAreRemote() || !stillSameProfile()) return;
    if (stateFlight) {
      rerun = true;
      return stateFlight;
    }
    stateFlight = (async () => {
      try {
        let answer: unknown;
        try {
          answer = await putState(readKey(syncedKey(pageProfile)));
        } catch (err) {
          if (codeOf(err) !== 'STATE_CONFLICT') throw err;
          const body = (err as { body?: { current?: { updatedAt?: unknown } } }).body;
          const base = body?.current?.updatedAt;
          // the local state wins: it is put again on the operator's newer base
          answer = await putState(typeof base === 'string' ? base : null);
        }
        const at = isObj(answer) ? answer.updatedAt : undefined;
        if (typeof at === 'string') writeKey(syncedKey(pageProfile), at);
      } catch (err) {
        logger.warn('[nk:profiles] state upload failed:', describe(err));
      } finally {
        stateFlight = null;
        if (rerun) {
          rerun = false;
          scheduleState(STATE_DELAY_MS);
        }
      }
    })();
    return stateFlight;
  }

  /** False when a change of the user's came in while it waited: the operator's copy is then not taken. */
  async function applyRemoteState(state: unknown): Promise<boolean> {
    await deps.prefs.prefsReady();
    const pl = await deps.activePlaylistId();
    if (changedBeforePull) return false;
    const s = isObj(state) ? state : {};
    if (pl && isObj(s.prefs)) {
      applyingRemote = true;
      try {
        await deps.prefs.replaceAllPrefs({ ...deps.prefs.allPrefs(), [pl]: s.prefs });
      } finally {
        applyingRemote = false;
      }
    }
    const settings = isObj(s.settings) ? s.settings : {};
    if (typeof settings.subtitleLang === 'string') writeKey(profileScopedKey('nk_subtitle_lang_v2', pageProfile), settings.subtitleLang);
    if (typeof settings.videoQuality === 'string') writeKey(profileScopedKey('nk_video_quality', pageProfile), settings.videoQuality);
    for (const name of ['nk:active-changed', 'nk:progress-changed', 'nk:watchlist-changed', 'nk:favorites-changed', 'nk:recents-changed'])
      document.dispatchEvent(new CustomEvent(name));
    return true;
  }

  async function pullState(): Promise<void> {
    const answer = (await call('GET', statePath(pageProfile))) as { state?: unknown; updatedAt?: unknown } | null;
    const at = answer?.updatedAt;
    if (typeof at !== 'string' || !at) {
      enabled = true;
      await uploadState();
      return;
    }
    // A change made meanwhile wins, as on a conflict: it goes up on the operator's base.
    if (!changedBeforePull && at !== readKey(syncedKey(pageProfile))) {
      if (await applyRemoteState(answer?.state)) writeKey(syncedKey(pageProfile), at);
    }
    enabled = true;
    if (changedBeforePull) await uploadState();
  }

  // ---- progress ----

  function startProgressTimer(delay: number, restart: boolean): void {
    if (progressTimer !== null) {
      if (!restart) return;
      clearTimeout(progressTimer);
    }
    progressTimer = setTimeout(() => void uploadProgress(), delay);
  }

  function turnProgressOff(): void {
    progressOn = false;
    if (progressTimer !== null) clearTimeout(progressTimer);
    progressTimer = null;
  }

  async function uploadProgress(): Promise<void> {
    if (progressTimer !== null) clearTimeout(progressTimer);
    progressTimer = null;
    if (progressFlight) return progressFlight;
    if (!enabled || !progressOn || !profilesAreRemote() || !stillSameProfile()) return;
    progressFlight = (async () => {
      try {
        await deps.prefs.prefsReady();
        if (!stillSameProfile()) return;
        const pl = await deps.activePlaylistId();
        const mark = readProgressMark();
        const { items, latest } = progressItems(pl ? (deps.prefs.allPrefs()[pl] ?? null) : null, Number(mark.sentAt) || 0);
        for (let i = 0; i < items.length; i += PROGRESS_BATCH)
          await call('PATCH', progressPath(pageProfile), { items: items.slice(i, i + PROGRESS_BATCH) });
        if (items.length) writeProgressMark({ ...readProgressMark(), sentAt: latest });
      } catch (err) {
        if (progressUnsupported(err)) turnProgressOff();
        else logger.warn('[nk:profiles] progress upload failed:', describe(err));
      } finally {
        progressFlight = null;
      }
    })();
    return progressFlight;
  }

  async function pullProgress(): Promise<void> {
    const mark = readProgressMark();
    if (mark.sentAt === undefined) writeProgressMark({ ...mark, sentAt: deps.now() });
    const since = typeof mark.since === 'string' && mark.since ? mark.since : null;
    let answer: { items?: unknown; serverTime?: unknown } | null;
    try {
      answer = (await call('GET', `${progressPath(pageProfile)}${since ? `?since=${encodeURIComponent(since)}` : ''}`)) as typeof answer;
    } catch (err) {
      if (progressUnsupported(err)) turnProgressOff();
      else logger.warn('[nk:profiles] progress pull failed:', describe(err));
      return;
    }
    await deps.prefs.prefsReady();
    const pl = await deps.activePlaylistId();
    const items = Array.isArray(answer?.items) ? answer!.items : [];
    if (stillSameProfile() && pl && items.length) {
      const all = deps.prefs.allPrefs();
      const record = all[pl] ?? normalizePlaylistPrefs(null);
      if (mergeProgress(record, items, since === null)) {
        await deps.prefs.replaceAllPrefs({ ...all, [pl]: record });
        document.dispatchEvent(new CustomEvent('nk:progress-changed'));
      }
    }
    if (typeof answer?.serverTime === 'string') writeProgressMark({ ...readProgressMark(), since: answer.serverTime });
  }

  // ---- profiles ----

  async function refreshList(): Promise<void> {
    try {
      const list = await call('GET', '/profiles');
      if (!Array.isArray(list) || list.length === 0) return;
      applyOperatorProfiles(list);
      const ids = list.map((p) => (isObj(p) ? String(p.id) : ''));
      const active = activeProfileId();
      if (!ids.includes(active)) {
        await deps.prefs.flushPrefs();
        await deps.prefs.deleteProfilePrefs(active);
        removeProfileKeys(active);
        setActiveProfileId(ids[0]);
        // a tab without session storage asks no more
        removeKey(KEY_CHOSEN, 'session');
        deps.reload();
      }
    } catch (err) {
      logger.warn('[nk:profiles] profile list refresh failed:', describe(err));
    }
  }

  async function moveToOperator(): Promise<void> {
    let remote: unknown;
    try {
      remote = await call('GET', '/profiles');
    } catch (err) {
      if (statusOf(err) === 404) writeKey(KEY_PROBE_AT, String(deps.now()));
      return;
    }
    const pl = await deps.activePlaylistId();
    const formerActive = activeProfileId();
    let newActive: string | null = null;
    // The move takes a round trip per profile, and leaving the page cuts it off. The profiles
    // it made are noted as they are made, so that the next page finishes the move instead of
    // taking the operator's list, which holds only the first of them, for one that was there
    // before (the local profiles not yet made, and the data of the ones made, would be lost).
    const made = readMoveJournal();
    const remoteIds = new Set((Array.isArray(remote) ? remote : []).map((p) => (isObj(p) ? String(p.id) : '')));
    const resuming = Object.values(made).some((id) => remoteIds.has(id));
    if (!Array.isArray(remote) || remote.length === 0 || resuming) {
      // The page stays usable while the move runs: what changes meanwhile (a star given on
      // the first page after sign-in) goes to the local profile after its data was copied
      // and uploaded, and follows it once more at the end.
      let changedMeanwhile = false;
      deps.prefs.onPrefsChanged(() => void (changedMeanwhile = true));
      await deps.prefs.flushPrefs();
      const stored = readStoredPins();
      // A profile's state up to the operator, and the synced marker its answer gives.
      const upload = async (local: string, id: string, base: string | null) => {
        const answer = (await call('PUT', statePath(id), {
          state: { prefs: pl ? (readPrefsOf(local)[pl] ?? null) : null, settings: settingsOf(local) },
          baseUpdatedAt: base,
        })) as { updatedAt?: unknown } | null;
        if (typeof answer?.updatedAt === 'string') writeKey(syncedKey(id), answer.updatedAt);
      };
      for (const p of listProfilesSync()) {
        const rec = stored[p.id];
        let id = remoteIds.has(made[p.id] ?? '') ? made[p.id] : '';
        const again = id !== '';
        if (!again) {
          const temp = p.hasPin ? temporaryPin() : '';
          const created = (await call('POST', '/profiles', {
            name: p.name, avatarId: AVATARS.includes(p.avatar) ? p.avatar : AVATARS[0], isKids: p.isKids, pin: temp,
          })) as { id?: unknown };
          id = String(created?.id ?? '');
          if (!id) continue;
          made[p.id] = id;
          writeMoveJournal(made);
          if (temp && rec) {
            cachePinRecord(id, rec);
            await deps.tempPins.set(id, temp);
          }
        }
        copyProfileKeys(p.id, id);
        if (p.id === formerActive) newActive = id;
        try {
          await upload(p.id, id, null);
        } catch (err) {
          // The page cut off went as far as this upload: its state is there already.
          if (!again || codeOf(err) !== 'STATE_CONFLICT') throw err;
        }
      }
      remote = await call('GET', '/profiles');
      if (changedMeanwhile && newActive) {
        await deps.prefs.flushPrefs();
        copyProfileKeys(formerActive, newActive);
        try {
          await upload(formerActive, newActive, readKey(syncedKey(newActive)));
        } catch (err) {
          // Not fatal: the move itself is done; the operator keeps its first upload.
          logger.warn('[nk:profiles] late change upload failed:', describe(err));
        }
      }
    }
    const list = Array.isArray(remote) ? remote : [];
    applyOperatorProfiles(list);
    setProfilesRemote(true);
    removeKey(KEY_MOVE);
    const first = isObj(list[0]) ? String(list[0].id) : DEFAULT_PROFILE_ID;
    setActiveProfileId(newActive ?? first);
    logger.info(`[nk:profiles] moved to panel profiles (${list.length})`);
    deps.reload();
  }

  // ---- lifecycle ----

  async function flushProfileSync(): Promise<void> {
    const jobs: Promise<void>[] = [];
    jobs.push(stateTimer !== null || deferred ? uploadState() : (stateFlight ?? Promise.resolve()));
    jobs.push(progressTimer !== null ? uploadProgress() : (progressFlight ?? Promise.resolve()));
    await Promise.all(jobs);
  }

  function pushProgressSoon(): void {
    if (enabled && progressOn) startProgressTimer(PROGRESS_SOON_DELAY_MS, true);
  }

  async function initProfileSync(): Promise<void> {
    try {
      if (!(await deps.isPanelEntry())) return;
      if (!profilesAreRemote()) {
        const at = Number(readKey(KEY_PROBE_AT));
        if (!Number.isFinite(at) || at <= 0 || deps.now() - at >= PROBE_INTERVAL_MS) await moveToOperator();
        return;
      }
      setProfileFlushHook(() => Promise.all([uploadState(), uploadProgress()]));
      // Noted at the change, not when it is saved: the save waits a moment, and the first
      // pull's answer can come in between.
      deps.prefs.onPrefsChanged(({ progressOnly }) => {
        if (!enabled && !progressOnly && !applyingRemote) changedBeforePull = true;
      });
      deps.prefs.onPrefsPersisted(({ background, progressOnly }) => {
        if (progressOnly && progressOn) deferred = true;
        else scheduleState(background ? STATE_BACKGROUND_DELAY_MS : STATE_DELAY_MS);
        if (enabled && progressOn) startProgressTimer(PROGRESS_IDLE_DELAY_MS, false);
      });
      document.addEventListener('nk:profile-settings-changed', () => scheduleState(STATE_DELAY_MS));
      window.addEventListener('pagehide', () => void flushProfileSync());
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') void flushProfileSync();
      });
      void refreshList();
      await pullState();
      await pullProgress();
    } catch (err) {
      logger.warn('[nk:profiles] sync unavailable:', describe(err));
    }
  }

  return { initProfileSync, flushProfileSync, pushProgressSoon };
}

function readStoredPins(): Record<string, { salt: string; hash: string }> {
  const out: Record<string, { salt: string; hash: string }> = {};
  try {
    const raw = JSON.parse(readKey('nk_profiles') ?? 'null');
    for (const r of Array.isArray(raw?.profiles) ? raw.profiles : [])
      if (r && typeof r.id === 'string' && r.pin && typeof r.pin.salt === 'string' && typeof r.pin.hash === 'string')
        out[r.id] = { salt: r.pin.salt, hash: r.pin.hash };
  } catch {
    // no readable list: no PINs to carry over
  }
  return out;
}

function readPrefsOf(profileId: string): Record<string, PlaylistPrefs> {
  try {
    const v = JSON.parse(readKey(profileScopedKey('nk_prefs', profileId)) ?? 'null');
    return isObj(v) ? (v as Record<string, PlaylistPrefs>) : {};
  } catch {
    return {};
  }
}
