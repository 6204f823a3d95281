import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWindowApi } from './layout-window-api';
import { initResizeEdges, initTitleBar, type WindowApi } from './layout-window';
import { setLocale } from '../i18n/index';

const TITLEBAR = `
  <div id="nk-titlebar">
    <span class="brand">Pelu<span>TV</span></span>
    <div class="nk-titlebar__drag"></div>
    <button data-action="minimize" aria-label="Minimize"><svg><path/></svg></button>
    <button data-action="maximize" aria-label="Maximize"></button>
    <button data-action="close" aria-label="Close"></button>
  </div>
  <div id="nk-resize-edges">
    <div class="nk-resize nk-resize--n" data-resize-direction="North"></div>
    <div class="nk-resize nk-resize--se" data-resize-direction="SouthEast"></div>
    <div class="nk-resize nk-resize--x" data-resize-direction="Sideways"></div>
  </div>`;

function fakeWindow(maximized = false) {
  const calls: string[] = [];
  const resized: Array<() => void> = [];
  const state = { maximized, fullscreen: false, fail: '' };
  const api: WindowApi = {
    isMaximized: async () => state.maximized,
    isFullscreen: async () => state.fullscreen,
    minimize: async () => void calls.push('minimize'),
    toggleMaximize: async () => {
      if (state.fail === 'toggle') throw new Error('no window manager');
      calls.push('toggle_maximize');
      state.maximized = !state.maximized;
    },
    close: async () => void calls.push('close'),
    startDragging: async () => void calls.push('start_dragging'),
    startResizeDragging: async (d) => {
      if (state.fail === 'resize') throw new Error('grab refused');
      calls.push(`resize:${d}`);
    },
    onResized: (cb) => {
      resized.push(cb);
      return () => {};
    },
  };
  return { api, calls, state, resize: () => resized.forEach((cb) => cb()) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function press(el: Element, init: MouseEventInit = {}): MouseEvent {
  const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ...init });
  el.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  document.documentElement.setAttribute('data-desktop-shell', '1');
  document.body.innerHTML = TITLEBAR;
});
afterEach(() => {
  document.documentElement.removeAttribute('data-desktop-shell');
  document.documentElement.removeAttribute('data-fullscreen');
});

const $ = (sel: string) => document.querySelector(sel)!;

