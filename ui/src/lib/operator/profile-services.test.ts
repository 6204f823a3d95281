import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeDesktop, plainStorage, removeFakeDesktop, type FakeDesktop } from '../../test/fake-desktop';

// The profile routes through the real operator client and credential store: the network
// floor's fetch answers from scripts, the page bridge keeps the store in a map.
interface Call {
  method: string;
  path: string;
  body: unknown;
  auth: string | null;
  pin: string | null;
}
type Reply = { status: number; body?: unknown };
let calls: Call[];
let script: Record<string, Reply[]>;
let entry: Record<string, string> | null;
let vault: Map<string, string>;
let desktopNow: FakeDesktop;

const jwt = () => `h.${btoa(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 3600 }))}.s`;

vi.mock('../net/fetch', () => ({
  providerFetch: vi.fn(async (url: string, init: RequestInit = {}) => {
    const path = url.replace('http://op.example/api/v1', '');
    const headers = new Headers(init.headers);
    const method = init.method ?? 'GET';
    calls.push({
      method,
      path,
      body: init.body ? JSON.parse(String(init.body)) : null,
      auth: headers.get('authorization'),
      pin: headers.get('x-profile-pin'),
    });
    if (path === '/auth/client/login')
      return new Response(JSON.stringify({ data: { accessToken: jwt(), refreshToken: 'r1' } }), { status: 200 });
    const reply = (script[`${method} ${path}`] ?? []).shift();
    if (!reply) return new Response(JSON.stringify({ code: 'NOT_SCRIPTED' }), { status: 404 });
    return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), { status: reply.status });
  }),
}));
vi.mock('./catalogue', () => ({
  operatorCatalogue: async () => ({ getActiveEntry: vi.fn(async () => entry), getCached: () => null }),
}));

type Services = typeof import('./profile-services');
type Profiles = typeof import('./profiles');
let services: Services;
let profiles: Profiles;

