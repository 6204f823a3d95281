/** Page side of the clipboard plugin (the native GTK clipboard). */
import { invoke } from '../bridge';

export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
}

export async function readText(): Promise<string | null> {
  const v = await invoke('plugin:clipboard-manager|read_text', {});
  return typeof v === 'string' ? v : null;
}
