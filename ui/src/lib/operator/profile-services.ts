/**
 * The one place where the profiles, the preferences and the sync meet the operator's REST
 * client, the credential store and the playlist store. The sign-in area calls
 * `connectOperatorAccess` with its real services; until then the defaults keep everything
 * on this device: no operator request succeeds and no playlist counts as the operator's.
 */
import { configureProfiles, memoryTempPins, type OperatorRequest, type TempPinStore } from './profiles';
import { prefs } from './prefs';
import { createProfileSync } from './sync';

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

let access: OperatorAccess = {
  request: async () => {
    throw new Error('panel: no session');
  },
  isPanelEntry: async () => false,
  activePlaylistId: async () => null,
  accountCode: async () => '',
};

let sync: ReturnType<typeof createProfileSync> | null = null;
function profileSync() {
  sync ??= createProfileSync({
    request: (...a) => access.request(...a),
    tempPins: {
      get: (id) => tempPins().get(id),
      set: (id, p) => tempPins().set(id, p),
      delete: (id) => tempPins().delete(id),
    },
    isPanelEntry: () => access.isPanelEntry(),
    activePlaylistId: () => access.activePlaylistId(),
    prefs: prefs(),
    reload: () => location.reload(),
    now: () => Date.now(),
  });
  return sync;
}

let memoryPins: TempPinStore | null = null;
function tempPins(): TempPinStore {
  if (access.tempPins) return access.tempPins;
  memoryPins ??= memoryTempPins();
  return memoryPins;
}

function wireProfiles(): void {
  configureProfiles({
    request: (...a) => access.request(...a),
    tempPins: tempPins(),
    accountCode: () => access.accountCode(),
    flushPrefs: () => prefs().flushPrefs(),
    deleteProfilePrefs: (id) => prefs().deleteProfilePrefs(id),
  });
}
if (typeof window !== 'undefined') wireProfiles();

export function connectOperatorAccess(next: OperatorAccess): void {
  access = next;
  wireProfiles();
}

export const initProfileSync = (): Promise<void> => profileSync().initProfileSync();
export const flushProfileSync = (): Promise<void> => profileSync().flushProfileSync();
export const pushProgressSoon = (): void => profileSync().pushProgressSoon();
