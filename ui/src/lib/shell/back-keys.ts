/**
 * The back keys of a page that has a way back (a `data-history-back` link, as the detail
 * and person pages do): Escape and Backspace, Alt+Left, and a remote's Back key, which
 * arrives as "BrowserBack" (XF86Back on Linux, key code 166) or "GoBack". The key follows
 * the page's back link, so it goes where the link goes: one step back in the history when
 * there is one, else to the link's own page.
 *
 * Escape belongs first to whatever is open over the page: a dialog, a menu, a trap (the
 * profile panel), full screen. Escape and Backspace in a text field stay the field's.
 */
import { focusContainer, isTextEntryField } from './focus';

const REMOTE_BACK = new Set(['BrowserBack', 'GoBack']);

/** Surfaces that take Escape for themselves while they are shown. */
const OPEN_SURFACES = "dialog[open], [aria-modal='true'], [role='menu'], [role='listbox'], .shaka-overflow-menu, .shaka-settings-menu";

export type BackKey = 'escape' | 'backspace' | 'alt-left' | 'remote';

export function backKeyOf(e: KeyboardEvent): BackKey | null {
  if (REMOTE_BACK.has(e.key)) return 'remote';
  const shift = e.shiftKey || e.ctrlKey || e.metaKey;
  if (e.altKey) return !shift && e.key === 'ArrowLeft' ? 'alt-left' : null;
  if (shift) return null;
  if (e.key === 'Escape') return 'escape';
  if (e.key === 'Backspace') return 'backspace';
  return null;
}

function shown(el: Element): boolean {
  if (el.closest('[hidden], .shaka-hidden')) return false;
  return !(el instanceof HTMLElement) || el.getClientRects().length > 0 || el.matches('dialog[open]');
}

function somethingOpen(doc: Document): boolean {
  if (doc.fullscreenElement || focusContainer()) return true;
  return Array.from(doc.querySelectorAll(OPEN_SURFACES)).some(shown);
}

function isChoiceField(target: EventTarget | null): boolean {
  return target instanceof HTMLSelectElement || isTextEntryField(target);
}

/** The page's back link, when a back key pressed now should follow it. */
export function backLinkFor(e: KeyboardEvent, doc: Document = document): HTMLAnchorElement | null {
  if (e.defaultPrevented || e.isComposing) return null;
  const key = backKeyOf(e);
  if (!key) return null;
  const link = doc.querySelector<HTMLAnchorElement>('a[data-history-back]');
  if (!link) return null;
  if (key !== 'remote' && isChoiceField(e.target)) return null;
  if (somethingOpen(doc)) return null;
  return link;
}

let installed = false;

/**
 * Listens in the bubbling phase of the document, after the handlers of the elements and
 * surfaces (menus, the player's keys), which consume what is theirs.
 */
export function installBackKeys(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener('keydown', (e) => {
    const link = backLinkFor(e, doc);
    if (!link) return;
    // Backspace would otherwise do nothing, and Alt+Left nothing the page controls.
    e.preventDefault();
    link.click();
  });
}

