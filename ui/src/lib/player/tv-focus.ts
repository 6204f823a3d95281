/**
 * Keyboard and remote focus around the player: arrow keys move between the player's
 * controls, focus lands on the controls when the player goes full screen and comes back to
 * a sensible element when it leaves.
 */
import { focusEngine, makeFocusable } from '../shell/index';
import type { PlayerHandle } from './types';

export const PLAYER_BUTTONS = '.shaka-play-button, .shaka-controls-button-panel button';
export const FULLSCREEN_FALLBACKS = '.channel-row[data-now-playing] .play-btn, #movie-detail-play, #series-detail-play';

const DIRECTIONS: Record<string, 'up' | 'down' | 'left' | 'right'> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
};

const isTv = () => document.documentElement.hasAttribute('data-tv');

function visible(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el === document.body) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

function firstVisible(root: ParentNode, selector: string): HTMLElement | null {
  for (const el of Array.from(root.querySelectorAll(selector))) if (visible(el)) return el as HTMLElement;
  return null;
}

/** Arrow keys move between the player's controls (caught before the page's own handlers). */
export function bindPlayerArrowNavigation(handle: Pick<PlayerHandle, 'el'>): () => void {
  const container = handle.el();
  const refresh = () => makeFocusable(container);
  const onKey = (e: KeyboardEvent) => {
    const direction = DIRECTIONS[e.key];
    if (!direction || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const engine = focusEngine();
    if (!engine) return;
    makeFocusable(container);
    if (engine.move(direction)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  };
  container.addEventListener('focusin', refresh);
  container.addEventListener('keydown', onKey, true);
  document.addEventListener('fullscreenchange', refresh);
  return () => {
    container.removeEventListener('focusin', refresh);
    container.removeEventListener('keydown', onKey, true);
    document.removeEventListener('fullscreenchange', refresh);
  };
}

/** On TV layouts, a focus that is not usable where the viewer is goes to the player's controls. */
export function focusPlayerControls(root: ParentNode): void {
  if (!isTv()) return;
  const active = document.activeElement;
  const full = document.fullscreenElement;
  if (visible(active) && (!full || full.contains(active))) return;
  const target = firstVisible(root, '.shaka-play-button') ?? firstVisible(root, '.shaka-controls-button-panel button');
  target?.focus({ preventScroll: true });
}

let unbindRestore: (() => void) | null = null;

/**
 * Once per page: full screen takes the focus to the controls, and leaving it gives it back.
 * Returns the undo (for tests).
 */
export function bindFullscreenFocusRestore(): () => void {
  if (typeof document === 'undefined') return () => {};
  if (unbindRestore) return unbindRestore;
  let before: Element | null = null;
  const onChange = () => {
    if (!isTv()) return;
    const full = document.fullscreenElement;
    if (full) {
      before = document.activeElement;
      // The focus may still sit outside the full-screen element; the controls take it.
      const target = firstVisible(full, '.shaka-play-button') ?? firstVisible(full, '.shaka-controls-button-panel button');
      target?.focus({ preventScroll: true });
      return;
    }
    const back = before;
    before = null;
    const target = back && visible(back) && !back.closest('.channel-row') ? back : firstVisible(document, FULLSCREEN_FALLBACKS);
    target?.focus({ preventScroll: true });
  };
  document.addEventListener('fullscreenchange', onChange);
  const unbind = () => {
    document.removeEventListener('fullscreenchange', onChange);
    if (unbindRestore === unbind) unbindRestore = null;
  };
  unbindRestore = unbind;
  return unbind;
}
