/**
 * The page the window loaded again after its process ended: the desktop shell ends a page that
 * stopped answering (the media stack can block its main thread for good) and loads the same
 * address again, with what the backend held for the old page (a transcoder's ffmpeg, a remux)
 * already ended. It marks such a load with `window.__NK_PAGE_RESTART__` ({reason}); the page then
 * tells the user in one line, and the live TV screen tunes the channel it was playing.
 */

export interface PageRestart {
  /** "hung", "crashed", "memory" or "ended". */
  reason: string;
}

/** Why this page was loaded again after its process ended; null on an ordinary load. */
export function pageRestart(win: Window = window): PageRestart | null {
  const mark = (win as unknown as { __NK_PAGE_RESTART__?: unknown }).__NK_PAGE_RESTART__;
  if (!mark || typeof mark !== 'object') return null;
  const reason = (mark as { reason?: unknown }).reason;
  return { reason: typeof reason === 'string' ? reason : 'ended' };
}

export interface RestartNoticeDeps {
  /** Resolves once the page's language is loaded. */
  ready: () => Promise<unknown>;
  text: () => string;
  show: (text: string) => void;
  log: (message: string) => void;
}

/** On a page loaded again after its process ended: the one line that says so. */
export async function noticePageRestart(deps: RestartNoticeDeps, win: Window = window): Promise<boolean> {
  const restart = pageRestart(win);
  if (!restart) return false;
  deps.log(`[nk:page-restart] the page was loaded again after its process ended (${restart.reason})`);
  try {
    await deps.ready();
  } catch {
    // The English text then.
  }
  deps.show(deps.text());
  return true;
}
