/**
 * Page side of the window-state plugin. The backend restores every window as it is created and
 * saves them all when the program ends; these calls save or restore on request.
 */
import { invoke } from '../bridge';

export enum StateFlags {
  SIZE = 1,
  POSITION = 2,
  MAXIMIZED = 4,
  VISIBLE = 8,
  DECORATIONS = 16,
  FULLSCREEN = 32,
  ALL = 63,
}

export async function saveWindowState(flags: StateFlags = StateFlags.ALL): Promise<void> {
  await invoke('plugin:window-state|save_window_state', { flags });
}

export async function restoreState(label: string, flags: StateFlags = StateFlags.ALL): Promise<void> {
  await invoke('plugin:window-state|restore_state', { label, flags });
}

/** The state file's name in the application data folder. */
export async function filename(): Promise<string> {
  return (await invoke('plugin:window-state|filename', {})) as string;
}
