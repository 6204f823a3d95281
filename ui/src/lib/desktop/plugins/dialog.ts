/** Page side of the file dialogs: the desktop's own file chooser. */
import { invoke } from '../bridge';
import { base64ToBytes } from './bytes';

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

/**
 * The bytes of a file the user chose in `open` during this run; any other path is refused
 * ("the file was not chosen in a dialog"), as are files above 64 MiB.
 */
export async function readChosenFile(path: string): Promise<Uint8Array> {
  const answer = (await invoke('plugin:dialog|read_chosen', { path })) as { data: string };
  return base64ToBytes(answer.data);
}
