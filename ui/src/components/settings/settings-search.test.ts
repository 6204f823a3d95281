import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initSettingsNavigation, runSettingsSearch } from './settings-search';

function page() {
  document.body.innerHTML = `
    <div class="settings-stack">
      <section class="settings-group" id="settings-playback"><h2 class="settings-group__title">Playback</h2>
        <div class="settings-row" data-settings-item data-search-keywords="subtitles subtitle captions ترجمة sous-titres">
          <span class="settings-row__title">Subtitle language</span><span class="settings-row__help">Shown when a film starts</span>
          <select><option value="en" selected>English</option></select></div>
        <div class="settings-row" data-settings-item id="quality" data-search-keywords="video quality resolution hd 1080p">
          <span class="settings-row__title">Video quality</span><span class="settings-row__help">Saves mobile data</span></div>
      </section>
      <section class="settings-group" id="settings-advanced"><h2 class="settings-group__title">Advanced</h2>
        <details id="settings-advanced-details"><summary>Advanced</summary>
          <div class="settings-row" data-settings-item id="ffmpeg" data-search-keywords="ffmpeg audio fix">
            <span class="settings-row__title">Fix unsupported audio</span></div>
          <div class="settings-row" data-settings-item hidden data-search-keywords="subtitle hidden row">
            <span class="settings-row__title">Hidden</span></div>
        </details>
      </section>
      <div id="settings-search-empty" hidden><span id="settings-search-empty-text"></span></div>
    </div>`;
  return document.querySelector<HTMLElement>('.settings-stack')!;
}

afterEach(() => document.body.replaceChildren());

const marks = (stack: HTMLElement) =>
  Object.fromEntries([...stack.querySelectorAll('[data-settings-item][id], .settings-group')].map((e) => [e.id, e.getAttribute('data-search')]));

