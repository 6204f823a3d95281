/**
 * Long work on the page's thread in slices: a playlist of a million entries takes seconds to
 * read and turn into rows, and a page that does it in one go answers no key, paints no frame
 * and is taken for hung by the window. The work asks between small steps whether its slice
 * is used up, and if so gives the page a turn before it goes on.
 */

/** Where a slice's time and the page's turn come from (tests give their own). */
export interface Turns {
  now(): number;
  /** Resolves once the page had its turn: timers, input and a frame may run before. */
  pause(): Promise<void>;
}

export const PAGE_TURNS: Turns = {
  now: () => performance.now(),
  // A timer rather than a message: the page's own timers are queued behind it, where a
  // chain of messages could be run ahead of them.
  pause: () => new Promise<void>((resolve) => setTimeout(resolve, 0)),
};

/**
 * Work per slice: well inside the 50 ms past which a task counts as long, with room for a
 * collection of the garbage the slice left.
 */
export const SLICE_MS = 12;

export class Slicer {
  private start: number;

  constructor(
    private readonly turns: Turns = PAGE_TURNS,
    private readonly budgetMs = SLICE_MS,
  ) {
    this.start = turns.now();
  }

  /** Whether this slice has used its time. */
  get due(): boolean {
    return this.turns.now() - this.start >= this.budgetMs;
  }

  /** Gives the page its turn and starts the next slice. */
  async next(): Promise<void> {
    await this.turns.pause();
    this.start = this.turns.now();
  }
}
