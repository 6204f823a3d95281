/**
 * The keyboard help dialog, opened with "?". It lists what the screens do with keys; it
 * binds no key itself except "?". Every text goes in as plain text.
 */
import { t } from '../i18n/index';
import { trapDialogFocus } from './dialogs';
import { makeFocusable } from './focus';
import { el } from '../base/index';

export const KEYBOARD_HELP_ID = 'nk-keyboard-help';

export interface HelpItem {
  keys: string[];
  /** Message key of the word between the keys; none means "+". */
  joiner?: string;
  desc: string;
}

export interface HelpSection {
  title: string;
  items: HelpItem[];
}

export const KEYBOARD_HELP: readonly HelpSection[] = [
  {
    title: 'keyboardHelp.section.global',
    items: [
      { keys: ['Ctrl', 'K'], desc: 'keyboardHelp.desc.openSearch' },
      { keys: ['?'], desc: 'keyboardHelp.desc.showHelp' },
      { keys: ['Esc'], desc: 'keyboardHelp.desc.closeDialogs' },
    ],
  },
  {
    title: 'keyboardHelp.section.livetvList',
    items: [
      { keys: ['0', '9'], joiner: 'keyboardHelp.joiner.to', desc: 'keyboardHelp.desc.jumpChannelNumber' },
      { keys: ['Enter'], desc: 'keyboardHelp.desc.commitNumber' },
      { keys: ['[', 'Ch-'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.previousChannel' },
      { keys: [']', 'Ch+'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.nextChannel' },
      { keys: ['\\'], desc: 'keyboardHelp.desc.lastChannel' },
      { keys: ['↑', '↓'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.moveRow' },
      { keys: ['PgUp', 'PgDn'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.movePage' },
      { keys: ['Home', 'End'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.firstLast' },
    ],
  },
  {
    title: 'keyboardHelp.section.player',
    items: [
      { keys: ['Space'], desc: 'keyboardHelp.desc.playPause' },
      { keys: ['M'], desc: 'keyboardHelp.desc.muteToggle' },
      { keys: ['F'], desc: 'keyboardHelp.desc.fullscreenToggle' },
      { keys: ['J'], desc: 'keyboardHelp.desc.seekBack' },
      { keys: ['L'], desc: 'keyboardHelp.desc.seekForward' },
      { keys: ['Z', 'X'], joiner: 'keyboardHelp.joiner.slash', desc: 'keyboardHelp.desc.subtitleDelay' },
    ],
  },
];

let dialog: HTMLDialogElement | undefined;
let untrap: (() => void) | undefined;
let returnFocus: Element | null = null;
let listening = false;

function fillContent(d: HTMLDialogElement): void {
  d.replaceChildren();
  const head = el('div', 'nk-keyboard-help__head');
  const title = el('h2', 'nk-keyboard-help__title', t('keyboardHelp.title'));
  title.id = `${KEYBOARD_HELP_ID}-title`;
  const close = el('button', 'btn nk-keyboard-help__close', t('common.close'));
  close.type = 'button';
  close.setAttribute('data-close', '');
  head.append(title, close);
  // The head stays put; the sections scroll below it, with the keys as well as the wheel.
  const body = el('div', 'nk-keyboard-help__body');
  d.append(head, body);

  for (const section of KEYBOARD_HELP) {
    body.append(el('h3', 'nk-keyboard-help__section', t(section.title)));
    const list = el('ul', 'nk-keyboard-help__list');
    for (const item of section.items) {
      const row = el('li', 'nk-keyboard-help__row');
      row.append(el('span', 'nk-keyboard-help__desc', t(item.desc)));
      const keys = el('span', 'nk-keyboard-help__keys');
      // A key combination ("Ctrl + K") reads as typed; keys joined by words ("0 to 9")
      // read in the page's direction.
      if (!item.joiner) keys.dir = 'ltr';
      item.keys.forEach((key, i) => {
        if (i > 0) keys.append(el('span', 'nk-keyboard-help__joiner', item.joiner ? t(item.joiner) : '+'));
        keys.append(el('kbd', 'nk-kbd', key));
      });
      row.append(keys);
      list.append(row);
    }
    body.append(list);
  }
}

const SCROLL_STEP_PX = 48;

/**
 * Up, Down, Page Up, Page Down, Home and End scroll the list while it can move that way;
 * at its ends the key goes on to the focus engine (Up from the top reaches the close button).
 */
function onDialogKeyDown(e: KeyboardEvent): void {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !dialog) return;
  const body = dialog.querySelector<HTMLElement>('.nk-keyboard-help__body');
  if (!body) return;
  const page = Math.max(SCROLL_STEP_PX, body.clientHeight - SCROLL_STEP_PX);
  const room = body.scrollHeight - body.clientHeight;
  const deltas: Record<string, number> = {
    ArrowDown: SCROLL_STEP_PX,
    ArrowUp: -SCROLL_STEP_PX,
    PageDown: page,
    PageUp: -page,
    End: room,
    Home: -room,
  };
  const delta = deltas[e.key];
  if (delta === undefined) return;
  const canMove = delta > 0 ? body.scrollTop < room - 0.5 : body.scrollTop > 0.5;
  if (!canMove) return;
  e.preventDefault();
  e.stopPropagation();
  body.scrollTop = Math.min(room, Math.max(0, body.scrollTop + delta));
}

function onDialogClick(e: MouseEvent): void {
  const target = e.target;
  if (!dialog) return;
  if (target === dialog || (target instanceof Element && target.closest('[data-close]'))) closeKeyboardHelp();
}

function onDialogClose(): void {
  const back = returnFocus;
  returnFocus = null;
  if (back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
}

function ensureDialog(): HTMLDialogElement {
  if (dialog && dialog.isConnected) return dialog;
  untrap?.();
  const d = document.createElement('dialog');
  d.id = KEYBOARD_HELP_ID;
  d.className = 'nk-keyboard-help';
  d.setAttribute('aria-labelledby', `${KEYBOARD_HELP_ID}-title`);
  d.addEventListener('click', onDialogClick);
  d.addEventListener('keydown', onDialogKeyDown);
  d.addEventListener('close', onDialogClose);
  document.body.appendChild(d);
  dialog = d;
  untrap = trapDialogFocus(d, { defaultElement: `#${KEYBOARD_HELP_ID} [data-close]` });
  return d;
}

export function isKeyboardHelpOpen(): boolean {
  return !!dialog && dialog.isConnected && dialog.hasAttribute('open');
}

export function openKeyboardHelp(): void {
  if (typeof document === 'undefined' || !document.body || isKeyboardHelpOpen()) return;
  returnFocus = document.activeElement;
  const d = ensureDialog();
  // Filled on each opening, so the texts follow the current language.
  fillContent(d);
  if (typeof d.showModal === 'function') {
    try {
      d.showModal();
    } catch {
      d.setAttribute('open', '');
    }
  } else {
    d.setAttribute('open', '');
  }
  requestAnimationFrame(() => {
    makeFocusable();
    const close = d.querySelector<HTMLElement>('[data-close]');
    close?.focus({ preventScroll: true });
  });
}

export function closeKeyboardHelp(): void {
  const d = dialog;
  if (!d || !d.hasAttribute('open')) return;
  if (typeof d.close === 'function' && d.open) {
    d.close();
  } else {
    d.removeAttribute('open');
    onDialogClose();
  }
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) {
    return true;
  }
  return target.isContentEditable || target.getAttribute('contenteditable') === 'true';
}

function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== '?' || e.ctrlKey || e.altKey || e.metaKey) return;
  if (isTypingTarget(e.target) || isKeyboardHelpOpen()) return;
  e.preventDefault();
  openKeyboardHelp();
}

/** Installs the "?" listener once per page. */
export function initKeyboardHelp(): void {
  if (typeof document === 'undefined' || listening) return;
  listening = true;
  document.addEventListener('keydown', onKeyDown);
}

/** For tests: a fresh page. */
export function resetKeyboardHelp(): void {
  document.removeEventListener('keydown', onKeyDown);
  listening = false;
  untrap?.();
  untrap = undefined;
  dialog?.remove();
  dialog = undefined;
  returnFocus = null;
}
