/**
 * Page side of the link and folder opener: hands a web address, or one of the application's
 * folders (the log and data folders), to the desktop. Anything else is refused with
 * "Not allowed to open url ..." or "Not allowed to open path ...".
 */
import { invoke } from '../bridge';

/** `openWith` names an installed application (its desktop file id). */
export async function openUrl(url: string | URL, openWith?: string): Promise<void> {
  await invoke('plugin:opener|open_url', openWith ? { url: String(url), with: openWith } : { url: String(url) });
}

export async function openPath(path: string, openWith?: string): Promise<void> {
  await invoke('plugin:opener|open_path', openWith ? { path, with: openWith } : { path });
}
