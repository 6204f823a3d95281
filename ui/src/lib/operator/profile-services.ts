/**
 * The one place where the profiles, the preferences and the sync meet the operator's REST
 * client, the credential store and the playlist store. The real services are wired at load;
 * `connectOperatorAccess` replaces them (tests, or an area that brings its own client).
 */
import { logger } from '../shell/index';
import { activeProfileId, stripTrailingSlashes } from '../base/index';
import { configureProfiles, memoryTempPins, type OperatorRequest, type TempPinStore } from './profiles';
import { panelApi } from './panel';
import { prefs } from './prefs';
import { deleteSecret, hasCredentialStore, readSecret, secretKeyFor, writeSecret } from './secrets';
import { endpoint } from './endpoint';
import { createProfileSync } from './sync';
import { operatorCatalogue } from './catalogue';

export interface OperatorAccess {
  /** An authenticated request to the operator (bearer of the session); rejects with `code`, `status`, `body`. */
  request: OperatorRequest;
  /** The credential store's records for the temporary operator-side PINs. */
  tempPins?: TempPinStore;
  /** Whether the selected playlist entry is the operator's account. */
  isPanelEntry(): Promise<boolean>;
  /** The selected playlist's id. */
  activePlaylistId(): Promise<string | null>;
  /** The selected entry's password: the account's access code. */
  accountCode(): Promise<string>;
}

/** The text a request rejects with when nobody is signed in to the operator. */
export const NO_SESSION = 'panel: no session';

/**
 * The profile routes over the operator client: the path goes under the client's `app`
 * prefix with the session's bearer, the body as JSON. The client answers null both for a
 * missing session and for an empty 204; only a GET always has a body, so there a null
 * means nobody is signed in, and an empty profile list is never read into it.
 */
export function panelRequest(api: (path: string, init: RequestInit) => Promise<unknown> = panelApi): OperatorRequest {
  return async (method, path, options = {}) => {
    const init: RequestInit = { method };
    if (options.body !== undefined) init.body = JSON.stringify(options.body);
    if (options.headers) init.headers = { ...options.headers };
    const answer = await api(path, init);
    if (answer === null && method === 'GET') throw new Error(NO_SESSION);
    return answer;
  };
}

export const TEMP_PIN_PREFIX = 'nk_profile_pin:';

/**
 * The temporary operator-side PINs in the credential store, one record per profile. Where
 * no store exists (outside the desktop shell) they live in page memory only.
 */
export function credentialTempPins(): TempPinStore {
  if (!hasCredentialStore()) return memoryTempPins();
  const key = (id: string) => {
    const k = secretKeyFor(TEMP_PIN_PREFIX, id);
    if (!k) throw new Error('[nk:profiles] a profile id the credential store cannot name');
    return k;
  };
  return {
    get: async (id) => {
      try {
        const pin = await readSecret(key(id));
        return pin && /^\d{4}$/.test(pin) ? pin : null;
      } catch {
        // An unreadable record counts as none: the viewer's PIN is then sent as it is.
        return null;
      }
    },
    set: async (id, pin) => {
      try {
        await writeSecret(key(id), pin);
      } catch (e) {
        // The move to the operator goes on: the viewer then resets this PIN with the account's code.
        logger.warn('[nk:profiles] keeping a temporary PIN failed:', e instanceof Error ? e.message : String(e));
      }
    },
    delete: async (id) => {
      try {
        await deleteSecret(key(id));
      } catch {
        // A record left behind is wiped with the rest at sign-out.
      }
    },
  };
}

interface EntryView {
  _id?: string;
  type?: string;
  serverUrl?: string;
  password?: string;
}

/** The operator's own playlist: an Xtream entry on the operator's server. */
export function isOperatorEntry(entry: EntryView | null | undefined, server = stripTrailingSlashes(endpoint('edge'))): boolean {
  return (
    !!server && !!entry && entry.type === 'xtream' && typeof entry.serverUrl === 'string' &&
    stripTrailingSlashes(entry.serverUrl) === server
  );
}

