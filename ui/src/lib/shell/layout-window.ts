/**
 * The title bar and the resize edges of the frameless main window. The window itself is
 * driven through the framework's window commands; the page only tells it what the user
 * pressed.
 */
import { isDesktopShell } from '../desktop/index';
import { t } from '../i18n/index';
import type { ResizeDirection, WindowApi } from './layout-window-api';

export type { ResizeDirection, WindowApi } from './layout-window-api';

const DIRECTIONS: ReadonlySet<string> = new Set([
  'North',
  'South',
  'East',
  'West',
  'NorthEast',
  'NorthWest',
  'SouthEast',
  'SouthWest',
]);


/** Loaded on demand: pages outside the desktop program never fetch it. */
export async function loadWindowApi(): Promise<WindowApi> {
  const { createWindowApi } = await import('./layout-window-api');
  return createWindowApi();
}

// ---------------------------------------------------------------- title bar

function setMaximizedLabel(bar: Element, maximized: boolean): void {
  if (maximized) bar.setAttribute('data-maximized', '');
  else bar.removeAttribute('data-maximized');
  const button = bar.querySelector('[data-action="maximize"]');
  if (button) {
    const key = maximized ? 'app.restore' : 'app.maximize';
    const label = t(key);
    button.setAttribute('aria-label', label);
    button.setAttribute('title', label);
    // A later change of language retranslates the label of the current state.
    button.setAttribute('data-i18n-attr', `aria-label:${key};title:${key}`);
  }
}

/** True where a press on the bar should move the window rather than press something. */
function isDragSurface(target: Element | null, bar: Element): boolean {
  if (!target || !bar.contains(target)) return false;
  return !target.closest('[data-action], button, a, input, select, textarea');
}

export async function initTitleBar(
  doc: Document = document,
  load: () => Promise<WindowApi> = loadWindowApi,
): Promise<void> {
  const bar = doc.getElementById('nk-titlebar');
  if (!bar || doc.documentElement.getAttribute('data-desktop-shell') !== '1') return;
  let api: WindowApi;
  try {
    api = await load();
  } catch (e) {
    console.warn('[nk:titlebar] window API import failed:', e);
    return;
  }

  const refreshMaximized = async () => {
    try {
      setMaximizedLabel(bar, await api.isMaximized());
    } catch {
      // The look stays as it was; the next resize tries again.
    }
  };
  const refreshFullscreen = async () => {
    try {
      if (await api.isFullscreen()) doc.documentElement.setAttribute('data-fullscreen', '');
      else doc.documentElement.removeAttribute('data-fullscreen');
    } catch {
      // As above.
    }
  };
  void refreshMaximized();
  void refreshFullscreen();
  api.onResized(() => {
    void refreshMaximized();
    void refreshFullscreen();
  });

  bar.addEventListener('click', async (e) => {
    const el = (e.target as Element | null)?.closest?.('[data-action]');
    if (!el || !bar.contains(el)) return;
    const action = el.getAttribute('data-action');
    try {
      if (action === 'minimize') await api.minimize();
      else if (action === 'maximize') {
        await api.toggleMaximize();
        await refreshMaximized();
      } else if (action === 'close') await api.close();
    } catch (err) {
      console.warn('[nk:titlebar] action failed:', action, err);
    }
  });

  // The drag region: a primary press on the bar's empty parts moves the window, and a
  // double press toggles maximisation as a system title bar would.
  bar.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !isDragSurface(e.target as Element | null, bar)) return;
    e.preventDefault();
    const run = e.detail === 2 ? api.toggleMaximize().then(refreshMaximized) : api.startDragging();
    run.catch((err) => console.warn('[nk:titlebar] action failed:', e.detail === 2 ? 'maximize' : 'drag', err));
  });
}

// ---------------------------------------------------------------- resize edges

export async function initResizeEdges(
  doc: Document = document,
  load: () => Promise<WindowApi> = loadWindowApi,
  inShell: () => boolean = isDesktopShell,
): Promise<void> {
  const edges = doc.getElementById('nk-resize-edges');
  if (!edges || !inShell()) return;
  let api: WindowApi;
  try {
    api = await load();
  } catch (e) {
    console.warn('[nk:resize] init failed:', e);
    return;
  }
  try {
    const refresh = async () => {
      try {
        if (await api.isMaximized()) edges.setAttribute('data-maximized', '');
        else edges.removeAttribute('data-maximized');
      } catch {
        // Ignored: the strips keep their last state.
      }
    };
    void refresh();
    api.onResized(() => void refresh());
    edges.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      const strip = (e.target as Element | null)?.closest?.('[data-resize-direction]');
      const direction = strip?.getAttribute('data-resize-direction') ?? '';
      if (!strip || !DIRECTIONS.has(direction)) return;
      e.preventDefault();
      api.startResizeDragging(direction as ResizeDirection).catch((err) => {
        console.warn('[nk:resize] startResizeDragging failed:', err);
      });
    });
  } catch (e) {
    console.warn('[nk:resize] init failed:', e);
  }
}
