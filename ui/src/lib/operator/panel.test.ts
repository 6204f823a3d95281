import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The operator's service as the client meets it: routes answered from scripts, every
// request recorded.
interface Call {
  path: string;
  body: Record<string, unknown> | null;
  auth: string | null;
}
type Reply = { status: number; body?: unknown; headers?: Record<string, string> } | (() => Promise<never>);
let calls: Call[];
let script: Record<string, Reply[]>;
let entry: { username: string; password: string } | null;

function jwt(expSeconds: number | null): string {
  const payload = expSeconds === null ? { sub: 'x' } : { exp: expSeconds };
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return `h.${b64}.s`;
}
const inMinutes = (m: number) => Math.floor(Date.now() / 1000) + m * 60;

vi.mock('../net/fetch', () => ({
  providerFetch: vi.fn(async (url: string, init: RequestInit = {}) => {
    const path = url.replace('http://op.example/api/v1', '');
    calls.push({
      path,
      body: init.body ? JSON.parse(String(init.body)) : null,
      auth: new Headers(init.headers).get('authorization'),
    });
    const queue = script[path] ?? [];
    const reply = queue.length > 1 ? queue.shift()! : queue[0];
    if (!reply) return new Response(JSON.stringify({ code: 'NOT_FOUND' }), { status: 404 });
    if (typeof reply === 'function') return reply();
    return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), {
      status: reply.status,
      headers: reply.headers,
    });
  }),
}));
vi.mock('./catalogue', () => ({
  operatorCatalogue: async () => ({ getActiveEntry: vi.fn(async () => entry), getCached: () => null }),
}));

// The credential store of a desktop program, as the page bridge reaches it.
let vault: Map<string, string>;
function desktop(): void {
  vault = new Map();
  window.__NK_BRIDGE__ = {
    invoke: vi.fn(async (cmd: string, a: Record<string, string> = {}) => {
      if (cmd === 'credential_read') return vault.get(a.key) ?? null;
      if (cmd === 'credential_write') return void vault.set(a.key, a.secret);
      if (cmd === 'credential_delete') return vault.delete(a.key);
      throw new Error(`Command ${cmd} not found`);
    }),
    listen: vi.fn(async () => () => {}),
  };
}

type Panel = typeof import('./panel');
let panel: Panel;