async function activeEntry(): Promise<EntryView | null> {
  try {
    return await (await operatorCatalogue()).getActiveEntry();
  } catch {
    return null;
  }
}

/** The program's own services: the operator client, the credential store, the playlist store. */
export function operatorAccess(): OperatorAccess {
  return {
    request: panelRequest(),
    tempPins: credentialTempPins(),
    isPanelEntry: async () => isOperatorEntry(await activeEntry()),
    activePlaylistId: async () => (await activeEntry())?._id || null,
    accountCode: async () => (await activeEntry())?.password ?? '',
  };
}

let access: OperatorAccess | null = null;
const currentAccess = (): OperatorAccess => (access ??= operatorAccess());

// The sync reloads a page whose profiles it changed (the move to the operator's profiles, the
// active one gone). A reload asked for while the viewer's navigation is under way would cancel
// it and keep them where they were: a page being left is not reloaded (the page it goes to reads
// the profiles anyway), and a page the client router is taking elsewhere is reloaded once the
// router has shown the next page (whose own state the router keeps from this one).
let leaving = false;
let routing = false;
let reloadAfterRoute = false;
if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', () => (leaving = true));
  document.addEventListener('astro:before-preparation', () => (routing = true));
  document.addEventListener('astro:page-load', () => {
    routing = false;
    if (!reloadAfterRoute) return;
    reloadAfterRoute = false;
    location.reload();
  });
}

function reloadForProfiles(): void {
  if (leaving) return;
  if (routing) reloadAfterRoute = true;
  else location.reload();
}

let sync: ReturnType<typeof createProfileSync> | null = null;
function profileSync() {
  sync ??= createProfileSync({
    request: (...a) => currentAccess().request(...a),
    tempPins: {
      get: (id) => tempPins().get(id),
      set: (id, p) => tempPins().set(id, p),
      delete: (id) => tempPins().delete(id),
    },
    isPanelEntry: () => currentAccess().isPanelEntry(),
    activePlaylistId: () => currentAccess().activePlaylistId(),
    prefs: prefs(),
    reload: reloadForProfiles,
    now: () => Date.now(),
  });
  return sync;
}

let memoryPins: TempPinStore | null = null;
function tempPins(): TempPinStore {
  const a = currentAccess();
  if (a.tempPins) return a.tempPins;
  memoryPins ??= memoryTempPins();
  return memoryPins;
}

function wireProfiles(): void {
  configureProfiles({
    request: (...a) => currentAccess().request(...a),
    tempPins: tempPins(),
    accountCode: () => currentAccess().accountCode(),
    flushPrefs: () => prefs().flushPrefs(),
    deleteProfilePrefs: (id) => prefs().deleteProfilePrefs(id),
  });
}
if (typeof window !== 'undefined') wireProfiles();

declare global {
  interface Window {
    __nkE2e?: Record<string, unknown>;
  }
}
// An end-to-end test of the profiles that declared itself before the page's scripts (the
// program's test init script) drives the preferences as a screen would; no screen toggles
// them directly yet. Other tests' pages keep their own timing. `pageProfile` is the profile
// this page was loaded for: a switch marks the next profile active before the page reloads.
if (typeof window !== 'undefined' && window.__nkE2e && typeof window.__nkE2e === 'object' && window.__nkE2e.profiles === true)
  Object.assign(window.__nkE2e, {
    prefs: prefs(), pageProfile: activeProfileId(), pushProgressSoon: () => pushProgressSoon(), flushProfileSync: () => flushProfileSync(),
  });

export function connectOperatorAccess(next: OperatorAccess): void {
  access = next;
  wireProfiles();
}

export const initProfileSync = (): Promise<void> => profileSync().initProfileSync();
export const flushProfileSync = (): Promise<void> => profileSync().flushProfileSync();
/** For the players: progress changed, so it goes up in 2 s rather than after a minute of quiet. */
export const pushProgressSoon = (): void => profileSync().pushProgressSoon();
export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from '../base/index';
export type { PlaylistPrefs, ProgressEntry, PrefsStore } from './prefs';
