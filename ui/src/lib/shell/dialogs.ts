/**
 * Modal surfaces and the focus navigation: dialogs and popovers become sections of the
 * spatial-navigation engine while they are open, and switch the page's "main" section off
 * so that arrow keys cannot wander behind them. The shared confirm dialog lives here too.
 */
import { t } from '../i18n/index';

interface SectionConfig {
  selector: string;
  restrict?: string;
  enterTo?: string;
  defaultElement?: string;
}

/** The part of js-spatial-navigation's global object that sections need. */
interface FocusEngine {
  add(id: string, config: SectionConfig): unknown;
  remove(id: string): unknown;
  enable(id: string): unknown;
  disable(id: string): unknown;
  makeFocusable(id?: string): unknown;
}

function engine(): FocusEngine | undefined {
  const sn = (globalThis as { SpatialNavigation?: Partial<FocusEngine> }).SpatialNavigation;
  return sn && typeof sn.add === 'function' ? (sn as FocusEngine) : undefined;
}

function guarded(fn: () => unknown): void {
  try {
    fn();
  } catch {
    // The focus engine is an aid: dialogs keep working without it.
  }
}

let openSections = 0;
const registered = new Set<string>();

function registerSection(id: string, selector: string, defaultElement?: string): boolean {
  if (registered.has(id)) return false;
  const sn = engine();
  if (!sn) return false;
  try {
    sn.add(id, {
      selector,
      restrict: 'self-only',
      enterTo: 'default-element',
      defaultElement: defaultElement ?? selector,
    });
  } catch {
    return false;
  }
  registered.add(id);
  if (openSections === 0) guarded(() => sn.disable('main'));
  openSections += 1;
  guarded(() => sn.makeFocusable());
  return true;
}

function unregisterSection(id: string): void {
  if (!registered.delete(id)) return;
  const sn = engine();
  if (sn) guarded(() => sn.remove(id));
  openSections = Math.max(0, openSections - 1);
  if (openSections === 0 && sn) guarded(() => sn.enable('main'));
}

/** How many modal sections are open now (for the page shell and tests). */
export function openFocusSectionCount(): number {
  return openSections;
}

if (typeof document !== 'undefined') {
  // A page swap takes every open dialog away with the old page; their sections must not
  // keep the new page's "main" switched off, nor be counted against its own dialogs.
  document.addEventListener('astro:before-swap', () => {
    const sn = engine();
    for (const id of registered) if (sn) guarded(() => sn.remove(id));
    registered.clear();
    if (openSections !== 0) {
      openSections = 0;
      if (sn) guarded(() => sn.enable('main'));
    }
  });
}

const FOCUSABLE = [
  'button',
  'a',
  "[role='tab']",
  "[tabindex]:not([tabindex='-1'])",
  'input',
  'select',
  'textarea',
  'summary',
];

function cssId(id: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(id) : id;
}

export interface TrapOptions {
  id?: string;
  selector?: string;
  defaultElement?: string;
}

function focusFirst(dialog: HTMLElement, selector: string, defaultElement?: string): void {
  const active = document.activeElement;
  if (active && dialog.contains(active)) return;
  let target: Element | null = null;
  try {
    if (defaultElement) target = document.querySelector(defaultElement);
    target ??= document.querySelector(selector);
  } catch {
    target = null;
  }
  if (target instanceof HTMLElement) target.focus();
}

export function trapDialogFocus(dialog: HTMLElement, options: TrapOptions = {}): (() => void) | undefined {
  if (!dialog || !dialog.id) return undefined;
  const sectionId = options.id ?? `${dialog.id}-section`;
  const selector = options.selector ?? FOCUSABLE.map((s) => `#${cssId(dialog.id)} ${s}`).join(', ');

  const onOpen = () => {
    registerSection(sectionId, selector, options.defaultElement);
    focusFirst(dialog, selector, options.defaultElement);
  };
  const sync = () => {
    if (dialog.hasAttribute('open')) {
      if (!registered.has(sectionId)) onOpen();
    } else {
      unregisterSection(sectionId);
    }
  };
  const onClose = () => unregisterSection(sectionId);

  const observer = new MutationObserver(sync);
  observer.observe(dialog, { attributes: true, attributeFilter: ['open'] });
  dialog.addEventListener('close', onClose);
  if (dialog.hasAttribute('open')) onOpen();

  let torn = false;
  return () => {
    if (torn) return;
    torn = true;
    observer.disconnect();
    dialog.removeEventListener('close', onClose);
    unregisterSection(sectionId);
  };
}

/** Names used by the player and catalogue screens. */
export const registerDialogFocus = trapDialogFocus;

export interface FocusSectionOptions {
  id: string;
  selector: string;
  defaultElement?: string;
}

