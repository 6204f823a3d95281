/**
 * The settings page's search box and section navigation. The search filters the findable
 * rows in any interface language (titles, chosen values and keywords first, help lines only
 * when nothing else matches); the navigation marks the section in view and jumps to one.
 * Everything is wired with the page run's abort signal and ends with it.
 */
import { LOCALE_EVENT, t } from '../../lib/i18n/index';
import { normalizeSearchText } from '../../lib/base/index';

const words = (text: string) => normalizeSearchText(text).split(/\s+/).filter(Boolean);

function isShown(el: Element): boolean {
  return !el.closest('.hidden, [hidden]');
}

function primaryText(item: HTMLElement): string {
  const parts = [item.querySelector('.settings-row__title')?.textContent ?? ''];
  for (const select of item.querySelectorAll('select')) parts.push(select.selectedOptions[0]?.textContent ?? '');
  for (const v of item.querySelectorAll('.settings-row__value')) parts.push(v.textContent ?? '');
  parts.push(item.getAttribute('data-search-keywords') ?? '');
  return normalizeSearchText(parts.join(' '));
}

/** Runs one search over the stack; answers how many rows matched. */
export function runSettingsSearch(stack: HTMLElement, query: string, opened: Set<HTMLDetailsElement>): number {
  const terms = words(query);
  if (terms.length > 0) stack.setAttribute('data-search-active', '');
  else stack.removeAttribute('data-search-active');
  for (const el of stack.querySelectorAll('[data-search]')) el.removeAttribute('data-search');
  const empty = stack.ownerDocument.getElementById('settings-search-empty');
  if (terms.length === 0) {
    for (const d of opened) d.open = false;
    opened.clear();
    if (empty) empty.hidden = true;
    return 0;
  }
  const candidates = [...stack.querySelectorAll<HTMLElement>('[data-settings-item]')].filter(isShown);
  const texts = candidates.map((item) => {
    const section = item.closest('.settings-group');
    const crumb = section?.querySelector('.settings-group__title')?.textContent?.trim() ?? '';
    item.querySelector('.settings-row__title')?.setAttribute('data-crumb', crumb);
    const secondary = normalizeSearchText(item.querySelector('.settings-row__help')?.textContent ?? '');
    return { item, section, primary: primaryText(item), secondary };
  });
  const all = (text: string) => terms.every((w) => text.includes(w));
  let hits = texts.filter((c) => all(c.primary));
  if (hits.length === 0) hits = texts.filter((c) => all(`${c.primary} ${c.secondary}`));
  const hitSet = new Set(hits.map((h) => h.item));
  const sections = new Set<Element>();
  for (const c of texts) {
    const match = hitSet.has(c.item);
    c.item.setAttribute('data-search', match ? 'match' : 'miss');
    if (!match) continue;
    if (c.section) sections.add(c.section);
    for (let d = c.item.parentElement?.closest('details'); d; d = d.parentElement?.closest('details')) {
      if (!d.open) {
        d.open = true;
        opened.add(d);
      }
    }
  }
  for (const s of stack.querySelectorAll('.settings-group')) s.setAttribute('data-search', sections.has(s) ? 'match' : 'miss');
  if (empty) {
    empty.hidden = sections.size > 0;
    const text = stack.ownerDocument.getElementById('settings-search-empty-text');
    if (text && sections.size === 0) text.textContent = t('settings.search.noMatchesFor', { query: query.trim() });
  }
  return hits.length;
}

const isTyping = (el: Element | null) =>
  !!el && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || (el as HTMLElement).isContentEditable);

export function initSettingsSearch(signal: AbortSignal): void {
  const input = document.getElementById('settings-search-input') as HTMLInputElement | null;
  const clear = document.getElementById('settings-search-clear');
  const stack = document.querySelector<HTMLElement>('.settings-stack');
  if (!input || !stack) return;
  const opened = new Set<HTMLDetailsElement>();
  const run = () => {
    if (clear) clear.hidden = input.value === '';
    runSettingsSearch(stack, input.value, opened);
  };
  const opts = { signal };
  input.addEventListener('input', run, opts);
  input.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape' && input.value !== '') {
        e.preventDefault();
        input.value = '';
        run();
      }
    },
    opts,
  );
  clear?.addEventListener(
    'click',
    () => {
      input.value = '';
      run();
      input.focus();
    },
    opts,
  );
  document.addEventListener(LOCALE_EVENT, () => input.value && run(), opts);
  stack.addEventListener('change', (e) => e.target !== input && input.value && run(), opts);
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || isTyping(document.activeElement)) return;
      e.preventDefault();
      input.focus();
      input.select();
    },
    opts,
  );
  run();
}

// ---------------------------------------------------------------- section navigation

const BOTTOM_SLACK_PX = 4;
const PROBE_AT = 0.22;
const JUMP_MS = 700;
/** How long the row a link opened the page on is kept in view while the cards above it settle. */
const HOLD_MS = 4000;

/** The section in view: the last one at the bottom, else the one whose top is nearest the probe line. */
export function currentSection(scroller: HTMLElement, sections: HTMLElement[]): HTMLElement | null {
  if (sections.length === 0) return null;
  if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - BOTTOM_SLACK_PX) return sections[sections.length - 1];
  const box = scroller.getBoundingClientRect();
  const probe = box.top + scroller.clientHeight * PROBE_AT;
  let best: HTMLElement | null = null;
  let bestDistance = Infinity;
  for (const s of sections) {
    const r = s.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.top >= box.bottom) break;
    if (r.bottom <= box.top) continue;
    const d = Math.abs(r.top - probe);
    if (d < bestDistance) {
      best = s;
      bestDistance = d;
    }
  }
  return best ?? sections[0];
}

