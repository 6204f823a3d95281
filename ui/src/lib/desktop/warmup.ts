/**
 * Page side of the warm-up jobs' staged answers. `readStaged` answers what the command
 * `warmup_read_staged` answers: the staged file's text, or a rejection with the same texts
 * ("NOT_FOUND:job", "NOT_FOUND:kind", "NOT_FOUND:step", "OTHER:..."). It takes the text in
 * pieces of about 1 MiB through `warmup_read_staged_piece`, so that a catalogue of a hundred
 * megabytes never travels as one message and the program's windows stay responsive while it
 * loads.
 */
import { invoke } from './bridge';

export type WarmupKind = 'live' | 'vod' | 'series';

interface Piece {
  text: string;
  /** Where the next piece starts, in bytes of the file. */
  next: number;
  done: boolean;
}

export async function readStaged(jobId: string, kind: WarmupKind, step: string): Promise<string> {
  return (await readStagedPieces(jobId, kind, step)).join('');
}

/**
 * The staged file's text in the pieces it came in, for a reader that takes them one by one:
 * joined, a text of hundreds of megabytes is copied in one go, which holds the page.
 */
export async function readStagedPieces(jobId: string, kind: WarmupKind, step: string): Promise<string[]> {
  const parts: string[] = [];
  let offset = 0;
  for (;;) {
    const piece = (await invoke('warmup_read_staged_piece', { jobId, kind, step, offset })) as Piece;
    parts.push(piece.text);
    if (piece.done) return parts;
    // A native side that stops moving would keep the page asking for ever.
    if (!(piece.next > offset)) throw new Error('OTHER:staged read made no progress');
    offset = piece.next;
  }
}