beforeEach(async () => {
  vi.resetModules();
  vi.stubGlobal('__nkE', Object.freeze({ edge: 'http://op.example/', api: '/api/v1', app: '/app' }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.clear();
  calls = [];
  script = {};
  entry = { username: 'CODE1', password: 'CODE1' };
  desktop();
  panel = await import('./panel');
});

afterEach(() => {
  panel.resetPanelForTests();
  delete window.__NK_BRIDGE__;
  vi.useRealTimers();
});

const login = (status = 200, extra: Partial<Reply & object> = {}): Reply =>
  status === 200
    ? { status, body: { data: { accessToken: jwt(inMinutes(60)), refreshToken: 'r1' } } }
    : { status, body: { code: 'INVALID' }, ...extra };
const logins = () => calls.filter((c) => c.path === '/auth/client/login').length;

describe('the sign-in back-off', () => {
  const cases: [string, Reply, number][] = [
    ['401 backs off 300 s', { status: 401 }, 300_000],
    ['403 backs off 300 s', { status: 403 }, 300_000],
    ['429 with Retry-After 12 backs off 12 s', { status: 429, headers: { 'Retry-After': '12' } }, 12_000],
    ['429 with a date backs off 60 s', { status: 429, headers: { 'Retry-After': 'Wed, 21 Oct 2026 07:28:00 GMT' } }, 60_000],
    ['500 backs off 30 s', { status: 500 }, 30_000],
  ];
  it.each(cases)('%s', async (_what, refusal, ms) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    script['/auth/client/login'] = [refusal, login()];
    await expect(panel.panelApi('/profiles')).rejects.toMatchObject({ status: (refusal as { status: number }).status });
    vi.setSystemTime(Date.now() + ms - 1);
    await expect(panel.panelApi('/profiles')).rejects.toBeInstanceOf(panel.PanelError);
    expect(logins()).toBe(1);
    vi.setSystemTime(Date.now() + 2);
    script['/app/profiles'] = [{ status: 200, body: { data: [1] } }];
    await expect(panel.panelApi('/profiles')).resolves.toEqual([1]);
    expect(logins()).toBe(2);
  });

  it('another code tries at once', async () => {
    script['/auth/client/login'] = [{ status: 401 }, login()];
    script['/app/profiles'] = [{ status: 200, body: [] }];
    await expect(panel.panelApi('/profiles')).rejects.toBeInstanceOf(panel.PanelError);
    entry = { username: 'CODE2', password: 'CODE2' };
    await expect(panel.panelApi('/profiles')).resolves.toEqual([]);
    expect(logins()).toBe(2);
  });

  it('a network failure sets no back-off', async () => {
    script['/auth/client/login'] = [() => Promise.reject(new TypeError('offline')), login()];
    script['/app/x'] = [{ status: 204 }];
    await expect(panel.panelApi('/x')).rejects.toThrow('offline');
    await expect(panel.panelApi('/x')).resolves.toBeNull();
    expect(logins()).toBe(2);
  });

  it('nobody signed in is null without a request', async () => {
    entry = null;
    await expect(panel.panelApi('/x')).resolves.toBeNull();
    expect(calls).toEqual([]);
  });
});

describe('the access token', () => {
  it('two calls on a stale token make one refresh', async () => {
    vault.set('nk_panel_session', JSON.stringify({ accessToken: jwt(inMinutes(0.5)), refreshToken: 'r1', keep: 1 }));
    script['/auth/client/refresh'] = [{ status: 200, body: { accessToken: jwt(inMinutes(60)) } }];
    script['/app/a'] = [{ status: 200, body: { data: 'A' } }];
    script['/app/b'] = [{ status: 200, body: 'B' }];
    await expect(Promise.all([panel.panelApi('/a'), panel.panelApi('/b')])).resolves.toEqual(['A', 'B']);
    expect(calls.filter((c) => c.path === '/auth/client/refresh')).toHaveLength(1);
    // Only the access token changed.
    expect(JSON.parse(vault.get('nk_panel_session')!)).toMatchObject({ refreshToken: 'r1', keep: 1 });
  });

  it('a token without a readable exp is refreshed before every use', async () => {
    vault.set('nk_panel_session', JSON.stringify({ accessToken: jwt(null), refreshToken: 'r1' }));
    script['/auth/client/refresh'] = [{ status: 200, body: { accessToken: jwt(null) } }];
    script['/app/a'] = [{ status: 200, body: 1 }];
    await panel.panelApi('/a');
    await panel.panelApi('/a');
    expect(calls.map((c) => c.path)).toEqual(['/auth/client/refresh', '/app/a', '/auth/client/refresh', '/app/a']);
  });

  it('a refused refresh signs in again with the stored account', async () => {
    vault.set('nk_panel_session', JSON.stringify({ accessToken: jwt(0), refreshToken: 'old' }));
    script['/auth/client/refresh'] = [{ status: 401 }];
    script['/auth/client/login'] = [login()];
    script['/app/a'] = [{ status: 200, body: 1 }];
    await expect(panel.panelApi('/a')).resolves.toBe(1);
    expect(calls.map((c) => c.path)).toEqual(['/auth/client/refresh', '/auth/client/login', '/app/a']);
    expect(calls[1].body).toEqual({ username: 'CODE1', password: 'CODE1' });
  });

  it('a 401 of a route signs in afresh once; a second 401 is thrown', async () => {
    vault.set('nk_panel_session', JSON.stringify({ accessToken: jwt(inMinutes(60)), refreshToken: 'r' }));
    script['/auth/client/login'] = [login()];
    script['/app/a'] = [{ status: 401 }, { status: 200, body: 'ok' }];
    await expect(panel.panelApi('/a')).resolves.toBe('ok');
    expect(calls.map((c) => c.path)).toEqual(['/app/a', '/auth/client/login', '/app/a']);
    calls = [];
    script['/app/b'] = [{ status: 401 }];
    const error = (await panel.panelApi('/b').catch((e) => e)) as Error;
    expect(error).toBeInstanceOf(panel.PanelError);
    expect(error.message).toBe('panel /app/b: HTTP 401');
  });

  it('PanelError carries status, Retry-After, body and the code when the first member present is text', async () => {
    const cases: [unknown, string | undefined][] = [
      [{ error: { code: 'RATE' } }, 'RATE'],
      [{ message: 'subscription expired', code: 'SUB' }, 'SUB'],
      [{ message: 7, error: 'later' }, undefined],
      [{ error: 'plain' }, 'plain'],
      ['not an object', undefined],
    ];
    for (const [body, code] of cases) {
      script['/auth/client/login'] = [{ status: 429, headers: { 'Retry-After': '30' }, body }];
      const e = await panel.tryActivationCode('X').catch((x) => x);
      expect([e.status, e.retryAfter, e.code, e.body, e.message]).toEqual([429, 30, code, body, 'panel /auth/client/login: HTTP 429']);
    }
  });

  it('a sign-in answer without both tokens is no session', async () => {
    script['/auth/client/login'] = [{ status: 200, body: { accessToken: 'a' } }];
    await expect(panel.tryActivationCode('X')).rejects.toMatchObject({ message: 'panel login: no session', status: 502 });
  });
});

describe('the playback token', () => {
  beforeEach(() => {
    vault.set('nk_panel_session', JSON.stringify({ accessToken: jwt(inMinutes(600)), refreshToken: 'r' }));
  });

  it('an answer without expiresAt is good for 6 h and renewed 5 h 30 later', async () => {
    vi.useFakeTimers();
    script['/app/token'] = [{ status: 200, body: { token: 't1' } }, { status: 200, body: { token: 't2' } }];
    const start = Date.now();
    await expect(panel.ensurePlaybackToken()).resolves.toBe('t1');
    expect(panel.readPlaybackToken()!.expiresAt).toBe(start + 21_600_000);
    expect(JSON.parse(vault.get('nk_panel_playback')!)).toMatchObject({ token: 't1' });
    await vi.advanceTimersByTimeAsync(19_800_000 - 1);
    expect(calls.filter((c) => c.path === '/app/token')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(calls.filter((c) => c.path === '/app/token')).toHaveLength(2);
    expect(panel.readPlaybackToken()!.token).toBe('t2');
  });

  it('a forced renewal within 15 s of a failed mint answers "" without a request', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    script['/app/token'] = [{ status: 500 }, { status: 200, body: { token: 'late' } }];
    await expect(panel.forceRenewPlaybackToken()).resolves.toBe('');
    vi.setSystemTime(Date.now() + 14_000);
    await expect(panel.forceRenewPlaybackToken()).resolves.toBe('');
    expect(calls.filter((c) => c.path === '/app/token')).toHaveLength(1);
    vi.setSystemTime(Date.now() + 1_001);
    await expect(panel.forceRenewPlaybackToken()).resolves.toBe('late');
  });

  it('a token minted for another device is replaced', async () => {
    localStorage.setItem('nk_device_id', 'dev-now');
    vault.set('nk_panel_playback', JSON.stringify({ token: 'old', expiresAt: Date.now() + 7_200_000, device: 'dev-before' }));
    script['/app/token'] = [{ status: 200, body: { token: 'new', expiresAt: new Date(Date.now() + 7_200_000).toISOString() } }];
    await expect(panel.ensurePlaybackToken()).resolves.toBe('new');
    expect(calls.find((c) => c.path === '/app/token')!.body).toEqual({ deviceId: 'dev-now' });
  });

  it('concurrent callers share one mint; a failed mint falls back to the token had', async () => {
    localStorage.setItem('nk_device_id', 'd');
    vault.set('nk_panel_playback', JSON.stringify({ token: 'short', expiresAt: Date.now() + 600_000, device: 'd' }));
    script['/app/token'] = [{ status: 503 }];
    await expect(Promise.all([panel.ensurePlaybackToken(), panel.ensurePlaybackToken()])).resolves.toEqual(['short', 'short']);
    expect(calls.filter((c) => c.path === '/app/token')).toHaveLength(1);
  });
});

describe('secrets at rest', () => {
  it('live in the credential store only, and a plain copy of an older build is moved there', async () => {
    localStorage.setItem('nk_panel_playback', JSON.stringify({ token: 'plain', expiresAt: Date.now() + 9e6, device: 'd' }));
    document.cookie = `nk_panel_session=${encodeURIComponent(JSON.stringify({ accessToken: jwt(inMinutes(60)), refreshToken: 'rr' }))}; path=/`;
    await panel.loadPanelSecrets();
    expect(panel.readPlaybackToken()!.token).toBe('plain');
    expect(localStorage.getItem('nk_panel_playback')).toBeNull();
    expect(document.cookie).not.toContain('nk_panel_session');
    expect(JSON.parse(vault.get('nk_panel_playback')!).token).toBe('plain');
    expect(JSON.parse(vault.get('nk_panel_session')!).refreshToken).toBe('rr');

    await panel.keepPanelSession({ accessToken: 'a2', refreshToken: 'r2' });
    await panel.clearPanelTokens();
    expect([...vault.keys()]).toEqual([]);
    expect(JSON.stringify(localStorage)).not.toMatch(/a2|r2|plain/);
  });

  it('a store that cannot be read counts as absent records', async () => {
    (window.__NK_BRIDGE__!.invoke as ReturnType<typeof vi.fn>).mockRejectedValue(new Error('OTHER:credential store unavailable'));
    await panel.loadPanelSecrets();
    expect(panel.readPlaybackToken()).toBeNull();
    expect(panel.validPlaybackToken()).toBeNull();
  });
});
