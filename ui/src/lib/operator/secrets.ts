/**
 * The credential store of the desktop program: secrets (the operator session, the playback
 * token, playlist passwords) are kept there, one record per key, and nowhere else at rest.
 * The backend offers no listing, so callers name every record they own. Outside the
 * desktop shell there is no store: reads find nothing and writes keep nothing, and the
 * callers hold their secrets in page memory only.
 */
import { invoke, isDesktopShell } from '../desktop/index';

const KEY = /^[A-Za-z0-9_.:-]{1,128}$/;

/** Whether records outlive the page (inside the desktop shell). */
export function hasCredentialStore(): boolean {
  return isDesktopShell();
}

/**
 * Where the records are kept: the desktop's keyring; without one, the backend's memory for
 * this run, or a file only the user's account can read (the user's choice); outside the
 * desktop shell, page memory.
 */
export type SecretKeeping = 'keyring' | 'memory' | 'file' | 'page';

function keepingOf(answer: unknown): SecretKeeping {
  const k = answer && typeof answer === 'object' ? (answer as { keeping?: unknown }).keeping : undefined;
  return k === 'keyring' || k === 'file' ? k : 'memory';
}

export async function secretKeeping(): Promise<SecretKeeping> {
  if (!isDesktopShell()) return 'page';
  return keepingOf(await invoke('credential_status', {}));
}

/** The user's switch for a run without a keyring: keep the records in the file, or not. */
export async function keepSecretsInFile(keep: boolean): Promise<SecretKeeping> {
  if (!isDesktopShell()) return 'page';
  return keepingOf(await invoke('credential_keep_in_file', { keep }));
}

/** Whether a sign-in made now outlives the program: kept, for this run only, or not kept. */
export async function signInKeeping(key: string): Promise<'kept' | 'run' | 'lost'> {
  try {
    const keeping = await secretKeeping();
    if (keeping === 'page') return 'run';
    if ((await readSecret(key)) === null) return 'lost';
    return keeping === 'memory' ? 'run' : 'kept';
  } catch {
    return 'lost';
  }
}

/** The record's text, or null when there is none. Rejects with the store's error text. */
export async function readSecret(key: string): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const value = await invoke('credential_read', { key });
  return typeof value === 'string' ? value : null;
}

export async function writeSecret(key: string, secret: string): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('credential_write', { key, secret });
}

export async function deleteSecret(key: string): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('credential_delete', { key });
}

/** Deletes every record of the program, also ones no page knows the key of any more. */
export async function clearSecrets(): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('credential_clear', {});
}

/**
 * A record key for an outside id (a playlist entry id): kept as it is when the store accepts
 * it, else written as the hexadecimal of its UTF-8 bytes, so two ids never share a record.
 * Null when even that does not fit.
 */
export function secretKeyFor(prefix: string, id: string): string | null {
  const plain = `${prefix}${id}`;
  // An id that itself looks like a coded one is coded too, so the two forms never meet.
  if (KEY.test(plain) && !/^x[0-9a-f]*$/.test(id)) return plain;
  let hex = '';
  for (const b of new TextEncoder().encode(id)) hex += b.toString(16).padStart(2, '0');
  const coded = `${prefix}x${hex}`;
  return KEY.test(coded) ? coded : null;
}
