/**
 * Page side of the warm-up jobs' staged answers. `readStaged` answers what the command
 * `warmup_read_staged` answers: the staged file's text, or a rejection with the same texts
 * ("NOT_FOUND:job", "NOT_FOUND:kind", "NOT_FOUND:step", "OTHER:..."). It takes the text in
 * parts of about 1 MiB through `warmup_read_staged_part`, so that a catalogue of a hundred
 * megabytes never travels as one message and the program's windows stay responsive while it
 * loads.
 */
import { invoke } from './bridge';

export type WarmupKind = 'live' | 'vod' | 'series';

interface Part {
  text: string;
  /** Whether this part reaches the end of the file. */
  done: boolean;
}

export async function readStaged(jobId: string, kind: WarmupKind, step: string): Promise<string> {
  return (await readStagedPieces(jobId, kind, step)).join('');
}

/** How many parts of a staged file are asked for at once once the first has come. */
export const PARTS_IN_FLIGHT = 4;

/**
 * The staged file's text in the pieces it came in, for a reader that takes them one by one:
 * joined, a text of hundreds of megabytes is copied in one go, which holds the page. The
 * native side cuts the file at fixed places, so the next parts are asked for while one is on
 * its way: asked one after the other, each waited for its turn in both processes and the
 * reading took twice as long. A small file (the first part says it is the last) takes one call.
 */
export async function readStagedPieces(jobId: string, kind: WarmupKind, step: string): Promise<string[]> {
  const ask = async (part: number): Promise<Part> => {
    const answer = (await invoke('warmup_read_staged_part', { jobId, kind, step, part })) as Part;
    // Only the last part may be empty: one before it would leave the text short.
    if (!answer.done && !answer.text) throw new Error('OTHER:staged read made no progress');
    return answer;
  };
  const first = await ask(0);
  const parts = [first.text];
  if (first.done) return parts;
  let next = 1;
  // The index just past the last part: the lowest that said it was done.
  let end = Infinity;
  let failed = false;
  const reader = async () => {
    while (!failed && next < end) {
      const i = next++;
      try {
        const part = await ask(i);
        parts[i] = part.text;
        if (part.done) end = Math.min(end, i + 1);
      } catch (e) {
        failed = true;
        throw e;
      }
    }
  };
  await Promise.all(Array.from({ length: PARTS_IN_FLIGHT }, reader));
  // Parts asked for past the end came back empty.
  parts.length = end;
  return parts;
}
