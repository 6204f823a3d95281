export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from './profile-key';
