import { beforeEach, describe, expect, it, vi } from 'vitest';
import { kidsFilter } from './kids';
import { ProfileError, applyOperatorProfiles, configureProfiles, createProfile, deleteProfile, isKidsCategory, isKidsSafe, listProfilesSync, mapOperatorError, setProfilesRemote, switchProfile, updateProfile, verifyProfilePin, writeKidsCategories, type OperatorRequest, type TempPinStore } from './profiles';
import { activeProfileId, profileScopedKey } from '../base/index';

let now = 1_700_000_000_000;
const reload = vi.fn();
function memPins(initial: Record<string, string> = {}): TempPinStore & { m: Map<string, string> } {
  const m = new Map(Object.entries(initial));
  return { m, get: async (id) => m.get(id) ?? null, set: async (id, p) => void m.set(id, p), delete: async (id) => void m.delete(id) };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  now = 1_700_000_000_000;
  reload.mockReset();
  configureProfiles({
    request: async () => { throw new TypeError('Failed to fetch'); },
    tempPins: memPins(),
    accountCode: async () => ' 123456 ',
    now: () => now,
    reload,
    flushPrefs: async () => {},
    deleteProfilePrefs: async () => {},
  });
});

const codeOf = async (p: Promise<unknown>) => p.then(() => 'ok', (e: ProfileError) => `${e.code}${e.triesLeft !== undefined ? `:${e.triesLeft}` : ''}`);

describe('PIN lock-out', () => {
  it('counts down four wrong tries, locks on the fifth for 300 s, then allows five more', async () => {
    const p = await createProfile({ name: 'Dad', pin: '1234' });
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) seen.push(await codeOf(verifyProfilePin(p.id, '0000')));
    expect(seen).toEqual(['pin-wrong:4', 'pin-wrong:3', 'pin-wrong:2', 'pin-wrong:1', 'pin-locked-out']);
    now += 299_999;
    expect(await codeOf(verifyProfilePin(p.id, '1234'))).toBe('pin-locked-out');
    now += 1;
    expect(await codeOf(verifyProfilePin(p.id, '0000'))).toBe('pin-wrong:4');
    expect(await codeOf(verifyProfilePin(p.id, '1234'))).toBe('ok');
    expect(await codeOf(verifyProfilePin(p.id, '0000'))).toBe('pin-wrong:4');
  });

  it.each([['12a4'], ['123'], ['12345']])('refuses the new PIN %s', async (pin) => {
    expect(await codeOf(createProfile({ name: 'X', pin }))).toBe('pin-invalid');
  });
});

describe('operator codes', () => {
  it.each([
    ['PIN_INCORRECT', { attemptsLeft: 2 }, 'pin-wrong', 2, undefined],
    ['PIN_INCORRECT', {}, 'pin-wrong', 0, undefined],
    ['PIN_REQUIRED', {}, 'pin-wrong', 5, undefined],
    ['PIN_LOCKED', { retryAfterSeconds: 60 }, 'pin-locked-out', undefined, 60_000],
    ['RESET_LOCKED', {}, 'pin-locked-out', undefined, 300_000],
    ['ACCOUNT_CODE_INCORRECT', { attemptsLeft: 1 }, 'code-wrong', 1, undefined],
    ['PROFILE_LIMIT_REACHED', {}, 'too-many', undefined, undefined],
    ['PROFILE_NOT_FOUND', {}, 'not-found', undefined, undefined],
    ['PROFILE_HAS_NO_PIN', {}, 'no-pin', undefined, undefined],
  ])('%s %o becomes %s', (code, body, mapped, triesLeft, after) => {
    const e = mapOperatorError({ code, status: 400, body }, 1000) as ProfileError;
    expect(e).toBeInstanceOf(ProfileError);
    expect([e.code, e.triesLeft, e.until === undefined ? undefined : e.until - 1000]).toEqual([mapped, triesLeft, after]);
  });
  it('passes any other failure through unchanged', () => {
    const e = { code: 'SERVER', status: 500 };
    expect(mapOperatorError(e)).toBe(e);
  });
});

describe('operator PINs', () => {
  function remote(request: OperatorRequest) {
    setProfilesRemote(true);
    applyOperatorProfiles([{ id: 'a1', name: 'Ana', avatarId: 'avatar-02', isKids: false, hasPin: true }]);
    configureProfiles({ request });
  }
  it('verified once online, the PIN still opens the profile offline; never verified gives pin-offline', async () => {
    let online = false;
    remote(async (_m, path) => {
      if (!online) throw new TypeError('Failed to fetch');
      return path.endsWith('/verify-pin') ? { ok: true } : null;
    });
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('pin-offline');
    online = true;
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('ok');
    online = false;
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('ok');
    expect(await codeOf(verifyProfilePin('a1', '1111'))).toBe('pin-wrong:4');
  });

  it('without a session the check takes the offline path and never fails with a bare error', async () => {
    let session = true;
    remote(async (_m, path) => (session && path.endsWith('/verify-pin') ? { ok: true } : null));
    session = false;
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('pin-offline');
    session = true;
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('ok');
    session = false;
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('ok');
    expect(await codeOf(verifyProfilePin('a1', '1111'))).toBe('pin-wrong:4');
  });

  it('a server answer with a status is not treated as offline', async () => {
    remote(async () => { throw { code: 'PIN_INCORRECT', status: 403, body: { attemptsLeft: 3 } }; });
    expect(await codeOf(verifyProfilePin('a1', '4321'))).toBe('pin-wrong:3');
  });

  it('replaces a temporary operator PIN, kept only in the secret store, after a local check', async () => {
    const calls: unknown[] = [];
    remote(async (m, path, o) => { calls.push([m, path, o]); return {}; });
    const pins = memPins({ a1: '0042' });
    configureProfiles({ tempPins: pins });
    // a PIN record as moved from this device, whose real PIN the operator does not know yet
    const { makePinRecord } = await import('./profiles');
    localStorage.setItem('nk_profile_pins', JSON.stringify({ a1: await makePinRecord('2468') }));
    expect(await codeOf(verifyProfilePin('a1', '2468'))).toBe('ok');
    expect(calls).toEqual([['PATCH', '/profiles/a1', { body: { pin: '2468' }, headers: { 'X-Profile-Pin': '0042' } }]]);
    expect(pins.m.size).toBe(0);
    expect(localStorage.getItem('nk_profile_pins')).not.toContain('0042');
  });
});

