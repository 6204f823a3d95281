/**
 * The detail pages' cast names as links to the person page. The cast list is written by the
 * hero filler as plain names; this turns each into a link, as text, whenever the list is
 * written again.
 */
import { personHref } from './person';

/** Replaces the names of a cast list by links to their person pages; links already there stay. */
export function linkCastNames(cast: HTMLElement): void {
  const names = Array.from(cast.children).filter((c) => c.tagName !== 'A');
  for (const node of names) {
    const name = (node.textContent ?? '').trim();
    if (!name) continue;
    const a = document.createElement('a');
    a.className = 'nk-detail__cast-link';
    a.href = personHref(name);
    a.dir = 'auto';
    a.textContent = name;
    node.replaceWith(a);
  }
}

/** Keeps a cast list linked as the page fills it; returns the function that stops. */
export function keepCastLinked(cast: HTMLElement | null): () => void {
  if (!cast) return () => {};
  linkCastNames(cast);
  const watcher = new MutationObserver(() => linkCastNames(cast));
  watcher.observe(cast, { childList: true });
  return () => watcher.disconnect();
}
