import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeDesktop, plainStorage, removeFakeDesktop, type FakeDesktop, type FakeRequest } from '../../test/fake-desktop';
import { wireAreas } from '../../test/wire-areas';

const EDGE = 'http://op.example';
const CODE = 'PELU-7788-XYZ';

function jwt(exp: number): string {
  return `h.${btoa(JSON.stringify({ exp })).replace(/=+$/, '')}.s`;
}

/** The operator's service: sign-in, playback token, and its own player API. */
function operator(req: FakeRequest) {
  const u = new URL(req.url);
  if (u.pathname === '/api/v1/auth/client/login') {
    const { password } = JSON.parse(req.body ?? '{}');
    if (password !== CODE) return { status: 401, body: JSON.stringify({ code: 'invalid_credentials' }) };
    return { status: 200, body: JSON.stringify({ accessToken: jwt(Date.now() / 1000 + 3600), refreshToken: 'refresh-secret' }) };
  }
  if (u.pathname === '/api/v1/app/token')
    return { status: 200, body: JSON.stringify({ token: 'play-secret', expiresAt: new Date(Date.now() + 7_200_000).toISOString() }) };
  return { status: 404 };
}

type Area = typeof import('./index');
type Login = typeof import('./login');
let cat: Area;
let desktop: FakeDesktop;

async function load(http = operator): Promise<void> {
  vi.resetModules();
  desktop = installFakeDesktop(http);
  cat = await import('./index');
  await wireAreas();
}

/** A new page of the same program: page memory goes, everything kept stays. */
async function reload(): Promise<void> {
  const { vault, saved } = desktop;
  await load();
  for (const [k, v] of vault) desktop.vault.set(k, v);
  for (const [k, v] of saved) desktop.saved.set(k, v);
}

