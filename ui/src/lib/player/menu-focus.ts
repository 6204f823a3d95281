/**
 * Escape in one of the player's menus: shaka closes every menu at once and the focused
 * item goes with it, which would leave the focus on the page's body. The focus goes back
 * to the control that opened the menu (the overflow button for a submenu opened from it).
 */

const MENUS = '.shaka-overflow-menu, .shaka-settings-menu';
const OPEN_MENUS = '.shaka-overflow-menu:not(.shaka-hidden), .shaka-settings-menu:not(.shaka-hidden)';

function usable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.closest('.shaka-hidden, [hidden]') && el.getClientRects().length > 0;
}

export function bindMenuFocusReturn(container: HTMLElement): () => void {
  let opener: HTMLElement | null = null;
  let pending: ReturnType<typeof setTimeout> | undefined;

  // A control of the bar that was just used, by key or pointer: it is what opens a menu.
  const onClick = (e: Event) => {
    const button = (e.target as Element | null)?.closest?.('button');
    if (button instanceof HTMLElement && container.contains(button) && !button.closest(MENUS)) opener = button;
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || !container.querySelector(OPEN_MENUS)) return;
    const from = opener;
    // shaka closes the menus from its own window listener, after this one.
    clearTimeout(pending);
    pending = setTimeout(() => {
      const active = document.activeElement;
      if (usable(active) && active !== document.body) return;
      const back = usable(from) ? from : container.querySelector('.shaka-overflow-menu-button');
      if (usable(back)) back.focus({ preventScroll: true });
    }, 0);
  };
  container.addEventListener('click', onClick, true);
  container.addEventListener('keydown', onKey, true);
  return () => {
    clearTimeout(pending);
    container.removeEventListener('click', onClick, true);
    container.removeEventListener('keydown', onKey, true);
  };
}
