/**
 * Whether the page is on its way out. A navigation or reload stops every load the page has
 * running before the page itself goes: a stream's fetch then ends as a network failure
 * ("Load failed") while the page's scripts still run. Such a failure is not the stream's,
 * and starting the stream again through another loader would only be a second start on a
 * page that is leaving.
 *
 * The mark is the "beforeunload" event, which comes before the loads are stopped. A
 * navigation can still be called off after it; the mark lapses after LEAVING_WINDOW_MS, so a
 * page that stays treats its later failures as real ones.
 */
export const LEAVING_WINDOW_MS = 3_000;

let leftAt: number | null = null;
let watching = false;

export function watchPageLeaving(target: Pick<Window, 'addEventListener'> = window): void {
  if (watching) return;
  watching = true;
  target.addEventListener('beforeunload', () => (leftAt = Date.now()));
  target.addEventListener('pageshow', () => (leftAt = null));
}

export function pageLeaving(now = Date.now()): boolean {
  return leftAt !== null && now - leftAt < LEAVING_WINDOW_MS;
}

/** For tests: forget the mark and the listeners' installation. */
export function resetPageLeaving(): void {
  leftAt = null;
  watching = false;
}
