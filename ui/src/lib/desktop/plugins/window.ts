/**
 * Page side of the window family: the current window's state, its actions and its events.
 * Elements marked `data-nk-drag-region` move the window when pressed (a double press toggles
 * maximisation); controls inside such a region keep their clicks.
 */
import { EVENTS } from '../../base/index';
import { invoke, listen, type Unlisten } from '../bridge';

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'East'
  | 'West'
  | 'NorthEast'
  | 'NorthWest'
  | 'SouthEast'
  | 'SouthWest';

/** Pixels of the screen (logical size times the scale factor). */
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** The window events the backend sends to its own page only. */
export const WINDOW_EVENTS = {
  resized: EVENTS.windowResized,
  moved: EVENTS.windowMoved,
  focused: EVENTS.windowFocused,
  blurred: EVENTS.windowBlurred,
} as const;

const call = <T>(cmd: string, args: Record<string, unknown> = {}) =>
  invoke(`plugin:window|${cmd}`, args) as Promise<T>;

export interface AppWindow {
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  /** Asks to close, as the title-bar button would: the backend may hide instead. */
  close(): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  title(): Promise<string>;
  /** Every change of size or of the maximised or full-screen state. */
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
}

const current: AppWindow = {
  isMaximized: () => call<boolean>('is_maximized'),
  isFullscreen: () => call<boolean>('is_fullscreen'),
  isMinimized: () => call<boolean>('is_minimized'),
  isVisible: () => call<boolean>('is_visible'),
  isFocused: () => call<boolean>('is_focused'),
  minimize: () => call<void>('minimize'),
  toggleMaximize: () => call<void>('toggle_maximize'),
  close: () => call<void>('close'),
  startDragging: () => call<void>('start_dragging'),
  startResizeDragging: (direction) => call<void>('start_resize_dragging', { value: direction }),
  innerSize: () => call<PhysicalSize>('inner_size'),
  outerSize: () => call<PhysicalSize>('outer_size'),
  outerPosition: () => call<PhysicalPosition>('outer_position'),
  scaleFactor: () => call<number>('scale_factor'),
  title: () => call<string>('title'),
  onResized: (handler) => listen(WINDOW_EVENTS.resized, (p) => handler(p as PhysicalSize)),
  onMoved: (handler) => listen(WINDOW_EVENTS.moved, (p) => handler(p as PhysicalPosition)),
  onFocusChanged: async (handler) => {
    const offFocus = await listen(WINDOW_EVENTS.focused, () => handler(true));
    const offBlur = await listen(WINDOW_EVENTS.blurred, () => handler(false));
    return () => {
      offFocus();
      offBlur();
    };
  },
};

/** The window this page is shown in. */
export function getCurrentWindow(): AppWindow {
  return current;
}
