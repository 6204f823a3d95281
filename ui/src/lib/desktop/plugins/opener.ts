/**
 * Page side of the link and folder opener: hands a web address, or one of the application's
 * folders (the log and data folders), to the desktop. Anything else is refused with
 * "Not allowed to open url ..." or "Not allowed to open path ...".
 */
import { invoke } from '../bridge';

/** The desktop's default application opens it; the program names none. */
export async function openUrl(url: string | URL): Promise<void> {
  await invoke('plugin:opener|open_url', { url: String(url) });
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}