export interface FocusSection {
  open(): void;
  close(): void;
  teardown(): void;
}

export function createFocusSection({ id, selector, defaultElement }: FocusSectionOptions): FocusSection {
  return {
    open: () => void registerSection(id, selector, defaultElement),
    close: () => unregisterSection(id),
    teardown: () => unregisterSection(id),
  };
}

export function menuFocusSection(id: string, selector: string, defaultElement?: string): FocusSection {
  return createFocusSection({ id, selector, defaultElement });
}

// ---------------------------------------------------------------- confirm dialog

export interface ConfirmLink {
  label: string;
  onClick: () => void;
}

export interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  link?: ConfirmLink;
}

const CONFIRM_ID = 'nk-confirm-dialog';

interface ConfirmParts {
  dialog: HTMLDialogElement;
  title: HTMLElement;
  body: HTMLElement;
  link: HTMLButtonElement;
  cancel: HTMLButtonElement;
  confirm: HTMLButtonElement;
}

let parts: ConfirmParts | undefined;
let pending: ((answer: boolean) => void) | undefined;
let currentLink: ConfirmLink | undefined;

function settle(answer: boolean): void {
  const resolve = pending;
  pending = undefined;
  resolve?.(answer);
}

function closeDialog(dialog: HTMLDialogElement): void {
  if (typeof dialog.close === 'function') {
    dialog.close();
  } else {
    dialog.removeAttribute('open');
    settle(false);
  }
}

function buildConfirm(): ConfirmParts {
  const dialog = document.createElement('dialog');
  dialog.id = CONFIRM_ID;
  dialog.className = 'nk-confirm';
  dialog.setAttribute('aria-labelledby', `${CONFIRM_ID}-title`);

  const title = document.createElement('h2');
  title.id = `${CONFIRM_ID}-title`;
  title.className = 'nk-confirm__title';
  title.dir = 'auto';
  title.dataset.role = 'title';

  const body = document.createElement('p');
  body.className = 'nk-confirm__body';
  body.dir = 'auto';
  body.dataset.role = 'body';

  const mk = (role: string, className: string) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.dataset.role = role;
    return b;
  };
  const link = mk('link', 'nk-confirm__link');
  link.hidden = true;
  const cancel = mk('cancel', 'btn btn-secondary nk-confirm__cancel');
  const confirm = mk('confirm', 'btn btn-primary nk-confirm__confirm');

  const actions = document.createElement('div');
  actions.className = 'nk-confirm__actions';
  actions.append(cancel, confirm);
  dialog.append(title, body, link, actions);

  confirm.addEventListener('click', () => {
    settle(true);
    closeDialog(dialog);
  });
  cancel.addEventListener('click', () => closeDialog(dialog));
  link.addEventListener('click', () => {
    const l = currentLink;
    closeDialog(dialog);
    l?.onClick();
  });
  // A click on the dialog element itself is a click on its backdrop.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) closeDialog(dialog);
  });
  // The close event arrives a task later; by then a caller that got its answer may have
  // opened the dialog again for a new question, which this stale event must not answer.
  dialog.addEventListener('close', () => {
    if (!dialog.open) settle(false);
  });

  document.body.appendChild(dialog);
  trapDialogFocus(dialog, { defaultElement: `#${CONFIRM_ID} [data-role='cancel']` });
  return { dialog, title, body, link, cancel, confirm };
}

export function confirmDialog(options: ConfirmOptions = {}): Promise<boolean> {
  if (typeof document === 'undefined' || !document.body) return Promise.resolve(false);
  try {
    settle(false);
    parts ??= buildConfirm();
    const p = parts;
    if (!p.dialog.isConnected) {
      p.dialog.removeAttribute('open');
      document.body.appendChild(p.dialog);
    }
    p.title.textContent = options.title ?? t('common.confirmTitle');
    p.body.textContent = options.message ?? '';
    p.confirm.textContent = options.confirmLabel ?? t('common.confirm');
    p.cancel.textContent = options.cancelLabel ?? t('common.cancel');
    p.confirm.classList.toggle('btn-danger', !!options.destructive);
    p.confirm.classList.toggle('btn-primary', !options.destructive);
    p.confirm.classList.toggle('nk-confirm__confirm--danger', !!options.destructive);
    currentLink = options.link && options.link.label ? options.link : undefined;
    p.link.hidden = !currentLink;
    p.link.textContent = currentLink?.label ?? '';

    const answer = new Promise<boolean>((resolve) => {
      pending = resolve;
    });
    if (!p.dialog.open) {
      if (typeof p.dialog.showModal === 'function') p.dialog.showModal();
      else p.dialog.setAttribute('open', '');
    }
    return answer;
  } catch {
    // A dialog that cannot be shown answers "no": it never rejects.
    settle(false);
    return Promise.resolve(false);
  }
}
