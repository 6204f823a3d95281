/**
 * Guarded access to the webview's storage, and the per-profile keys. Storage can be missing
 * (pre-rendering), refused (privacy modes) or full; none of that may break the step that
 * wanted a value, so every access here answers null or false instead of throwing.
 */

export type StorageKind = 'local' | 'session';

function store(kind: StorageKind): Storage | null {
  try {
    if (kind === 'session') return typeof sessionStorage === 'undefined' ? null : sessionStorage;
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readKey(key: string, kind: StorageKind = 'local'): string | null {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Whether the value was kept: a full or refused storage answers false. */
export function writeKey(key: string, value: string, kind: StorageKind = 'local'): boolean {
  try {
    const s = store(kind);
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, kind: StorageKind = 'local'): void {
  try {
    store(kind)?.removeItem(key);
  } catch {
    // Nothing to do: a key that cannot be removed stays.
  }
}

/** Writes the value, or removes the key when there is none. */
export function keepKey(key: string, value: string | null, kind: StorageKind = 'local'): void {
  if (value === null) removeKey(key, kind);
  else writeKey(key, value, kind);
}

// ---------------------------------------------------------------- per-profile keys

// The default profile "main" keeps the plain key, so an installation that never made a
// second profile keeps its values where they always were.
export const DEFAULT_PROFILE_ID = 'main';
const PROFILE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function activeProfileId(): string {
  const id = readKey('nk_active_profile');
  return id && PROFILE_ID.test(id) ? id : DEFAULT_PROFILE_ID;
}

export function profileScopedKey(key: string, profileId: string = activeProfileId()): string {
  const id = PROFILE_ID.test(profileId) ? profileId : DEFAULT_PROFILE_ID;
  return id === DEFAULT_PROFILE_ID ? key : `${key}__p_${id}`;
}
