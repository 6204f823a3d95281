/**
 * The hub's first-run state: with no account entry yet, the hub shows its welcome card
 * (and the language picker in it) instead of rows that could only be empty.
 */
import { shellServices as defaultServices, type ShellServices } from './services';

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

// ---------------------------------------------------------------- kids home

export const KIDS_EMPTY_ID = 'hub-kids-empty';
const CATALOGUE_KINDS = ['live', 'm3u', 'vod', 'series'] as const;

export interface KidsHomeServices {
  isKids(): boolean;
  activeEntryId(): Promise<string | null>;
  /** The cached rows of a kind as the active profile may see them; null when none are cached. */
  viewerRows(playlistId: string, kind: string): Promise<unknown[] | null>;
}

/** A kids catalogue is empty once something is loaded and the kids rules leave nothing of it. */
export function kidsCatalogueIsEmpty(lists: readonly (readonly unknown[] | null)[]): boolean {
  const loaded = lists.filter((l): l is readonly unknown[] => Array.isArray(l));
  return loaded.length > 0 && loaded.every((l) => l.length === 0);
}

const defaultKidsHome: KidsHomeServices = {
  isKids: () => {
    try {
      return document.documentElement.hasAttribute('data-kids-profile');
    } catch {
      return false;
    }
  },
  activeEntryId: async () => {
    const entry = await defaultServices.getActiveEntry();
    return entry?._id === undefined ? null : String(entry._id);
  },
  viewerRows: (playlistId, kind) => defaultServices.viewerRows(playlistId, kind),
};

/**
 * Without a category marked for kids the home page would be blank on a kids profile; it says
 * why instead.
 */
export async function refreshKidsHome(doc: Document = document, svc: KidsHomeServices = defaultKidsHome): Promise<void> {
  const box = doc.getElementById(KIDS_EMPTY_ID);
  let empty = false;
  if (box && svc.isKids()) {
    try {
      const id = await svc.activeEntryId();
      if (id) empty = kidsCatalogueIsEmpty(await Promise.all(CATALOGUE_KINDS.map((k) => svc.viewerRows(id, k))));
    } catch {
      empty = false;
    }
  }
  if (box) box.hidden = !empty;
  if (empty) doc.documentElement.setAttribute('data-kids-empty', '');
  else doc.documentElement.removeAttribute('data-kids-empty');
}

let kidsInstalled = false;

/** Runs on every router page load of the hub and whenever the catalogue changes. */
export function installKidsHome(doc: Document = document, svc: KidsHomeServices = defaultKidsHome): void {
  const refresh = () => void refreshKidsHome(doc, svc);
  refresh();
  if (kidsInstalled) return;
  kidsInstalled = true;
  for (const event of ['nk:catalog-warmed', 'nk:active-changed', 'astro:page-load']) doc.addEventListener(event, refresh);
}
