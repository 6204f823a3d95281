/**
 * Storage keys per viewer profile. The default profile "main" keeps the plain key so that
 * an installation that never made a second profile keeps its values where they always were.
 */

export const DEFAULT_PROFILE_ID = 'main';
const PROFILE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function activeProfileId(): string {
  try {
    const id = typeof localStorage === 'undefined' ? null : localStorage.getItem('nk_active_profile');
    return id && PROFILE_ID.test(id) ? id : DEFAULT_PROFILE_ID;
  } catch {
    return DEFAULT_PROFILE_ID;
  }
}

export function profileScopedKey(key: string, profileId: string = activeProfileId()): string {
  const id = PROFILE_ID.test(profileId) ? profileId : DEFAULT_PROFILE_ID;
  return id === DEFAULT_PROFILE_ID ? key : `${key}__p_${id}`;
}