export const RAIL_MOVE_MS = 460;
export const RAIL_EASING = 'cubic-bezier(0.16, 1, 0.3, 1)';

interface RailBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

const sameBox = (a: RailBox, b: RailBox) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const boxFrames = (b: RailBox) => ({ transform: `translate(${b.x}px, ${b.y}px)`, width: `${b.width}px`, height: `${b.height}px` });

function railMayMove(doc: Document): boolean {
  if (doc.documentElement.getAttribute('data-perf-mode') === 'on') return false;
  const view = doc.defaultView;
  return !(view?.matchMedia && view.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

/**
 * The plate behind the current section link. It follows aria-current wherever it is set
 * from, and keeps to its link when the navigation or a link changes size.
 */
export function installNavRail(nav: HTMLElement, links: HTMLElement[], signal: AbortSignal): (animate: boolean) => void {
  const doc = nav.ownerDocument;
  const rail = doc.createElement('span');
  rail.className = 'settings-nav-rail';
  rail.setAttribute('aria-hidden', 'true');
  nav.prepend(rail);
  let placed: RailBox | null = null;
  let running: Animation | null = null;

  const place = (animate: boolean) => {
    const link = links.find((l) => l.getAttribute('aria-current') === 'true');
    const r = link?.getBoundingClientRect();
    if (!link || !r || r.width === 0 || r.height === 0) {
      rail.style.opacity = '0';
      return;
    }
    const n = nav.getBoundingClientRect();
    const box = { x: r.left - n.left - nav.clientLeft, y: r.top - n.top - nav.clientTop, width: r.width, height: r.height };
    rail.style.opacity = '1';
    const from = placed;
    placed = box;
    if (from && sameBox(from, box)) return;
    running?.cancel();
    running = null;
    Object.assign(rail.style, boxFrames(box));
    if (animate && from && railMayMove(doc) && typeof rail.animate === 'function') {
      running = rail.animate([boxFrames(from), boxFrames(box)], { duration: RAIL_MOVE_MS, easing: RAIL_EASING, fill: 'forwards' });
    }
  };

  const currentMoved = new MutationObserver(() => place(true));
  for (const link of links) currentMoved.observe(link, { attributes: true, attributeFilter: ['aria-current'] });
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(() => place(false)) : null;
  resized?.observe(nav);
  for (const link of links) resized?.observe(link);
  signal.addEventListener('abort', () => {
    currentMoved.disconnect();
    resized?.disconnect();
    running?.cancel();
  });
  return place;
}

export function initSettingsNavigation(scroller: HTMLElement, signal: AbortSignal, later: (fn: () => void, ms: number) => void): void {
  const nav = document.querySelector<HTMLElement>('.settings-nav');
  const links = [...document.querySelectorAll<HTMLAnchorElement>('.settings-nav-link')];
  const sections = [...document.querySelectorAll<HTMLElement>('section.settings-group[id]')];
  if (!nav || links.length === 0) return;
  const placeRail = installNavRail(nav, links, signal);
  let jumping = false;
  let frame = 0;
  const mark = (id: string | undefined) => {
    for (const link of links) {
      if (link.getAttribute('href') === `#${id}`) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  };
  const spy = () => {
    frame = 0;
    if (!jumping) mark(currentSection(scroller, sections)?.id);
  };
  scroller.addEventListener(
    'scroll',
    () => {
      if (!frame) frame = requestAnimationFrame(spy);
    },
    { passive: true, signal },
  );
  signal.addEventListener('abort', () => frame && cancelAnimationFrame(frame));
  // A section, or a row inside one (the update badge links to the version row).
  const jump = (id: string, smooth: boolean) => {
    const target = document.getElementById(id);
    const section = target && sections.find((s) => s.contains(target));
    if (!target || !section) return false;
    if (section.id === 'settings-advanced') {
      const details = document.getElementById('settings-advanced-details') as HTMLDetailsElement | null;
      if (details) details.open = true;
    }
    jumping = true;
    mark(section.id);
    target.scrollIntoView({ block: target === section ? 'start' : 'center', behavior: smooth ? 'smooth' : 'auto' });
    later(() => (jumping = false), JUMP_MS);
    return true;
  };
  for (const link of links) {
    link.addEventListener(
      'click',
      (e) => {
        const id = (link.getAttribute('href') ?? '').slice(1);
        if (!document.getElementById(id)) return;
        e.preventDefault();
        try {
          history.replaceState(history.state, '', `#${id}`);
        } catch {
          // The address keeps its old hash.
        }
        jump(id, true);
      },
      { signal },
    );
  }
  // WebKit has no scroll anchoring: cards above the row grow as they hydrate and translate, and
  // push the row the page was opened on out of view. It is brought back on each change until
  // the user moves the page or the cards have had time to settle.
  const holdInView = (id: string) => {
    if (typeof ResizeObserver === 'undefined') return;
    const held = new AbortController();
    const release = () => held.abort();
    const settled = new ResizeObserver(() => {
      if (!held.signal.aborted) jump(id, false);
    });
    for (const s of sections) settled.observe(s);
    held.signal.addEventListener('abort', () => settled.disconnect());
    signal.addEventListener('abort', release, { signal: held.signal });
    for (const type of ['wheel', 'pointerdown', 'keydown', 'touchstart'])
      window.addEventListener(type, release, { capture: true, passive: true, signal: held.signal });
    later(release, HOLD_MS);
  };
  requestAnimationFrame(() => {
    const hash = decodeURIComponent(location.hash.slice(1));
    if (hash && jump(hash, false)) holdInView(hash);
    else spy();
    placeRail(false);
    nav.setAttribute('data-rail-ready', '');
  });
}
