import { afterEach, describe, expect, it, vi } from 'vitest';
import { BACKEND_EVENTS, EVENTS, PAGE_EVENTS, emit, on } from './events';
import { backendEventNames, bareEventNames, cppEventLiterals, scriptEventStrings } from '../../test/event-names';

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('the events table', () => {
  it('gives every name one entry', () => {
    const names = Object.values(EVENTS);
    const twice = names.filter((n, i) => names.indexOf(n) !== i);
    expect(twice).toEqual([]);
    expect(Object.keys(EVENTS)).toHaveLength(Object.keys(PAGE_EVENTS).length + Object.keys(BACKEND_EVENTS).length);
  });

  it('holds every event the program sends, and only those, as backend events', () => {
    const sent = backendEventNames();
    const table = new Set<string>(Object.values(BACKEND_EVENTS));
    expect({ missingFromTable: [...sent.keys()].filter((n) => !table.has(n)).sort() }).toEqual({ missingFromTable: [] });
    expect({ noBackendSends: [...table].filter((n) => !sent.has(n)).sort() }).toEqual({ noBackendSends: [] });
    const page = Object.values(PAGE_EVENTS).filter((n) => sent.has(n));
    expect({ pageEventsTheProgramSends: page }).toEqual({ pageEventsTheProgramSends: [] });
  });

  it("declares a module's events in its face header", () => {
    const stray = [...backendEventNames()].flatMap(([name, files]) =>
      files.filter((f) => !f.startsWith('src/framework/') && !/^src\/([^/]+)\/\1\.hpp$/.test(f)).map((f) => `${name} in ${f}`),
    );
    expect(stray).toEqual([]);
  });

  it('is the only place an "nk:" event name is written in the interface', () => {
    expect(bareEventNames()).toEqual([]);
  });
});

describe('reading event names from sources', () => {
  it.each([
    ['a face constant', 'inline constexpr std::string_view kDone = "nk:vault-done";', ['nk:vault-done']],
    ['a name inside a comment', '// sends "nk:vault-done"\n/* and "nk:vault-state" */ int x;', []],
    ['a window event whose name holds "//"', 'w->dispatch("nk://resize", size); // "nk:gone"', ['nk://resize']],
    ['a namespace-like log target', 'std::string t = "nk::rt::loopback";', []],
    ['an escaped quote before the name', 'auto s = "say \\"hi\\""; emit("nk:a-b", x);', ['nk:a-b']],
  ])('C++: %s', (_what, text, names) => {
    expect(cppEventLiterals(text)).toEqual(names);
  });

  it.each([
    ['a quoted name', "on(document, 'nk:active-changed', f);", ['nk:active-changed']],
    ['a built name', 'const n = `nk:${kind}-cat-changed`;', ['nk:${…}']],
    ['a window event', 'listen("nk://focus", f);', ['nk://focus']],
    ['a log tag', "logger.warn('[nk:player] failed', e);", []],
    ['a comment', '// fires "nk:active-changed"\n/** "nk:x" */ const a = 1;', []],
    ['a storage key', "localStorage.getItem('nk_active_cat');", []],
  ])('TypeScript: %s', (_what, text, names) => {
    expect(scriptEventStrings(text)).toEqual(names);
  });
});

describe('on and emit', () => {
  it('deliver a page event with its detail on the document and stop after the cleanup', () => {
    const seen: unknown[] = [];
    const off = on(EVENTS.favoritesChanged, (e) => seen.push(e.detail));
    emit(EVENTS.favoritesChanged, { playlistId: 'p', kind: 'live', id: 7, isFav: true });
    off();
    emit(EVENTS.favoritesChanged, { playlistId: 'p', kind: 'live', id: 7, isFav: false });
    expect(seen).toEqual([{ playlistId: 'p', kind: 'live', id: 7, isFav: true }]);
  });

  it('keep an event on the target it is sent to', () => {
    const video = document.createElement('video');
    const onVideo: unknown[] = [];
    const onDocument: unknown[] = [];
    const offVideo = on(EVENTS.playTokenExpired, (e) => onVideo.push(e.detail), video);
    const offDocument = on(EVENTS.playTokenExpired, (e) => onDocument.push(e.detail));
    emit(EVENTS.playTokenExpired, { signed: true }, video);
    emit(EVENTS.connectionLimit, undefined, video);
    offVideo();
    offDocument();
    expect(onVideo).toEqual([{ signed: true }]);
    expect(onDocument).toEqual([]);
  });

  it('send an event without a detail as a CustomEvent whose detail is null', () => {
    let got: CustomEvent | null = null;
    const off = on(EVENTS.profilesChanged, (e) => (got = e));
    emit(EVENTS.profilesChanged);
    off();
    expect(got).toBeInstanceOf(CustomEvent);
    expect(got!.detail).toBeNull();
  });

  it('listen to a backend event through the bridge, whose cleanup runs once', async () => {
    const handlers = new Map<string, (p: unknown) => void>();
    const unlisten = vi.fn();
    window.__NK_BRIDGE__ = {
      invoke: async () => null,
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return unlisten;
      },
    };
    const seen: unknown[] = [];
    const off = await on(EVENTS.vaultState, (p) => seen.push(p));
    handlers.get('nk:vault-state')!({ id: 'd1', state: 'running' });
    off();
    off();
    expect(seen).toEqual([{ id: 'd1', state: 'running' }]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('listen to nothing outside the desktop program', async () => {
    const off = await on(EVENTS.trayNavigate, () => {});
    expect(() => off()).not.toThrow();
  });
});
