/**
 * Viewer profiles of this device or of the operator account: the list, the active profile,
 * PIN checks with a lock-out, the account-code check that guards leaving a kids profile,
 * the switch between profiles and the kids filter other modules apply to titles.
 *
 * The operator's REST client and the credential store are injected (`configureProfiles`),
 * so this module never holds a second client and never writes a secret to local storage.
 */
import { t } from '../i18n/index';
import { activeProfileIsKids } from './kids';
import { activeProfileId, DEFAULT_PROFILE_ID, profileScopedKey, readKey, removeKey, writeKey } from '../base/index';

export { activeProfileId, profileScopedKey, DEFAULT_PROFILE_ID };
export { activeProfileIsKids, isKidsCategory, isKidsSafe, ratingAge, readKidsCategories } from './kids';

export const MAX_PROFILES = 5;
export const MAX_NAME_LENGTH = 20;
export const MAX_PIN_TRIES = 5;
export const PIN_LOCKOUT_MS = 300_000;
export const AVATARS = Array.from({ length: 16 }, (_, i) => `avatar-${String(i + 1).padStart(2, '0')}`);

export const KEY_PROFILES = 'nk_profiles';
export const KEY_ACTIVE = 'nk_active_profile';
export const KEY_CHOSEN = 'nk_profile_chosen';
export const KEY_LOCKOUT = 'nk_profile_pin_lockout';
export const KEY_PIN_CACHE = 'nk_profile_pins';
export const KEY_MODE = 'nk_profiles_mode';
export const KEY_KIDS_CATEGORIES = 'nk_kids_categories';
export const SCOPED_KEYS = [
  'nk_prefs', 'nk_subtitle_lang_v2', 'nk_video_quality', 'nk_active_cat',
  'nk_vod_active_cat', 'nk_series_active_cat', 'nk_epg_active_cat',
] as const;
export const syncedKey = (id: string) => `nk_profile_synced__${id}`;
export const progressKey = (id: string) => `nk_profile_progress__${id}`;

const PROFILE_ID = /^[A-Za-z0-9_-]{1,64}$/;
const PIN = /^\d{4}$/;
const SWITCH_FLUSH_WAIT_MS = 3000;

export interface Profile {
  id: string;
  name: string;
  avatar: string;
  isKids: boolean;
  hasPin: boolean;
}
export interface PinRecord {
  salt: string;
  hash: string;
}
interface StoredProfile {
  id: string;
  name: string;
  avatar: string;
  isKids: boolean;
  pin: PinRecord | null;
  hasPin?: boolean;
}
export interface OperatorProfile {
  id: string;
  name: string;
  avatarId: string;
  isKids: boolean;
  hasPin: boolean;
}

export type ProfileErrorCode =
  | 'pin-wrong' | 'pin-locked-out' | 'pin-invalid' | 'pin-offline' | 'code-wrong' | 'too-many'
  | 'not-found' | 'no-pin' | 'name-required' | 'kids-locked' | 'kids-exit' | 'last-profile';

export class ProfileError extends Error {
  constructor(
    readonly code: ProfileErrorCode,
    readonly triesLeft?: number,
    readonly until?: number,
  ) {
    super(code);
    this.name = 'ProfileError';
  }
}

/** What this module needs of the operator's REST client: one authenticated request. */
export interface OperatorRequestOptions {
  body?: unknown;
  headers?: Record<string, string>;
}
export type OperatorRequest = (method: string, path: string, options?: OperatorRequestOptions) => Promise<unknown>;

/** An operator failure as the client raises it: its `code`, HTTP `status` and answer body. */
export interface OperatorFailure {
  code?: unknown;
  status?: unknown;
  body?: unknown;
}

/** Where the temporary operator-side PINs live: the credential store, never local storage. */
export interface TempPinStore {
  get(profileId: string): Promise<string | null>;
  set(profileId: string, pin: string): Promise<void>;
  delete(profileId: string): Promise<void>;
}

export interface ProfilesDeps {
  request: OperatorRequest;
  tempPins: TempPinStore;
  /** The selected playlist entry's password: the operator account's access code. */
  accountCode(): Promise<string>;
  flushPrefs(): Promise<void>;
  deleteProfilePrefs(id: string): Promise<void>;
  reload(): void;
  now(): number;
}

