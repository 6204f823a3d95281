/** Page side of the file dialogs: the desktop's own file chooser. */
import { invoke } from '../bridge';

export interface DialogFilter {
  name: string;
  /** Without the dot: ["mp4", "mkv"]; "*" for everything. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path (a list with `multiple`), or null when the user cancelled. */
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return (await invoke('plugin:dialog|open', { options })) as string | string[] | null;
}