beforeEach(async () => {
  vi.resetModules();
  vi.stubGlobal('__nkE', Object.freeze({ edge: 'http://op.example/', api: '/api/v1', app: '/app' }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  sessionStorage.clear();
  calls = [];
  script = {};
  entry = { _id: 'pl1', type: 'xtream', serverUrl: 'http://op.example', username: 'CODE1', password: 'CODE1' };
  desktopNow = installFakeDesktop();
  vault = desktopNow.vault;
  services = await import('./profile-services');
  profiles = await import('./profiles');
});

afterEach(() => removeFakeDesktop());

const on = (route: string, ...replies: Reply[]) => (script[route] = [...(script[route] ?? []), ...replies]);
const routeCalls = () => calls.filter((c) => c.path !== '/auth/client/login');
const remoteProfiles = (list: object[]) => {
  profiles.setProfilesRemote(true);
  profiles.applyOperatorProfiles(list);
};
const kid = { id: 'k1', name: 'Kid', avatarId: 'avatar-02', isKids: true, hasPin: false };
const adult = { id: 'a1', name: 'Ann', avatarId: 'avatar-01', isKids: false, hasPin: true };

describe('the operator requests of the profiles', () => {
  it('go under the app prefix with the bearer, a JSON body and the PIN header', async () => {
    remoteProfiles([adult, kid]);
    on('PATCH /app/profiles/a1', { status: 200, body: { data: { ...adult, name: 'Anna' } } });
    on('GET /app/profiles', { status: 200, body: { data: [{ ...adult, name: 'Anna' }, kid] } });
    await profiles.updateProfile('a1', { name: 'Anna' }, '1234');
    const [patch, list] = routeCalls();
    expect(patch).toMatchObject({ method: 'PATCH', path: '/app/profiles/a1', body: { name: 'Anna' }, pin: '1234' });
    expect(patch.auth).toMatch(/^Bearer h\./);
    expect(list).toMatchObject({ method: 'GET', path: '/app/profiles', pin: null });
    expect(profiles.listProfilesSync().map((p) => p.name)).toEqual(['Anna', 'Kid']);
  });

  it.each([
    ['PIN_INCORRECT with 3 tries left', 403, { code: 'PIN_INCORRECT', attemptsLeft: 3 }, 'pin-wrong', 3],
    ['PIN_LOCKED', 423, { code: 'PIN_LOCKED', retryAfterSeconds: 60 }, 'pin-locked-out', undefined],
    ['PROFILE_NOT_FOUND', 404, { error: { code: 'PROFILE_NOT_FOUND' } }, 'not-found', undefined],
  ])('turn the answer %s into the profile error', async (_what, status, body, code, triesLeft) => {
    remoteProfiles([adult]);
    on('POST /app/profiles/a1/verify-pin', { status, body });
    const err = await profiles.verifyProfilePin('a1', '0000').catch((e) => e);
    expect(err).toBeInstanceOf(profiles.ProfileError);
    expect([err.code, err.triesLeft]).toEqual([code, triesLeft]);
  });

  it('treat an unmapped failure as the client raised it', async () => {
    remoteProfiles([adult]);
    on('POST /app/profiles/a1/verify-pin', { status: 500, body: { code: 'BOOM' } });
    const err = await profiles.verifyProfilePin('a1', '0000').catch((e) => e);
    expect([err.name, err.status, err.code]).toEqual(['PanelError', 500, 'BOOM']);
  });

  it('leave the stored list alone when nobody is signed in', async () => {
    remoteProfiles([adult, kid]);
    entry = null; // no account: the client has no session to sign in with
    await expect(profiles.refreshOperatorProfiles()).rejects.toThrow(services.NO_SESSION);
    expect(profiles.listProfilesSync().map((p) => p.id)).toEqual(['a1', 'k1']);
    expect(routeCalls()).toEqual([]);
  });
});

describe('the account the profiles are checked against', () => {
  it.each([
    ['the operator entry', { type: 'xtream', serverUrl: 'http://op.example/' }, true],
    ['another Xtream server', { type: 'xtream', serverUrl: 'http://other.example' }, false],
    ['an M3U list on the same host', { type: 'm3u', serverUrl: 'http://op.example' }, false],
    ['no entry', null, false],
  ])('%s counts as the operator account: %s', async (_what, e, want) => {
    entry = e && { _id: 'pl1', username: 'C', password: 'C', ...e };
    const access = services.operatorAccess();
    expect(await access.isPanelEntry()).toBe(want);
  });

  it('leaving a kids profile takes the selected entry\'s access code', async () => {
    profiles.applyOperatorProfiles([kid, { ...adult, hasPin: false }]);
    profiles.setActiveProfileId('k1');
    const reload = vi.fn();
    profiles.configureProfiles({ reload });
    await expect(profiles.switchProfile('a1', '', { accountCode: 'WRONG' })).rejects.toMatchObject({ code: 'code-wrong' });
    expect(await profiles.switchProfile('a1', '', { accountCode: ' CODE1 ' })).toBe(true);
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe('the move to the operator\'s profiles', () => {
  it.each([
    ['reloads the page it ran on', 'none', 1],
    ['leaves a page being left to its navigation', 'leaving', 0],
    ['reloads a page the client router takes elsewhere once it shows the next page', 'routing', 1],
  ])('%s', async (_what, navigation, reloads) => {
    localStorage.setItem('nk_profiles', JSON.stringify({ profiles: [{ id: 'main', name: 'Me', avatar: 'avatar-01', isKids: false }] }));
    on('GET /app/profiles', { status: 200, body: { data: [] } });
    on('POST /app/profiles', { status: 201, body: { data: { ...adult, id: 'op1', hasPin: false } } });
    on('PUT /app/profiles/op1/state', { status: 200, body: { data: { updatedAt: '2026-01-01T00:00:00Z' } } });
    on('GET /app/profiles', { status: 200, body: { data: [{ ...adult, id: 'op1', hasPin: false }] } });
    const reload = vi.spyOn(window.location, 'reload').mockImplementation(() => {});
    // A link followed while the move runs: a page of its own, or one the client router shows.
    if (navigation === 'leaving') window.dispatchEvent(new Event('beforeunload'));
    if (navigation === 'routing') document.dispatchEvent(new Event('astro:before-preparation'));
    await services.initProfileSync();
    if (navigation === 'routing') {
      expect(reload).not.toHaveBeenCalled();
      document.dispatchEvent(new Event('astro:page-load'));
    }
    expect(reload).toHaveBeenCalledTimes(reloads);
    reload.mockRestore();
    // The move itself is done either way: the next page finds the operator's profiles.
    expect([profiles.profilesAreRemote(), profiles.activeProfileId()]).toEqual([true, 'op1']);
  });
});

describe('the temporary operator-side PIN', () => {
  const moveOnePinnedProfile = async () => {
    localStorage.setItem('nk_profiles', JSON.stringify({
      profiles: [{ id: 'main', name: 'Me', avatar: 'avatar-01', isKids: false, pin: await profiles.makePinRecord('4321') }],
    }));
    on('GET /app/profiles', { status: 200, body: { data: [] } });
    on('POST /app/profiles', { status: 201, body: { data: { ...adult, id: 'op1' } } });
    on('PUT /app/profiles/op1/state', { status: 200, body: { data: { updatedAt: '2026-01-01T00:00:00Z' } } });
    on('GET /app/profiles', { status: 200, body: { data: [{ ...adult, id: 'op1' }] } });
    const reload = vi.spyOn(window.location, 'reload').mockImplementation(() => {});
    await services.initProfileSync();
    reload.mockRestore();
  };

  it('lives in the credential store, never in web storage', async () => {
    await moveOnePinnedProfile();

    const post = routeCalls().find((c) => c.method === 'POST')!;
    const temp = (post.body as { pin: string }).pin;
    expect(temp).toMatch(/^\d{4}$/);
    expect(vault.get('nk_profile_pin:op1')).toBe(temp);
    expect(plainStorage(desktopNow)).not.toContain(`"${temp}"`);
    expect([profiles.profilesAreRemote(), profiles.activeProfileId()]).toEqual([true, 'op1']);

    // The viewer's own PIN unlocks it and replaces the temporary one on the operator.
    on('PATCH /app/profiles/op1', { status: 200, body: { data: { ...adult, id: 'op1' } } });
    await profiles.verifyProfilePin('op1', '4321');
    const patch = routeCalls().at(-1)!;
    expect([patch.method, patch.body, patch.pin]).toEqual(['PATCH', { pin: '4321' }, temp]);
    expect(vault.has('nk_profile_pin:op1')).toBe(false);
  });

  it('that the store cannot keep does not stop the move', async () => {
    const invoke = window.__NK_BRIDGE__!.invoke;
    window.__NK_BRIDGE__!.invoke = vi.fn(async (cmd: string, a?: Record<string, unknown>) => {
      if (cmd === 'credential_write' && String(a?.key).startsWith('nk_profile_pin:')) throw new Error('the keyring is locked');
      return invoke(cmd, a);
    }) as typeof invoke;
    await moveOnePinnedProfile();
    expect([profiles.profilesAreRemote(), profiles.activeProfileId(), vault.has('nk_profile_pin:op1')]).toEqual([true, 'op1', false]);
  });
});
