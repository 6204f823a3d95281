/**
 * The sort menus of the library and live TV pages: a button and a listbox panel over a
 * hidden select. The page scripts only ever talk to the select (its value and its
 * "change" event); this module keeps the visible parts in step with it.
 */

interface Parts {
  root: HTMLElement;
  select: HTMLSelectElement;
  button: HTMLButtonElement;
  value: HTMLElement;
  panel: HTMLElement;
}

const bound = new WeakSet<Element>();
const menus = new Set<Parts>();
let documentListeners = false;

function options(p: Parts): HTMLButtonElement[] {
  return Array.from(p.panel.querySelectorAll<HTMLButtonElement>('[role="option"]'));
}

function isOpen(p: Parts): boolean {
  return p.button.getAttribute('aria-expanded') === 'true';
}

function sync(p: Parts, current: string = p.select.value): void {
  let shown: HTMLButtonElement | null = null;
  for (const o of options(p)) {
    const selected = o.getAttribute('data-value') === current;
    o.setAttribute('aria-selected', selected ? 'true' : 'false');
    if (selected) shown = o;
  }
  const option = Array.from(p.select.options).find((o) => o.value === current) ?? p.select.selectedOptions[0] ?? null;
  p.value.textContent = (shown?.textContent ?? option?.textContent ?? '').trim();
  const key = (shown ?? option)?.getAttribute('data-i18n-key');
  // The shown value follows a language change only while it names its message.
  if (key) p.value.setAttribute('data-i18n', key);
  else p.value.removeAttribute('data-i18n');
}

function focusEngineRefresh(): void {
  const sn = (window as unknown as { SpatialNavigation?: { makeFocusable?: () => void } }).SpatialNavigation;
  try {
    sn?.makeFocusable?.();
  } catch {
    // Focus navigation picks the options up on its next scan.
  }
}

function close(p: Parts, returnFocus: boolean): void {
  if (!isOpen(p)) return;
  p.button.setAttribute('aria-expanded', 'false');
  p.panel.hidden = true;
  if (returnFocus) p.button.focus();
}

function open(p: Parts): void {
  if (isOpen(p)) return;
  for (const other of menus) if (other !== p) close(other, false);
  p.button.setAttribute('aria-expanded', 'true');
  p.panel.hidden = false;
  requestAnimationFrame(() => {
    const list = options(p);
    (list.find((o) => o.getAttribute('aria-selected') === 'true') ?? list[0])?.focus();
    focusEngineRefresh();
  });
}

function choose(p: Parts, value: string): void {
  if (value === p.select.value) {
    sync(p);
    return;
  }
  p.select.value = value;
  p.select.dispatchEvent(new Event('change', { bubbles: true }));
  sync(p);
}

/** Assignments from page code must move the visible value too. */
function wrapValue(p: Parts): void {
  const proto = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value');
  if (!proto?.get || !proto.set) return;
  const { get, set } = proto;
  Object.defineProperty(p.select, 'value', {
    configurable: true,
    get() {
      return get.call(this);
    },
    set(v: string) {
      set.call(this, v);
      sync(p);
    },
  });
}

function onPanelKey(p: Parts, e: KeyboardEvent): void {
  const list = options(p);
  const at = list.indexOf(document.activeElement as HTMLButtonElement);
  const focusAt = (i: number) => list[(i + list.length) % list.length]?.focus();
  switch (e.key) {
    case 'Escape':
    case 'ArrowLeft':
    case 'ArrowRight':
      close(p, true);
      break;
    case 'Tab':
      close(p, false);
      return; // the focus moves on as Tab says
    case 'ArrowDown':
      focusAt(at < 0 ? 0 : at + 1);
      break;
    case 'ArrowUp':
      focusAt(at < 0 ? list.length - 1 : at - 1);
      break;
    case 'Home':
      focusAt(0);
      break;
    case 'End':
      focusAt(list.length - 1);
      break;
    case 'Enter':
    case ' ':
      if (at >= 0) {
        choose(p, list[at].getAttribute('data-value') ?? '');
        close(p, true);
      }
      break;
    default:
      return;
  }
  e.preventDefault();
  e.stopPropagation();
}

function bindOne(root: HTMLElement): void {
  if (bound.has(root)) return;
  const select = root.querySelector<HTMLSelectElement>('[data-sort-menu-select]');
  const button = root.querySelector<HTMLButtonElement>('[data-sort-menu-button]');
  const value = root.querySelector<HTMLElement>('[data-sort-menu-value]');
  const panel = root.querySelector<HTMLElement>('[data-sort-menu-panel]');
  if (!select || !button || !value || !panel) return;
  bound.add(root);
  const p: Parts = { root, select, button, value, panel };
  menus.add(p);

  wrapValue(p);
  select.addEventListener('change', () => sync(p));
  button.addEventListener('click', () => (isOpen(p) ? close(p, true) : open(p)));
  button.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    open(p);
  });
  panel.addEventListener('click', (e) => {
    const option = (e.target as Element | null)?.closest?.('[role="option"]');
    if (!option || !panel.contains(option)) return;
    choose(p, option.getAttribute('data-value') ?? '');
    close(p, true);
  });
  panel.addEventListener('keydown', (e) => onPanelKey(p, e));
  sync(p);
}

function closeOthers(target: EventTarget | null): void {
  for (const p of menus) {
    if (!p.root.isConnected) {
      menus.delete(p);
      continue;
    }
    if (!(target instanceof Node) || !p.root.contains(target)) close(p, false);
  }
}

export function bindSortMenus(doc: Document = document): void {
  const bindAll = () => doc.querySelectorAll<HTMLElement>('[data-sort-menu]').forEach(bindOne);
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', bindAll, { once: true });
  else bindAll();
  if (documentListeners) return;
  documentListeners = true;
  doc.addEventListener('astro:page-load', bindAll);
  doc.addEventListener('mousedown', (e) => closeOthers(e.target), true);
  doc.addEventListener('focusin', (e) => closeOthers(e.target));
}