describe('profiles', () => {
  it('gives the third profile avatar-03, cuts names to 20 and refuses a sixth', async () => {
    await createProfile({ name: 'Second' });
    const third = await createProfile({ name: '  a   very long name that goes on  ' });
    expect(third).toMatchObject({ avatar: 'avatar-03', name: 'a very long name tha' });
    expect(await codeOf(createProfile({ name: '   ' }))).toBe('name-required');
    await createProfile({ name: 'Four' });
    await createProfile({ name: 'Five' });
    expect(await codeOf(createProfile({ name: 'Six' }))).toBe('too-many');
    expect(listProfilesSync()).toHaveLength(5);
  });

  it.each([['has blank'], ['x'.repeat(65)], ['']])('an active id %j makes main active', (id) => {
    localStorage.setItem('nk_active_profile', id);
    expect(activeProfileId()).toBe('main');
  });

  it.each([
    ['main', 'nk_prefs'],
    ['kid1', 'nk_prefs__p_kid1'],
  ])('scopes keys for %s', (id, key) => expect(profileScopedKey('nk_prefs', id)).toBe(key));

  it('deleting the active profile activates the first remaining one and reloads', async () => {
    const b = await createProfile({ name: 'B' });
    localStorage.setItem('nk_active_profile', b.id);
    await deleteProfile(b.id);
    expect(activeProfileId()).toBe('main');
    expect(reload).toHaveBeenCalledOnce();
    expect(await codeOf(deleteProfile('main'))).toBe('last-profile');
  });

  it('leaving kids asks for the target PIN when it has one, else for the account code', async () => {
    const kid = await createProfile({ name: 'Kid', isKids: true });
    const dad = await createProfile({ name: 'Dad', pin: '1234' });
    localStorage.setItem('nk_active_profile', kid.id);
    expect(await codeOf(createProfile({ name: 'X' }))).toBe('kids-locked');
    expect(await codeOf(updateProfile(kid.id, { isKids: false }))).toBe('kids-locked');
    expect(await codeOf(switchProfile('main'))).toBe('kids-exit');
    expect(await codeOf(switchProfile('main', '', { accountCode: '999' }))).toBe('code-wrong');
    expect(await codeOf(switchProfile(dad.id, '0000'))).toBe('pin-wrong:4');
    expect(await switchProfile(dad.id, '1234')).toBe(true);
    expect(activeProfileId()).toBe(dad.id);
    localStorage.setItem('nk_active_profile', kid.id);
    expect(await switchProfile('main', '', { accountCode: '123456' })).toBe(true);
  });
});

describe('kids rules', () => {
  it.each([
    ['Cartoons', 'PG-13', null, false],
    ['Cartoons', 'TV-Y7', null, true],
    ['Kids', undefined, null, true],
    ['KIDS zone', 'g', null, true],
    ['Kidsworld', 'G', null, false],
    ['أفلام أطفال', 'PG', null, true],
    ['اطفال', '', null, true],
    ['كرتون', 'TV-14', null, false],
    ['قناة للأطفال', 'TV-G', null, true],
    ['Movies', 'G', null, false],
    ['  ', 'G', null, false],
    ['Kids', 'G', ['Family'], false],
    ['Family', 'R', ['Family'], false],
    ['Family', 'NR', ['Family'], true],
  ])('%j rated %j with set %j is kid-safe: %s', (category, ageRating, set, safe) => {
    expect(isKidsSafe({ category, ageRating }, set ? new Set(set) : null)).toBe(safe);
  });
  it('reads the operator set from storage by default', () => {
    writeKidsCategories(['Family']);
    expect([isKidsCategory('Kids'), isKidsCategory('Family')]).toEqual([false, true]);
  });
  it('the list filter hides non-kids channels and categories on a kids profile only', async () => {
    const rows = [
      { id: 1, category: 'Kids' },
      { id: 2, category: 'News' },
      { id: 3, category: 'Cartoons', ageRating: 'PG-13' },
      { id: 4, category: 'قناة للأطفال' },
    ];
    const categories = [{ id: '1', name: 'News' }, { id: '2', name: 'Kids' }, { id: '3', name: 'كرتون' }];
    const kid = await createProfile({ name: 'Kid', isKids: true });
    expect(kidsFilter().active).toBe(false);
    expect(kidsFilter().rows(rows)).toBe(rows);
    localStorage.setItem('nk_active_profile', kid.id);
    const f = kidsFilter();
    expect(f.rows(rows).map((r) => r.id)).toEqual([1, 4]);
    expect(f.categories(categories, (c) => c.name).map((c) => c.id)).toEqual(['2', '3']);
    writeKidsCategories(['News']);
    expect(kidsFilter().categories(categories, (c) => c.name).map((c) => c.id)).toEqual(['1']);
  });
});