describe('title bar', () => {
  it('runs the three buttons, also from a press on the icon inside one', async () => {
    const w = fakeWindow();
    await initTitleBar(document, async () => w.api);
    ($('[data-action="minimize"] path') as Element).dispatchEvent(new MouseEvent('click', { bubbles: true }));
    ($('[data-action="maximize"]') as HTMLElement).click();
    await flush();
    ($('[data-action="close"]') as HTMLElement).click();
    await flush();
    expect(w.calls).toEqual(['minimize', 'toggle_maximize', 'close']);
    expect($('#nk-titlebar').hasAttribute('data-maximized')).toBe(true);
    expect($('[data-action="maximize"]').getAttribute('aria-label')).toBe('Restore');
  });

  it('follows the window state on every resize', async () => {
    const w = fakeWindow(true);
    await initTitleBar(document, async () => w.api);
    await flush();
    expect($('[data-action="maximize"]').getAttribute('aria-label')).toBe('Restore');
    w.state.maximized = false;
    w.state.fullscreen = true;
    w.resize();
    await flush();
    expect($('#nk-titlebar').hasAttribute('data-maximized')).toBe(false);
    expect($('[data-action="maximize"]').getAttribute('aria-label')).toBe('Maximize');
    expect(document.documentElement.hasAttribute('data-fullscreen')).toBe(true);
  });

  it.each([
    ['en', 'Restore', 'Maximize', 'fr', 'Agrandir'],
    ['fr', 'Restaurer', 'Agrandir', 'ar', 'تكبير'],
    ['ar', 'استعادة', 'تكبير', 'en', 'Maximize'],
  ])('names the maximise button for its state in %s, and again after a change of language', async (locale, restore, maximize, next, retranslated) => {
    await setLocale(locale);
    const w = fakeWindow(true);
    await initTitleBar(document, async () => w.api);
    await flush();
    const button = $('[data-action="maximize"]');
    expect([button.getAttribute('aria-label'), button.getAttribute('title')]).toEqual([restore, restore]);
    w.state.maximized = false;
    w.resize();
    await flush();
    expect([button.getAttribute('aria-label'), button.getAttribute('title')]).toEqual([maximize, maximize]);
    await setLocale(next);
    expect(button.getAttribute('aria-label')).toBe(retranslated);
    await setLocale('en');
  });

  it('drags the window from its empty parts only, and maximises on a double press', async () => {
    const w = fakeWindow();
    await initTitleBar(document, async () => w.api);
    const drag = press($('.nk-titlebar__drag'));
    press($('.brand span'));
    press($('[data-action="close"]'));
    press($('.nk-titlebar__drag'), { button: 2 });
    press($('.nk-titlebar__drag'), { detail: 2 });
    await flush();
    expect(drag.defaultPrevented).toBe(true);
    expect(w.calls).toEqual(['start_dragging', 'start_dragging', 'toggle_maximize']);
  });

  it('warns when an action fails or the window API cannot load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const w = fakeWindow();
    w.state.fail = 'toggle';
    await initTitleBar(document, async () => w.api);
    ($('[data-action="maximize"]') as HTMLElement).click();
    await flush();
    await initTitleBar(document, async () => {
      throw new Error('no module');
    });
    expect(warn.mock.calls.map((c) => c.slice(0, 2).join(' '))).toEqual([
      '[nk:titlebar] action failed: maximize',
      '[nk:titlebar] window API import failed: Error: no module',
    ]);
  });

  it('does nothing outside the desktop shell', async () => {
    document.documentElement.removeAttribute('data-desktop-shell');
    const load = vi.fn(async () => fakeWindow().api);
    await initTitleBar(document, load);
    expect(load).not.toHaveBeenCalled();
  });
});

describe('resize edges', () => {
  it('starts a resize drag in the strip direction and hides the strips while maximised', async () => {
    const w = fakeWindow();
    await initResizeEdges(document, async () => w.api, () => true);
    press($('.nk-resize--n'));
    press($('.nk-resize--se'));
    press($('.nk-resize--se'), { button: 1 });
    press($('.nk-resize--x'));
    await flush();
    expect(w.calls).toEqual(['resize:North', 'resize:SouthEast']);
    w.state.maximized = true;
    w.resize();
    await flush();
    expect($('#nk-resize-edges').hasAttribute('data-maximized')).toBe(true);
  });

  it('warns when the drag is refused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const w = fakeWindow();
    w.state.fail = 'resize';
    await initResizeEdges(document, async () => w.api, () => true);
    press($('.nk-resize--n'));
    await flush();
    expect(warn.mock.calls[0]?.[0]).toBe('[nk:resize] startResizeDragging failed:');
  });
});

describe('window commands', () => {
  it('names the framework commands the window plugin answers', async () => {
    const sent: Array<[string, unknown]> = [];
    (window as unknown as Record<string, unknown>).__NK_BRIDGE__ = {
      invoke: async (cmd: string, args: unknown) => {
        sent.push([cmd, args]);
        return cmd.endsWith('is_maximized') ? true : null;
      },
      listen: async () => () => {},
    };
    const api = createWindowApi();
    expect(await api.isMaximized()).toBe(true);
    await api.minimize();
    await api.toggleMaximize();
    await api.close();
    await api.startDragging();
    await api.startResizeDragging('West');
    delete (window as unknown as Record<string, unknown>).__NK_BRIDGE__;
    expect(sent).toEqual([
      ['plugin:window|is_maximized', {}],
      ['plugin:window|minimize', {}],
      ['plugin:window|toggle_maximize', {}],
      ['plugin:window|close', {}],
      ['plugin:window|start_dragging', {}],
      ['plugin:window|start_resize_dragging', { value: 'West' }],
    ]);
  });
});