describe('runSettingsSearch', () => {
  it.each([
    ['1080', ['quality']],
    ['SOUS TITRES', []],
    ['ترجمة', []],
    ['english', []],
    ['mobile', ['quality']],
    ['ffmpeg', ['ffmpeg']],
  ])('%s', (query, ids) => {
    const stack = page();
    const hits = runSettingsSearch(stack, query, new Set());
    const matched = [...stack.querySelectorAll('[data-settings-item][data-search="match"]')];
    expect(hits).toBe(matched.length);
    for (const id of ids) expect(document.getElementById(id)!.getAttribute('data-search')).toBe('match');
    if (ids.length === 0) expect(matched[0]?.querySelector('.settings-row__title')?.textContent).toBe('Subtitle language');
  });

  it('uses help lines only when no row matches otherwise, and opens then closes the Advanced details', () => {
    const stack = page();
    const opened = new Set<HTMLDetailsElement>();
    runSettingsSearch(stack, 'subtitle', opened);
    const details = document.getElementById('settings-advanced-details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(marks(stack)['settings-advanced']).toBe('miss');
    runSettingsSearch(stack, 'ffmpeg', opened);
    expect(details.open).toBe(true);
    expect(marks(stack)).toMatchObject({ 'settings-advanced': 'match', 'settings-playback': 'miss', quality: 'miss' });
    expect(document.querySelector('#ffmpeg .settings-row__title')?.getAttribute('data-crumb')).toBe('Advanced');
    runSettingsSearch(stack, '', opened);
    expect(details.open).toBe(false);
    expect(stack.hasAttribute('data-search-active')).toBe(false);
    expect(stack.querySelector('[data-search]')).toBeNull();
  });

  it('names the raw query when nothing matches', () => {
    const stack = page();
    runSettingsSearch(stack, '  zzz<b> ', new Set());
    expect(document.getElementById('settings-search-empty')!.hidden).toBe(false);
    expect(document.getElementById('settings-search-empty-text')!.textContent).toBe('No settings match “zzz<b>”.');
    expect(document.querySelector('b')).toBeNull();
  });
});

describe('the section navigation and its rail', () => {
  type Box = { left: number; top: number; width: number; height: number };
  const boxes = new Map<Element, Box>();

  function navPage(hash = '') {
    history.replaceState(null, '', `/settings${hash}`);
    document.body.innerHTML = `
      <main id="settings-root"><nav class="settings-nav">
        <a class="settings-nav-link" href="#settings-playback">Playback</a>
        <a class="settings-nav-link" href="#settings-help">Help</a>
      </nav>
      <section class="settings-group" id="settings-playback"><h2 class="settings-group__title">Playback</h2></section>
      <section class="settings-group" id="settings-help"><h2 class="settings-group__title">Help</h2>
        <div id="update-section" data-settings-item>Version</div></section></main>`;
    const [nav, playback, help] = ['.settings-nav', 'a[href="#settings-playback"]', 'a[href="#settings-help"]'].map(
      (s) => document.querySelector<HTMLElement>(s)!,
    );
    boxes.set(nav, { left: 100, top: 50, width: 200, height: 100 });
    boxes.set(playback, { left: 104, top: 60, width: 150, height: 30 });
    boxes.set(help, { left: 104, top: 96, width: 120, height: 30 });
    // The scroller at its top, the first section under the probe line.
    const root = document.getElementById('settings-root')!;
    boxes.set(root, { left: 0, top: 0, width: 800, height: 400 });
    boxes.set(document.getElementById('settings-playback')!, { left: 0, top: 0, width: 800, height: 300 });
    boxes.set(document.getElementById('settings-help')!, { left: 0, top: 300, width: 800, height: 700 });
    Object.defineProperty(root, 'clientHeight', { value: 400 });
    Object.defineProperty(root, 'scrollHeight', { value: 1000 });
    for (const [el, b] of boxes)
      vi.spyOn(el, 'getBoundingClientRect').mockImplementation(() => ({ ...b, right: b.left + b.width, bottom: b.top + b.height, x: b.left, y: b.top, toJSON: () => b }) as DOMRect);
    Object.defineProperty(nav, 'clientLeft', { value: 2 });
    Object.defineProperty(nav, 'clientTop', { value: 1 });
    const scrolled: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>('[id]')) el.scrollIntoView = () => void scrolled.push(el.id);
    return { nav, playback, help, scrolled, root };
  }

  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const start = async (root: HTMLElement) => {
    const run = new AbortController();
    initSettingsNavigation(root, run.signal, () => {});
    await frame();
    return run;
  };
  const moves: { frames: Keyframe[]; options: KeyframeAnimationOptions }[] = [];
  /** Size observers the test fires itself; the set holds their callbacks. */
  function stubResizeObservers(): Set<() => void> {
    const observers = new Set<() => void>();
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly cb: () => void) {}
        observe() {
          observers.add(this.cb);
        }
        disconnect() {
          observers.delete(this.cb);
        }
      },
    );
    return observers;
  }

  beforeEach(() => {
    boxes.clear();
    moves.length = 0;
    document.documentElement.removeAttribute('data-perf-mode');
    (HTMLElement.prototype as { animate?: unknown }).animate = function (frames: Keyframe[], options: KeyframeAnimationOptions) {
      moves.push({ frames, options });
      return { cancel: () => {} } as Animation;
    };
  });
  afterEach(() => {
    delete (HTMLElement.prototype as { animate?: unknown }).animate;
    history.replaceState(null, '', '/');
  });

  it('places a plate under the current link, then moves it there over 460 ms', async () => {
    const { nav, help, root } = navPage();
    const run = await start(root);
    const rail = nav.firstElementChild as HTMLElement;
    expect([rail.className, rail.getAttribute('aria-hidden'), nav.hasAttribute('data-rail-ready')]).toEqual(['settings-nav-rail', 'true', true]);
    expect([rail.style.transform, rail.style.width, rail.style.height, rail.style.opacity]).toEqual(['translate(2px, 9px)', '150px', '30px', '1']);
    expect(moves).toEqual([]);

    nav.querySelector('[aria-current]')!.removeAttribute('aria-current');
    help.setAttribute('aria-current', 'true');
    await frame();
    expect(rail.style.transform).toBe('translate(2px, 45px)');
    expect(moves).toHaveLength(1);
    expect(moves[0].options).toEqual({ duration: 460, easing: 'cubic-bezier(0.16, 1, 0.3, 1)', fill: 'forwards' });
    expect(moves[0].frames.map((f) => f.transform)).toEqual(['translate(2px, 9px)', 'translate(2px, 45px)']);

    help.removeAttribute('aria-current');
    await frame();
    expect(rail.style.opacity).toBe('0');
    run.abort();
  });

  it('keeps to the current link when the navigation or the link changes size, without a move', async () => {
    const observers = stubResizeObservers();
    try {
      const { nav, playback, root } = navPage();
      const run = await start(root);
      const rail = nav.firstElementChild as HTMLElement;
      expect(rail.style.transform).toBe('translate(2px, 9px)');
      // A wider window: the navigation moves and its links widen.
      Object.assign(boxes.get(nav)!, { left: 300, top: 80 });
      Object.assign(boxes.get(playback)!, { left: 304, top: 90, width: 210 });
      observers.forEach((cb) => cb());
      expect([rail.style.transform, rail.style.width, rail.style.height]).toEqual(['translate(2px, 9px)', '210px', '30px']);
      Object.assign(boxes.get(playback)!, { top: 130 });
      observers.forEach((cb) => cb());
      expect(rail.style.transform).toBe('translate(2px, 49px)');
      expect(moves).toEqual([]);
      run.abort();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('does not animate in performance mode', async () => {
    document.documentElement.setAttribute('data-perf-mode', 'on');
    const { nav, help, root } = navPage();
    await start(root);
    nav.querySelector('[aria-current]')!.removeAttribute('aria-current');
    help.setAttribute('aria-current', 'true');
    await frame();
    expect((nav.firstElementChild as HTMLElement).style.transform).toBe('translate(2px, 45px)');
    expect(moves).toEqual([]);
  });

  it('keeps the row it opened on in view while the cards settle, until the user moves or time is up', async () => {
    const observers = stubResizeObservers();
    const grow = () => observers.forEach((cb) => cb());
    try {
      for (const [release, expected] of [
        [(timers: (() => void)[]) => timers.forEach((t) => t()), ['update-section', 'update-section']],
        [() => window.dispatchEvent(new Event('wheel')), ['update-section', 'update-section']],
        [() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' })), ['update-section', 'update-section']],
      ] as const) {
        observers.clear();
        const page = navPage('#update-section');
        const timers: (() => void)[] = [];
        const run = new AbortController();
        initSettingsNavigation(page.root, run.signal, (fn) => void timers.push(fn));
        await frame();
        grow();
        expect(page.scrolled).toEqual(expected);
        release(timers);
        grow();
        expect(page.scrolled).toEqual(expected);
        run.abort();
      }
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ['a section', '#settings-help', ['settings-help'], 'settings-help'],
    ['the version row the update badge links to', '#update-section', ['update-section'], 'settings-help'],
    ['nothing on the page', '#nowhere', [], 'settings-playback'],
  ])('a hash naming %s', async (_what, hash, scrolled, current) => {
    const page = navPage(hash);
    await start(page.root);
    expect(page.scrolled).toEqual(scrolled);
    expect(document.querySelector('[aria-current="true"]')?.getAttribute('href')).toBe(`#${current}`);
  });
});