/** Until the sign-in area wires its client and credential store in, the temporary PINs stay in memory. */
export function memoryTempPins(): TempPinStore {
  const m = new Map<string, string>();
  return {
    get: async (id) => m.get(id) ?? null,
    set: async (id, pin) => void m.set(id, pin),
    delete: async (id) => void m.delete(id),
  };
}

let deps: ProfilesDeps = {
  request: async () => {
    throw new Error('panel: no session');
  },
  tempPins: memoryTempPins(),
  accountCode: async () => '',
  flushPrefs: async () => {},
  deleteProfilePrefs: async () => {},
  reload: () => location.reload(),
  now: () => Date.now(),
};
export function configureProfiles(next: Partial<ProfilesDeps>): void {
  deps = { ...deps, ...next };
}
export const profileDeps = (): ProfilesDeps => deps;

// ---- storage ----

function readJson(key: string): unknown {
  try {
    const text = readKey(key);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}
function writeJson(key: string, value: unknown): void {
  // a full or refused storage loses only this bookkeeping
  writeKey(key, JSON.stringify(value));
}
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function defaultProfile(): StoredProfile {
  return { id: DEFAULT_PROFILE_ID, name: t('profiles.defaultName'), avatar: AVATARS[0], isKids: false, pin: null };
}
const pinRecordOf = (v: unknown): PinRecord | null =>
  isObj(v) && typeof v.salt === 'string' && typeof v.hash === 'string' ? { salt: v.salt, hash: v.hash } : null;

function readStored(): StoredProfile[] {
  const raw = readJson(KEY_PROFILES);
  const list = isObj(raw) && Array.isArray(raw.profiles) ? raw.profiles : [];
  const out: StoredProfile[] = [];
  for (const r of list) {
    if (!isObj(r) || typeof r.id !== 'string' || !r.id) continue;
    const rec: StoredProfile = {
      id: r.id,
      name: typeof r.name === 'string' ? r.name : '',
      avatar: typeof r.avatar === 'string' ? r.avatar : AVATARS[0],
      isKids: r.isKids === true,
      pin: pinRecordOf(r.pin),
    };
    if (typeof r.hasPin === 'boolean') rec.hasPin = r.hasPin;
    out.push(rec);
  }
  return out.length ? out : [defaultProfile()];
}
function saveStored(list: StoredProfile[]): void {
  writeJson(KEY_PROFILES, { profiles: list });
  document.dispatchEvent(new CustomEvent('nk:profiles-changed'));
}
const toPublic = (r: StoredProfile): Profile => ({
  id: r.id,
  name: r.name,
  avatar: r.avatar,
  isKids: r.isKids,
  hasPin: r.hasPin ?? r.pin !== null,
});

type Lockouts = Record<string, { tries: number; until: number }>;
const readLockouts = (): Lockouts => {
  const v = readJson(KEY_LOCKOUT);
  return isObj(v) ? (v as Lockouts) : {};
};
function clearLockout(id: string): void {
  const all = readLockouts();
  if (!(id in all)) return;
  delete all[id];
  writeJson(KEY_LOCKOUT, all);
}

const readPinCache = (): Record<string, PinRecord> => {
  const v = readJson(KEY_PIN_CACHE);
  const out: Record<string, PinRecord> = {};
  if (isObj(v)) for (const [id, r] of Object.entries(v)) { const p = pinRecordOf(r); if (p) out[id] = p; }
  return out;
};
/** The device's copy of an operator profile's PIN record, for offline checks. */
export function cachePinRecord(id: string, rec: PinRecord | null): void {
  setCachedPin(id, rec);
}
function setCachedPin(id: string, rec: PinRecord | null): void {
  const all = readPinCache();
  if (rec) all[id] = rec;
  else delete all[id];
  writeJson(KEY_PIN_CACHE, all);
}
async function dropCachedPin(id: string): Promise<void> {
  setCachedPin(id, null);
  await deps.tempPins.delete(id);
}

// ---- hashing and drawing ----

const base36Fraction = () => Math.random().toString(36).slice(2);

/** 32-bit FNV-1a of the UTF-16 code units, for webviews without a digest function. */
export function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16);
}

