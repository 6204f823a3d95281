/**
 * The hub's first-run state: with no account entry yet, the hub shows its welcome card
 * (and the language picker in it) instead of rows that could only be empty.
 */
import { services as defaultServices, type ShellServices } from './layout-services';

export const FIRST_RUN_ATTR = 'data-first-run';

export async function refreshFirstRun(
  focusWelcome: boolean,
  doc: Document = document,
  svc: Pick<ShellServices, 'getEntries'> = defaultServices,
): Promise<void> {
  let entries: unknown[] = [];
  try {
    entries = await svc.getEntries();
  } catch {
    entries = [];
  }
  const root = doc.documentElement;
  if (entries.length === 0) {
    root.setAttribute(FIRST_RUN_ATTR, 'true');
    if (focusWelcome) doc.querySelector<HTMLElement>('#welcome a.btn-primary')?.focus({ preventScroll: true });
  } else root.removeAttribute(FIRST_RUN_ATTR);
}

let installed = false;

/** Runs on every router page load of the hub, and whenever the accounts change. */
export function installHubFirstRun(doc: Document = document, svc: Pick<ShellServices, 'getEntries'> = defaultServices): void {
  const onHub = () => {
    const path = doc.defaultView?.location.pathname ?? '/';
    return path === '/' || path === '/index.html';
  };
  const refresh = (focus: boolean) => {
    if (onHub()) void refreshFirstRun(focus, doc, svc);
  };
  refresh(true);
  if (installed) return;
  installed = true;
  doc.addEventListener('nk:entries-updated', () => refresh(false));
  doc.addEventListener('nk:active-changed', () => refresh(false));
  doc.addEventListener('astro:page-load', () => refresh(true));
}
