/**
 * Page side of the file system plugin: writing files directly inside the application's local
 * data folder (the only place granted; anything else is refused with "forbidden path: ...").
 * Large contents go in pieces, so no single message carries the whole file.
 */
import { invoke } from '../bridge';
import { bytesToBase64, toBytes } from './bytes';

export interface WriteFileOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
}

/** Contents up to this size go in one message, written through a temporary file. */
export const WHOLE_FILE_LIMIT = 4 * 1024 * 1024;
const PIECE = 1024 * 1024;

export async function writeFile(
  path: string,
  data: Uint8Array | ArrayBuffer | ArrayBufferView,
  options: WriteFileOptions = {},
): Promise<void> {
  const bytes = toBytes(data);
  if (bytes.length <= WHOLE_FILE_LIMIT) {
    await invoke('plugin:fs|write_file', { path, data: bytesToBase64(bytes), options });
    return;
  }
  const rid = (await invoke('plugin:fs|open', {
    path,
    options: {
      write: true,
      append: !!options.append,
      truncate: !options.append,
      create: options.create ?? true,
      createNew: !!options.createNew,
    },
  })) as number;
  try {
    for (let off = 0; off < bytes.length; off += PIECE) {
      await invoke('plugin:fs|write', { rid, data: bytesToBase64(bytes.subarray(off, off + PIECE)) });
    }
  } finally {
    await invoke('plugin:resources|close', { rid });
  }
}

export async function writeTextFile(path: string, text: string, options: WriteFileOptions = {}): Promise<void> {
  await writeFile(path, new TextEncoder().encode(text), options);
}