beforeEach(async () => {
  vi.stubGlobal('__nkE', Object.freeze({ edge: `${EDGE}/`, api: '/api/v1', app: '/app', nkApi: '/player_api.php' }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.clear();
  sessionStorage.clear();
  for (const c of document.cookie.split(';')) document.cookie = `${c.split('=')[0].trim()}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  await load();
});

afterEach(() => removeFakeDesktop());

function loginForm(): Document {
  document.body.innerHTML = `<form id="activation-form"><input id="code"><button type="button" id="pasteBtn" hidden></button>
    <p id="status" hidden></p><button type="submit" id="submitBtn"><span id="submitLabel"></span></button></form>`;
  return document;
}

async function signIn(code: string): Promise<ReturnType<typeof vi.fn>> {
  const login: Login = await import('./login');
  const navigate = vi.fn();
  const submit = login.initLoginPage(loginForm(), { ...login.defaultLoginDeps, navigate });
  (document.getElementById('code') as HTMLInputElement).value = `  ${code}\n\u200b`;
  await submit();
  await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/'), { timeout: 2_000 });
  return navigate;
}

describe('a full sign-in', () => {
  it('keeps the code, the session and the playback token in the credential store only', async () => {
    await signIn(CODE);
    const [entry] = await cat.getEntries();
    expect(entry).toMatchObject({ type: 'xtream', title: 'Pelu TV', serverUrl: EDGE, username: CODE, password: CODE });
    expect(sessionStorage.getItem('nk_welcome')).toBe('1');
    expect(desktop.requests[0].body).toBe(JSON.stringify({ username: CODE, password: CODE }));

    // The code is the account's user name as well as its password: neither is kept in plain.
    const plain = plainStorage(desktop);
    for (const secret of [CODE, encodeURIComponent(CODE), 'refresh-secret', 'play-secret', 'password']) expect(plain).not.toContain(secret);
    expect(JSON.parse(localStorage.getItem('nk_playlists')!).entries[0]).toMatchObject({ _id: entry._id, serverUrl: EDGE });
    expect([...desktop.vault.keys()].sort()).toEqual(['nk_panel_playback', 'nk_panel_session', `nk_playlist:${entry._id}`].sort());

    // The next page finds everything again, and the operator entry plays with the token.
    await reload();
    const [again] = await cat.getEntries();
    expect([again.username, again.password]).toEqual([CODE, CODE]);
    expect(cat.entryToCreds(again)).toMatchObject({ host: EDGE, user: 'app', pass: 'play-secret' });
  });

  it('signing in again with the stored code keeps the entry; another code signs the device out first', async () => {
    await signIn(CODE);
    const [first] = await cat.getEntries();
    localStorage.setItem('nk_locale', 'fr');
    localStorage.setItem('nk_prefs', '{}');
    await signIn(CODE);
    expect((await cat.getEntries()).map((e) => e._id)).toEqual([first._id]);
    expect(localStorage.getItem('nk_prefs')).toBe('{}');

    await load((req) =>
      new URL(req.url).pathname === '/api/v1/auth/client/login'
        ? { status: 200, body: JSON.stringify({ accessToken: 'a', refreshToken: 'b' }) }
        : operator(req),
    );
    await signIn('OTHER-CODE');
    const entries = await cat.getEntries();
    expect(entries.map((e) => e.username)).toEqual(['OTHER-CODE']);
    expect(entries[0]._id).not.toBe(first._id);
    expect(localStorage.getItem('nk_prefs')).toBeNull();
    expect(localStorage.getItem('nk_locale')).toBe('fr');
  });
});

describe('stored states', () => {
  const store = (state: unknown) => localStorage.setItem('nk_playlists', JSON.stringify(state));

  it('an entry of another provider keeps its own server, and its password never goes to the operator', async () => {
    store({
      entries: [{ _id: 'other', type: 'xtream', title: 'Other', serverUrl: 'http://provider.example', username: 'them' }],
      selectedId: 'other',
    });
    desktop.vault.set('nk_playlist:other', JSON.stringify({ password: 'their-secret', mirrors: [] }));
    const [entry] = await cat.getEntries();
    expect(entry.serverUrl).toBe('http://provider.example');
    expect(cat.xtreamCandidatesFor(entry).map((c) => [c.host, c.user, c.pass])).toEqual([['http://provider.example', 'them', 'their-secret']]);
    expect(desktop.requests).toEqual([]);
  });

  it('an operator entry written with another spelling of its base is adopted', async () => {
    store({ entries: [{ _id: 'op', type: 'xtream', title: 'P', serverUrl: 'HTTP://OP.example//' }], selectedId: 'op' });
    const [entry] = await cat.getEntries();
    expect(entry.serverUrl).toBe(EDGE);
    expect(JSON.parse(localStorage.getItem('nk_playlists')!).entries[0].serverUrl).toBe(EDGE);
  });

  it('passwords of an older plain copy move into the credential store', async () => {
    store({
      entries: [{ _id: 'e1', type: 'xtream', title: 'P', serverUrl: EDGE, username: 'u', password: 'plain-pw',
        mirrors: [{ serverUrl: 'http://m.example', username: 'mu', password: 'mirror-pw' }] }],
      selectedId: 'e1',
    });
    const [entry] = await cat.getEntries();
    expect([entry.password, entry.mirrors![0].password]).toEqual(['plain-pw', 'mirror-pw']);
    expect(plainStorage(desktop)).not.toMatch(/plain-pw|mirror-pw/);
    expect(JSON.parse(desktop.vault.get('nk_playlist:e1')!)).toEqual({
      password: 'plain-pw',
      mirrors: [{ serverUrl: 'http://m.example', username: 'mu', password: 'mirror-pw' }],
    });
  });

  it('an over-long state keeps no cookie copy, so an older one cannot come back', async () => {
    await signIn(CODE);
    expect(document.cookie).toContain('nk_playlists=');
    const [entry] = await cat.getEntries();
    const mirrors = Array.from({ length: 60 }, (_, i) => ({ serverUrl: `http://mirror-${i}.example`, username: `user${i}`, password: `pw${i}` }));
    await cat.updateEntry(entry._id, { mirrors, title: 'Grown' });
    expect(encodeURIComponent(localStorage.getItem('nk_playlists')!).length).toBeGreaterThan(3_800);
    expect(document.cookie).not.toContain('nk_playlists=');
    // Local storage lost: the key-value file answers, not a stale cookie.
    localStorage.removeItem('nk_playlists');
    await reload();
    const [back] = await cat.getEntries();
    expect([back.title, back.mirrors!.length, back.mirrors![59].password]).toEqual(['Grown', 60, 'pw59']);
  });

  it('nothing stored and no legacy keys is an empty state, and nothing is written', async () => {
    expect(await cat.getState()).toEqual({ entries: [], selectedId: '' });
    expect(localStorage.getItem('nk_playlists')).toBeNull();
    expect(desktop.commands.filter((c) => c === 'credential_write' || c === 'plugin:store|set')).toEqual([]);
  });
});