export async function hashPin(salt: string, pin: string): Promise<string> {
  const text = `${salt}:${pin}`;
  const subtle = globalThis.crypto?.subtle;
  if (!subtle?.digest) return fnv1a(text);
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function makePinRecord(pin: string): Promise<PinRecord> {
  if (!PIN.test(pin)) throw new ProfileError('pin-invalid');
  const salt = base36Fraction().slice(0, 10);
  return { salt, hash: await hashPin(salt, pin) };
}

export function temporaryPin(): string {
  const c = globalThis.crypto;
  const n = c?.getRandomValues ? c.getRandomValues(new Uint32Array(1))[0] : Math.floor(Math.random() * 1_000_000_000);
  return String(n % 10_000).padStart(4, '0');
}

function newLocalId(taken: Set<string>): string {
  for (;;) {
    const id = base36Fraction().slice(0, 8);
    if (id && id !== DEFAULT_PROFILE_ID && !taken.has(id)) return id;
  }
}

export function cleanName(name: unknown): string {
  const n = String(name ?? '').replace(/\s+/g, ' ').trim();
  if (!n) throw new ProfileError('name-required');
  return [...n].slice(0, MAX_NAME_LENGTH).join('');
}

// ---- PIN checks ----

/** Checks a PIN against a stored record, counting wrong tries towards the lock-out. */
export async function checkLocalPin(id: string, rec: PinRecord | null, pin: string): Promise<void> {
  if (!rec) return;
  const all = readLockouts();
  const entry = { tries: Number(all[id]?.tries) || 0, until: Number(all[id]?.until) || 0 };
  const now = deps.now();
  if (entry.until > now) throw new ProfileError('pin-locked-out', undefined, entry.until);
  if (PIN.test(pin) && (await hashPin(rec.salt, pin)) === rec.hash) {
    clearLockout(id);
    return;
  }
  entry.tries += 1;
  if (entry.tries >= MAX_PIN_TRIES) {
    entry.tries = 0;
    entry.until = now + PIN_LOCKOUT_MS;
  }
  all[id] = entry;
  writeJson(KEY_LOCKOUT, all);
  if (entry.until > now) throw new ProfileError('pin-locked-out', undefined, entry.until);
  throw new ProfileError('pin-wrong', MAX_PIN_TRIES - entry.tries, entry.until);
}

/** An operator failure as one of this module's errors, or the failure itself. */
export function mapOperatorError(err: unknown, now: number = deps.now()): unknown {
  if (!isObj(err) && !(err instanceof Error)) return err;
  const e = err as OperatorFailure;
  const body = isObj(e.body) ? e.body : {};
  const left = typeof body.attemptsLeft === 'number' ? body.attemptsLeft : undefined;
  switch (e.code) {
    case 'PIN_INCORRECT':
      return new ProfileError('pin-wrong', left ?? 0);
    case 'PIN_REQUIRED':
      return new ProfileError('pin-wrong', left ?? MAX_PIN_TRIES);
    case 'PIN_LOCKED':
    case 'RESET_LOCKED': {
      const secs = typeof body.retryAfterSeconds === 'number' ? body.retryAfterSeconds : 300;
      return new ProfileError('pin-locked-out', undefined, now + secs * 1000);
    }
    case 'ACCOUNT_CODE_INCORRECT':
      return new ProfileError('code-wrong', left ?? 0);
    case 'PROFILE_LIMIT_REACHED':
      return new ProfileError('too-many');
    case 'PROFILE_NOT_FOUND':
      return new ProfileError('not-found');
    case 'PROFILE_HAS_NO_PIN':
      return new ProfileError('no-pin');
    default:
      return err;
  }
}

async function call(method: string, path: string, body?: unknown, pin?: string): Promise<unknown> {
  const options: OperatorRequestOptions = {};
  if (body !== undefined) options.body = body;
  if (pin) options.headers = { 'X-Profile-Pin': pin };
  try {
    return await deps.request(method, path, options);
  } catch (err) {
    throw mapOperatorError(err);
  }
}
const profilePath = (id: string, rest = '') => `/profiles/${encodeURIComponent(id)}${rest}`;

const hasStatus = (err: unknown) => isObj(err) && typeof (err as OperatorFailure).status === 'number';
const isUnreachable = (err: unknown) => !(err instanceof ProfileError) && !hasStatus(err);

async function verifyRemotePin(id: string, pin: string): Promise<void> {
  const cached = readPinCache()[id] ?? null;
  const temp = cached ? await deps.tempPins.get(id) : null;
  if (cached && temp) {
    await checkLocalPin(id, cached, pin);
    try {
      await call('PATCH', profilePath(id), { pin }, temp);
      await deps.tempPins.delete(id);
    } catch {
      // the operator keeps the temporary PIN until the next check gets through
    }
    return;
  }
  try {
    const answer = await call('POST', profilePath(id, '/verify-pin'), { pin });
    if (answer === null) throw new Error('panel: no session');
    setCachedPin(id, await makePinRecord(pin));
  } catch (err) {
    if (err instanceof ProfileError && err.code === 'no-pin') {
      await dropCachedPin(id);
      return;
    }
    // No session (a sign-in this run could not keep, or none yet) is no answer either: the
    // check takes the offline path rather than failing with a bare error.
    if (isUnreachable(err)) {
      if (cached) return checkLocalPin(id, cached, pin);
      throw new ProfileError('pin-offline');
    }
    throw err;
  }
}

async function pinForServer(id: string, pin: string): Promise<string> {
  const cached = readPinCache()[id] ?? null;
  const temp = cached ? await deps.tempPins.get(id) : null;
  if (cached && temp) {
    await checkLocalPin(id, cached, pin);
    return temp;
  }
  return pin;
}

// ---- public operations ----

export function setActiveProfileId(id: string): void {
  if (!PROFILE_ID.test(id)) return;
  // without storage the page stays on the default profile
  writeKey(KEY_ACTIVE, id);
}

export const listProfilesSync = (): Profile[] => readStored().map(toPublic);

export function activeProfile(): Profile {
  const list = listProfilesSync();
  const id = activeProfileId();
  return list.find((p) => p.id === id) ?? list[0];
}

export function profilesAreRemote(): boolean {
  return readKey(KEY_MODE) === 'remote';
}
export function setProfilesRemote(on: boolean): void {
  // a mode that cannot be kept is read again at the next sync
  if (on) writeKey(KEY_MODE, 'remote');
  else removeKey(KEY_MODE);
}

export function applyOperatorProfiles(list: unknown): void {
  const records: StoredProfile[] = (Array.isArray(list) ? list : [])
    .filter((p): p is Record<string, unknown> => isObj(p) && typeof p.id === 'string' && p.id !== '')
    .map((p) => ({
      id: p.id as string,
      name: String(p.name ?? ''),
      avatar: String(p.avatarId ?? AVATARS[0]),
      isKids: !!p.isKids,
      hasPin: !!p.hasPin,
      pin: null,
    }));
  const cache = readPinCache();
  let cacheChanged = false;
  for (const id of Object.keys(cache)) {
    if (!records.some((r) => r.id === id && r.hasPin)) {
      delete cache[id];
      cacheChanged = true;
      void deps.tempPins.delete(id);
    }
  }
  if (cacheChanged) writeJson(KEY_PIN_CACHE, cache);
  const text = JSON.stringify({ profiles: records });
  const old = readKey(KEY_PROFILES);
  if (old !== text) saveStored(records);
}

export async function refreshOperatorProfiles(): Promise<void> {
  applyOperatorProfiles(await call('GET', '/profiles'));
}

export async function listProfiles(): Promise<Profile[]> {
  if (profilesAreRemote()) await refreshOperatorProfiles().catch(() => {});
  return listProfilesSync();
}

function requireNotKids(): void {
  if (activeProfileIsKids()) throw new ProfileError('kids-locked');
}
function requireProfile(id: string): StoredProfile {
  const r = readStored().find((p) => p.id === id);
  if (!r) throw new ProfileError('not-found');
  return r;
}

export async function verifyProfilePin(id: string, pin: string): Promise<void> {
  const r = requireProfile(id);
  if (profilesAreRemote()) return verifyRemotePin(id, pin);
  return checkLocalPin(id, r.pin, pin);
}

export async function createProfile(input: { name: string; avatar?: string; isKids?: boolean; pin?: string }): Promise<Profile> {
  requireNotKids();
  const list = readStored();
  if (list.length >= MAX_PROFILES) throw new ProfileError('too-many');
  const name = cleanName(input.name);
  const avatar = AVATARS.includes(input.avatar ?? '') ? input.avatar! : AVATARS[list.length % AVATARS.length];
  const pin = input.pin ?? '';
  if (pin && !PIN.test(pin)) throw new ProfileError('pin-invalid');
  const isKids = !!input.isKids;
  if (profilesAreRemote()) {
    const body: Record<string, unknown> = { name, avatarId: avatar, isKids };
    if (pin) body.pin = pin;
    const created = (await call('POST', '/profiles', body)) as OperatorProfile;
    if (pin && created?.id) setCachedPin(created.id, await makePinRecord(pin));
    await refreshOperatorProfiles().catch(() => {});
    return { id: created.id, name: created.name, avatar: created.avatarId, isKids: !!created.isKids, hasPin: !!created.hasPin };
  }
  const rec: StoredProfile = {
    id: newLocalId(new Set(list.map((p) => p.id))),
    name,
    avatar,
    isKids,
    pin: pin ? await makePinRecord(pin) : null,
  };
  saveStored([...list, rec]);
  return toPublic(rec);
}

export interface ProfileChanges {
  name?: string;
  avatar?: string;
  isKids?: boolean;
  pin?: string | null;
}

export async function updateProfile(id: string, changes: ProfileChanges, currentPin = ''): Promise<Profile> {
  requireNotKids();
  const before = requireProfile(id);
  const name = changes.name !== undefined ? cleanName(changes.name) : undefined;
  const pinMentioned = 'pin' in changes;
  const newPin = changes.pin ?? '';
  if (newPin && !PIN.test(newPin)) throw new ProfileError('pin-invalid');
  let result: Profile;
  if (profilesAreRemote()) {
    const sendPin = await pinForServer(id, currentPin);
    const body: Record<string, unknown> = {};
    if (name !== undefined) body.name = name;
    if (changes.avatar !== undefined && AVATARS.includes(changes.avatar)) body.avatarId = changes.avatar;
    if (changes.isKids !== undefined) body.isKids = !!changes.isKids;
    let pinAfter: string | null | undefined = pinMentioned ? newPin || null : undefined;
    // a temporary operator PIN is replaced by the one the viewer knows
    if (sendPin !== currentPin && !pinMentioned) pinAfter = currentPin;
    if (pinAfter !== undefined) body.pin = pinAfter;
    await call('PATCH', profilePath(id), body, sendPin);
    if (pinAfter !== undefined) {
      if (pinAfter) setCachedPin(id, await makePinRecord(pinAfter));
      else setCachedPin(id, null);
      await deps.tempPins.delete(id);
    }
    await refreshOperatorProfiles().catch(() => {});
    result = listProfilesSync().find((p) => p.id === id) ?? toPublic(before);
  } else {
    await checkLocalPin(id, before.pin, currentPin);
    const list = readStored();
    const rec = list.find((p) => p.id === id)!;
    if (name !== undefined) rec.name = name;
    if (changes.avatar !== undefined && AVATARS.includes(changes.avatar)) rec.avatar = changes.avatar;
    if (changes.isKids !== undefined) rec.isKids = !!changes.isKids;
    if (pinMentioned) rec.pin = newPin ? await makePinRecord(newPin) : null;
    saveStored(list);
    result = toPublic(rec);
  }
  if (id === activeProfileId() && result.isKids !== before.isKids) deps.reload();
  return result;
}

export function removeProfileKeys(id: string): void {
  try {
    for (const k of SCOPED_KEYS) if (k !== 'nk_prefs') localStorage.removeItem(profileScopedKey(k, id));
    localStorage.removeItem(syncedKey(id));
    localStorage.removeItem(progressKey(id));
  } catch {
    // nothing to remove without storage
  }
}

export function copyProfileKeys(from: string, to: string): void {
  try {
    for (const k of SCOPED_KEYS) {
      const v = localStorage.getItem(profileScopedKey(k, from));
      if (v !== null) localStorage.setItem(profileScopedKey(k, to), v);
    }
  } catch {
    // a copy that cannot be written leaves the target with its defaults
  }
}

function clearChosen(): void {
  // a tab without session storage counts as having chosen
  removeKey(KEY_CHOSEN, 'session');
}

export async function deleteProfile(id: string, currentPin = ''): Promise<void> {
  requireNotKids();
  const rec = requireProfile(id);
  if (readStored().length <= 1) throw new ProfileError('last-profile');
  if (profilesAreRemote()) {
    await call('DELETE', profilePath(id), undefined, await pinForServer(id, currentPin));
    await refreshOperatorProfiles().catch(() => {});
  } else {
    await checkLocalPin(id, rec.pin, currentPin);
    saveStored(readStored().filter((p) => p.id !== id));
  }
  await deps.flushPrefs();
  await deps.deleteProfilePrefs(id);
  removeProfileKeys(id);
  await dropCachedPin(id);
  clearLockout(id);
  if (id === activeProfileId()) {
    setActiveProfileId(readStored()[0]?.id ?? DEFAULT_PROFILE_ID);
    clearChosen();
    deps.reload();
  }
}

export async function checkAccountCode(code: string): Promise<void> {
  const stored = (await deps.accountCode()).trim();
  if (!stored || String(code ?? '').trim() !== stored) throw new ProfileError('code-wrong');
}

export async function resetProfilePin(id: string, accountCode: string): Promise<void> {
  if (profilesAreRemote()) {
    await call('POST', profilePath(id, '/reset-pin'), { accountCode: String(accountCode ?? '').trim() });
    await dropCachedPin(id);
    await refreshOperatorProfiles().catch(() => {});
    return;
  }
  await checkAccountCode(accountCode);
  const list = readStored();
  const rec = list.find((p) => p.id === id);
  if (!rec) throw new ProfileError('not-found');
  rec.pin = null;
  saveStored(list);
  clearLockout(id);
}

function profileChosen(): boolean {
  try {
    return sessionStorage.getItem(KEY_CHOSEN) === '1';
  } catch {
    return true;
  }
}
function markChosen(): void {
  // counts as chosen anyway: see profileChosen
  writeKey(KEY_CHOSEN, '1', 'session');
}

const isHandheld = (doc: Document = document) => {
  const p = doc.documentElement.getAttribute('data-platform');
  return (p === 'android' || p === 'ios') && !doc.documentElement.hasAttribute('data-tv');
};

export function needsProfileGate(): boolean {
  if (profileChosen()) return false;
  if (activeProfile().hasPin) return true;
  return !isHandheld() && listProfilesSync().length > 1;
}

let flushHook: (() => Promise<unknown>) | null = null;
export function setProfileFlushHook(fn: (() => Promise<unknown>) | null): void {
  flushHook = fn;
}

export async function switchProfile(id: string, pin = '', options: { skipPin?: boolean; accountCode?: string } = {}): Promise<boolean> {
  const target = toPublic(requireProfile(id));
  const current = activeProfile();
  const leavingKids = target.id !== current.id && current.isKids && !target.isKids;
  if (!options.skipPin && target.hasPin) await verifyProfilePin(id, pin);
  else if (leavingKids) {
    if (!options.accountCode) throw new ProfileError('kids-exit');
    await checkAccountCode(options.accountCode);
  }
  markChosen();
  if (target.id === activeProfileId()) return false;
  await deps.flushPrefs();
  if (flushHook) {
    const hook = flushHook().catch(() => {});
    await Promise.race([hook, new Promise((r) => setTimeout(r, SWITCH_FLUSH_WAIT_MS))]);
  }
  setActiveProfileId(target.id);
  deps.reload();
  return true;
}

export type GateMode = 'pick' | 'manage' | 'add' | 'edit' | 'pin' | 'forgot';
export function openProfiles(mode: string = 'pick'): void {
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode } }));
}

// ---- kids rules ----

export function writeKidsCategories(names: Iterable<string>): void {
  writeJson(KEY_KIDS_CATEGORIES, [...names]);
}

/** The picture of an avatar; an unknown name shows the first one. */
export const avatarUrl = (avatar: unknown): string =>
  `/avatars/${AVATARS.includes(avatar as string) ? avatar : AVATARS[0]}.svg`;
