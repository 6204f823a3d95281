/**
 * The tab lists of the detail pages: a tab shows its panel in place. A click, Enter or
 * Space selects the focused tab; the arrow keys move along the list (the other way round
 * in right-to-left pages) and select as they go; Home and End go to the ends. The keys
 * the list uses stop here, so the page's directional focus does not also move.
 */
const LIST = '[data-detail-tabs]';
const bound = new WeakSet<Element>();

function tabsOf(list: Element): HTMLElement[] {
  return Array.from(list.querySelectorAll<HTMLElement>('[role="tab"][data-tab]'));
}

export function selectTab(list: Element, tab: HTMLElement): void {
  const doc = list.ownerDocument;
  for (const t of tabsOf(list)) {
    const on = t === tab;
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
    if (on) t.setAttribute('data-active', 'true');
    else t.removeAttribute('data-active');
  }
  for (const panel of Array.from(doc.querySelectorAll<HTMLElement>('[data-detail-panel]'))) {
    panel.hidden = panel.dataset.detailPanel !== tab.dataset.tab;
  }
}

function isRtl(el: Element): boolean {
  return el.closest('[dir]')?.getAttribute('dir') === 'rtl';
}

function onKeyDown(list: Element, e: KeyboardEvent): void {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const tabs = tabsOf(list);
  const current = tabs.indexOf(e.target as HTMLElement);
  if (current < 0) return;
  const forward = isRtl(list) ? 'ArrowLeft' : 'ArrowRight';
  const back = isRtl(list) ? 'ArrowRight' : 'ArrowLeft';
  let next: number | undefined;
  if (e.key === forward) next = (current + 1) % tabs.length;
  else if (e.key === back) next = (current - 1 + tabs.length) % tabs.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = tabs.length - 1;
  else if (e.key === 'Enter' || e.key === ' ') next = current;
  if (next === undefined) return;
  e.preventDefault();
  e.stopPropagation();
  tabs[next]!.focus();
  selectTab(list, tabs[next]!);
}

/** Binds every tab list of the document once; runs again after each client-side swap. */
export function bindTabLists(doc: Document = document): void {
  for (const list of Array.from(doc.querySelectorAll(LIST))) {
    if (bound.has(list)) continue;
    bound.add(list);
    const tabs = tabsOf(list);
    const selected = tabs.find((t) => t.getAttribute('aria-selected') === 'true') ?? tabs[0];
    if (selected) for (const t of tabs) t.tabIndex = t === selected ? 0 : -1;
    list.addEventListener('keydown', (e) => onKeyDown(list, e as KeyboardEvent));
    list.addEventListener('click', (e) => {
      const tab = (e.target as Element | null)?.closest<HTMLElement>('[role="tab"][data-tab]');
      if (tab && list.contains(tab)) selectTab(list, tab);
    });
  }
}

export function installTabLists(doc: Document = document): void {
  bindTabLists(doc);
  doc.addEventListener('astro:page-load', () => bindTabLists(doc));
}
