/**
 * The rules of a channel row's context menu: the long press that opens it on a touch screen
 * and where it stands. The page builds the menu itself.
 */

export const LONG_PRESS_MS = 500;
export const LONG_PRESS_SLOP_PX = 8;
export const MENU_MARGIN_PX = 8;

/**
 * A press held LONG_PRESS_MS without moving more than LONG_PRESS_SLOP_PX from where it began
 * fires `onLongPress`; moving further, lifting or cancelling first ends it.
 */
export class LongPress {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private origin: { x: number; y: number } | null = null;
  /** The press just fired: the click that follows its release is not a tap. */
  fired = false;

  constructor(private readonly onLongPress: (x: number, y: number) => void) {}

  down(x: number, y: number): void {
    this.cancel();
    this.fired = false;
    this.origin = { x, y };
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fired = true;
      this.onLongPress(x, y);
    }, LONG_PRESS_MS);
  }

  move(x: number, y: number): void {
    const o = this.origin;
    if (!o || this.timer === null) return;
    if (Math.hypot(x - o.x, y - o.y) > LONG_PRESS_SLOP_PX) this.cancel();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.origin = null;
  }
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where the menu goes: at the pointer, else beside the row (after it in the reading
 * direction), else centred; always MENU_MARGIN_PX inside the window.
 */
export function placeChannelMenu(
  menu: { width: number; height: number },
  view: { width: number; height: number },
  at: { x: number; y: number } | null,
  row: Box | null,
  rtl = false,
): { left: number; top: number } {
  let left: number;
  let top: number;
  if (at) {
    left = rtl ? at.x - menu.width : at.x;
    top = at.y;
  } else if (row) {
    left = rtl ? row.left - menu.width : row.left + row.width;
    top = row.top;
  } else {
    left = (view.width - menu.width) / 2;
    top = (view.height - menu.height) / 2;
  }
  const clamp = (v: number, size: number, room: number) => Math.max(MENU_MARGIN_PX, Math.min(v, room - size - MENU_MARGIN_PX));
  return { left: clamp(left, menu.width, view.width), top: clamp(top, menu.height, view.height) };
}