describe('entries', () => {
  it('only operator accounts are added; mirrors are cleaned', async () => {
    await expect(cat.addEntry({ type: 'm3u', url: 'http://x/list.m3u' })).rejects.toThrow(
      '[nk:creds] refusing to add a "m3u" playlist - activation codes only',
    );
    await expect(cat.addEntry({ type: 'xtream', serverUrl: 'http://else.example' })).rejects.toThrow(
      '[nk:creds] refusing to add an entry for another server',
    );
    expect(await cat.getEntries()).toEqual([]);
    const entry = await cat.addEntry({
      type: 'xtream',
      serverUrl: `${EDGE}/`,
      username: 'u',
      password: 'p',
      mirrors: [
        { serverUrl: ' http://m1.example/ ', username: ' a ', password: 'x' },
        { serverUrl: 'http://m1.example', username: 'a', password: 'x' },
        { serverUrl: 'http://m2.example', username: 'b', password: '' },
        { serverUrl: 'ftp://m3.example', username: 'c', password: 'y' },
        'junk',
      ] as never,
    });
    expect(entry.mirrors).toEqual([{ serverUrl: 'http://m1.example', username: 'a', password: 'x' }]);
    expect([entry.title, entry.liveContainer, entry.serverUrl]).toEqual(['op.example', 'm3u8', EDGE]);
  });

  it('a pin past the last candidate answers the last one', async () => {
    const entry = await cat.addEntry({
      type: 'xtream', serverUrl: EDGE, username: 'u', password: 'p',
      mirrors: [{ serverUrl: 'http://m1.example', username: 'a', password: 'x' }],
    });
    cat.setMirrorPin(entry._id, 3);
    expect(cat.entryToCreds(entry).host).toBe('http://m1.example');
    cat.setMirrorPin(entry._id, 0);
    expect(cat.getMirrorPin(entry._id)).toBe(0);
  });

  it('an operator token expiring within 30 minutes is used and renewed in the background', async () => {
    await signIn(CODE);
    await reload();
    desktop.vault.set('nk_panel_playback', JSON.stringify({ token: 'soon-gone', expiresAt: Date.now() + 600_000, device: 'x' }));
    await reload();
    const [entry] = await cat.getEntries();
    expect(cat.entryToCreds(entry)).toMatchObject({ user: 'app', pass: 'soon-gone' });
    await vi.waitFor(() => expect(desktop.requests.some((r) => r.url.endsWith('/app/token'))).toBe(true));
  });

  it('a playback host is taken only when it is a new http address', async () => {
    const entry = await cat.addEntry({ type: 'xtream', serverUrl: EDGE, username: 'u', password: 'p' });
    const updated = vi.fn();
    document.addEventListener('nk:entries-updated', updated);
    await cat.setPlaybackUrl(entry._id, 'ftp://cdn.example');
    await cat.setPlaybackUrl(entry._id, 'https://cdn.example/');
    await cat.setPlaybackUrl(entry._id, 'https://cdn.example');
    document.removeEventListener('nk:entries-updated', updated);
    expect(updated).toHaveBeenCalledTimes(1);
    expect((await cat.getActiveEntry())!.playbackUrl).toBe('https://cdn.example');
  });

  it('the playback host the operator announced is one of its stream hosts', async () => {
    const own = await cat.addEntry({ type: 'xtream', serverUrl: EDGE, username: 'u', password: 'p' });
    const { operatorPlaybackHosts } = await import('./playlists');
    expect(operatorPlaybackHosts()).toEqual([]);
    await cat.setPlaybackUrl(own._id, 'https://play.op.example');
    expect(operatorPlaybackHosts()).toEqual(['play.op.example']);
  });

  it('sign-out keeps the language and wipes the rest, the credential store included', async () => {
    await signIn(CODE);
    localStorage.setItem('nk_locale', 'ar');
    localStorage.setItem('nk_locale_messages_v3', '{}');
    localStorage.setItem('nk_profile_progress__main', '1');
    sessionStorage.setItem('x', '1');
    expect(await cat.setLocalContent('local-1', '#EXTM3U')).toBe(true);
    expect(await cat.signOut()).toEqual([]);
    expect(await cat.getLocalContent('local-1')).toBe('');
    expect(Object.keys({ ...localStorage }).sort()).toEqual(['nk_locale', 'nk_locale_messages_v3']);
    expect(sessionStorage.length).toBe(0);
    expect(desktop.vault.size).toBe(0);
    expect([...desktop.saved.get('.xtream.creds.json')!.keys()]).toEqual([]);
    expect(await cat.getEntries()).toEqual([]);
  });

  it('sign-out waits at most 3 s for the profile flush, and a late flush leaves no progress mark', async () => {
    await signIn(CODE);
    let settle = () => {};
    const flushProfileSync = vi.fn(
      () =>
        new Promise<void>((resolve) => {
          settle = () => {
            localStorage.setItem('nk_profile_progress__p1', '{"sentAt":1}');
            resolve();
          };
        }),
    );
    vi.doMock('../operator/profile-services', async (original) => ({ ...(await original<object>()), flushProfileSync }));
    await reload();
    await wireAreas({ loaded: true });
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      let done = false;
      const out = cat.signOut().then((failed) => ((done = true), failed));
      await vi.advanceTimersByTimeAsync(2_900);
      expect([flushProfileSync.mock.calls.length, done]).toEqual([1, false]);
      await vi.advanceTimersByTimeAsync(200);
      expect(await out).toEqual([]);
      settle();
      await new Promise((r) => setImmediate(r));
      expect(Object.keys({ ...localStorage }).filter((k) => k.startsWith('nk_profile_progress__'))).toEqual([]);
    } finally {
      vi.useRealTimers();
      vi.doUnmock('../operator/profile-services');
    }
  });

  it.each(['m3u', 'local-m3u', 'custom'])('a "%s" playlist is refused and the operator session stays', async (type) => {
    await signIn(CODE);
    const secrets = new Map(desktop.vault);
    const before = await cat.getEntries();
    await expect(cat.addEntry({ type, url: 'http://elsewhere.example/list.m3u', sourceName: 'mine.m3u', content: '#EXTM3U\n' } as never)).rejects.toThrow(
      `[nk:creds] refusing to add a "${type}" playlist - activation codes only`,
    );
    expect(await cat.getEntries()).toEqual(before);
    for (const [k, v] of secrets) expect([k, desktop.vault.get(k)]).toEqual([k, v]);
  });
});
