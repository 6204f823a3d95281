/**
 * The framework's window commands for the calling window. The commands act on the window
 * whose page sends them, so no label travels with them.
 */
import { invoke } from '../desktop/index';

export type ResizeDirection = 'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

export interface WindowApi {
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  /** Calls back on every size change of the window; returns the unsubscribe function. */
  onResized(cb: () => void): () => void;
}

const call = (cmd: string, args: Record<string, unknown> = {}) => invoke(`plugin:window|${cmd}`, args);

export function createWindowApi(win: Window = window): WindowApi {
  return {
    isMaximized: async () => (await call('is_maximized')) === true,
    isFullscreen: async () => (await call('is_fullscreen')) === true,
    minimize: async () => void (await call('minimize')),
    toggleMaximize: async () => void (await call('toggle_maximize')),
    close: async () => void (await call('close')),
    startDragging: async () => void (await call('start_dragging')),
    startResizeDragging: async (direction: ResizeDirection) => void (await call('start_resize_dragging', { value: direction })),
    // The page's viewport follows the window, maximising and full screen included.
    onResized: (cb) => {
      win.addEventListener('resize', cb);
      return () => win.removeEventListener('resize', cb);
    },
  };
}
