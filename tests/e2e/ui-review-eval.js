// Reviews every route in one language: axe-core, English left on the page, icon buttons,
// toolbars, mirrored back arrows; then the keyboard help at the window's height, the
// language picker and the detail tabs by keys; at last the page of the run's picture.
// The run's settings come from the init script (window.__nkReview).
const cfg = window.__nkReview;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitFor = async (fn, ms = 5000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(25);
  }
};

const KEY_CODES = { ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Enter: 13, Escape: 27, ' ': 32, Tab: 9, Home: 36, End: 35 };
const press = (key, target = document.activeElement || document.body, init = {}) => {
  const doc = target.ownerDocument || document;
  const e = new doc.defaultView.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  Object.defineProperty(e, 'keyCode', { get: () => KEY_CODES[key] ?? key.toUpperCase().charCodeAt(0) });
  Object.defineProperty(e, 'which', { get: () => KEY_CODES[key] ?? key.toUpperCase().charCodeAt(0) });
  target.dispatchEvent(e);
  return e;
};

// Router pages are reached through the client router, as a click on a link does.
const visit = async (route) => {
  if (location.pathname === route) return true;
  const a = document.createElement('a');
  a.href = route;
  document.body.append(a);
  let loaded = false;
  document.addEventListener('astro:page-load', () => (loaded = true), { once: true });
  a.click();
  a.remove();
  await waitFor(() => loaded, 8000);
  await sleep(350);
  return location.pathname === route;
};

// Pages outside the router are loaded whole, in a frame the size of the window.
const inFrame = async (route) => {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:#000';
  const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
  frame.src = route;
  document.body.append(frame);
  await Promise.race([loaded, sleep(8000)]);
  await sleep(600);
  frame.contentWindow.eval(window.__nkAxeSource);
  return frame;
};

const visible = (el) => {
  const view = el.ownerDocument.defaultView;
  if (el.closest('[hidden], [aria-hidden="true"], template, noscript, dialog:not([open])')) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const s = view.getComputedStyle(el);
  return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0;
};

// What axe-core may find, by rule and node, each with its reason; any other critical or
// serious finding fails the run. A node is named by axe's selector for it, matched whole.
// `fg3` entries hold only while the node's text is the tertiary colour token at a ratio of at
// least 4.4: the token's value is fixed for the product, so only it may miss AA, by a hair.
// None is needed now: an entry reads
//   { rule: 'color-contrast', node: '.nk-toast__close', fg3: true, reason: 'the close button's colour is fixed' }
const ACCEPTED = [];

const tokenHex = (doc) => {
  const probe = doc.createElement('span');
  probe.style.color = 'var(--color-fg-3)';
  doc.body.append(probe);
  const rgb = doc.defaultView.getComputedStyle(probe).color.match(/[\d.]+/g).slice(0, 3).map(Number);
  probe.remove();
  return '#' + rgb.map((n) => Math.round(n).toString(16).padStart(2, '0')).join('');
};

const accepted = (rule, node, fg3) =>
  ACCEPTED.find((a) => {
    if (a.rule !== rule || a.node !== node.target.join(' ')) return false;
    if (!a.fg3) return true;
    const data = (node.any[0] || {}).data || {};
    return String(data.fgColor).toLowerCase() === fg3 && Number(data.contrastRatio) >= 4.4;
  });

const axeFindings = async (win) => {
  if (!cfg.axe) return { failed: [], accepted: [] };
  const doc = win.document;
  const fg3 = tokenHex(doc);
  const result = await win.axe.run(doc, { resultTypes: ['violations'] });
  const out = { failed: [], accepted: [] };
  for (const v of result.violations) {
    if (v.impact !== 'critical' && v.impact !== 'serious') continue;
    for (const node of v.nodes) {
      const finding = `${v.id} at ${node.target.join(' ')}`;
      const data = v.id === 'color-contrast' ? (node.any[0] || {}).data || {} : null;
      const detail = data ? ` (${data.fgColor} on ${data.bgColor}, ${data.contrastRatio})` : '';
      if (accepted(v.id, node, fg3)) out.accepted.push(finding);
      else out.failed.push(finding + detail);
    }
  }
  return out;
};

// Texts on screen that are still the English of a message the active language translates.
const englishLeft = (doc) => {
  if (cfg.lang === 'en') return [];
  const en = window.__nkCatalogues.en;
  const here = window.__nkCatalogues[cfg.lang];
  const english = new Map();
  for (const [key, text] of Object.entries(en)) {
    if (typeof text !== 'string' || !/\p{L}/u.test(text) || here[key] === text) continue;
    english.set(text.trim(), key);
  }
  const found = [];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.data.trim();
    if (!text || !english.has(text) || !n.parentElement || !visible(n.parentElement)) continue;
    found.push(`"${text}" (${english.get(text)})`);
  }
  for (const el of doc.querySelectorAll('[placeholder], [aria-label], [title]')) {
    for (const attr of ['placeholder', 'aria-label', 'title']) {
      const text = (el.getAttribute(attr) || '').trim();
      if (english.has(text) && visible(el)) found.push(`${attr} "${text}" (${english.get(text)})`);
    }
  }
  return found;
};

const iconProblems = (doc) => {
  const out = [];
  for (const el of doc.querySelectorAll('.btn-icon')) {
    if (!visible(el)) continue;
    const svg = el.matches('svg') ? el : el.querySelector('svg');
    const w = svg ? svg.getBoundingClientRect().width : 0;
    if (!(w > 0)) out.push(`${el.id || el.className.baseVal || el.className}: icon ${w}px wide`);
  }
  for (const bar of doc.querySelectorAll('.nk-toolbar')) {
    const controls = [...bar.children].filter((c) => c.matches('.btn, .nk-sort') && visible(c));
    const heights = new Set(controls.map((c) => Math.round(c.getBoundingClientRect().height)));
    const tops = new Set(controls.map((c) => Math.round(c.getBoundingClientRect().top)));
    if (heights.size > 1) out.push(`toolbar heights ${[...heights].join('/')}`);
    if (tops.size > 1) out.push(`toolbar tops ${[...tops].join('/')}`);
  }
  return out;
};

const mirroredBackArrows = (doc) => {
  const out = [];
  for (const back of doc.querySelectorAll('a[data-history-back], .nk-back')) {
    if (!visible(back)) continue;
    const svg = back.querySelector('svg');
    const m = svg ? new DOMMatrixReadOnly(doc.defaultView.getComputedStyle(svg).transform === 'none' ? undefined : doc.defaultView.getComputedStyle(svg).transform) : null;
    const scale = svg ? doc.defaultView.getComputedStyle(svg).scale : '';
    const mirrored = !!svg && (scale.startsWith('-1') || (m && m.a < 0));
    out.push({ id: back.id || back.getAttribute('href'), mirrored });
  }
  return out;
};

// Placeholders that the field cuts off, measured in the field's own font.
const cutPlaceholders = (doc) => {
  const out = [];
  const ctx = doc.createElement('canvas').getContext('2d');
  for (const input of doc.querySelectorAll('input.field-input[placeholder]')) {
    if (!visible(input)) continue;
    const s = doc.defaultView.getComputedStyle(input);
    ctx.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    if (ctx.measureText(input.placeholder).width > room) out.push(`${input.id || input.name}: "${input.placeholder}"`);
  }
  return out;
};

// How the language picker looks where a page has one.
const pickerLook = (doc) =>
  [...doc.querySelectorAll('.nk-locale > select')].filter(visible).map((el) => {
    const s = doc.defaultView.getComputedStyle(el);
    return [Math.round(el.getBoundingClientRect().height), Math.round(el.getBoundingClientRect().width), s.borderTopWidth, s.borderTopColor, s.backgroundColor, s.borderRadius, s.fontSize].join(' ');
  });

// A page is judged once its islands have hydrated: before that a loaded machine
// shows the server's markup without what the components add.
// The hub also waits for its first-run state, which comes from the account entries
// (read from the store, so later than the first paint).
const hydrated = (win) =>
  waitFor(() => {
    const doc = win.document;
    if (doc.querySelector('astro-island[ssr]')) return false;
    return win.location.pathname !== '/' || doc.documentElement.hasAttribute('data-first-run');
  }, 8000);

const review = async (route, win) => ({
  route,
  hydrated: (await hydrated(win)) !== null,
  axe: await axeFindings(win),
  english: englishLeft(win.document),
  icons: iconProblems(win.document),
  backs: mirroredBackArrows(win.document),
  placeholders: cutPlaceholders(win.document),
  pickers: pickerLook(win.document),
});

const ROUTER_ROUTES = [
  '/', '/epg', '/library', '/library/series', '/movies/detail', '/series/detail', '/person', '/search', '/explore',
  '/favorites', '/watchlist', '/recently-added', '/top-rated', '/collection', '/mood', '/my', '/downloads',
  '/notifications', '/requests', '/reels', '/settings',
];
const FULL_ROUTES = ['/livetv', '/login', '/docs'];

await waitFor(() => document.documentElement.lang === cfg.lang && window.axe, 8000);
const pages = [];
const result = { lang: document.documentElement.lang, dir: document.documentElement.dir, pages, checks: {} };

if (cfg.review) {
  // A record of the page log with its caller, for the shell to find in the log file; once
  // the page has settled, so that its error logging is in place on a loaded machine.
  await hydrated(window);
  setTimeout(() => {
    throw new Error('ui review probe');
  }, 0);
  for (const route of ROUTER_ROUTES) {
    if (!(await visit(route))) {
      pages.push({ route, error: `not reached (at ${location.pathname})` });
      continue;
    }
    pages.push(await review(route, window));
  }
  for (const route of FULL_ROUTES) {
    const frame = await inFrame(route);
    const entry = await review(route, frame.contentWindow);
    if (route === '/login') entry.focused = frame.contentDocument.activeElement?.id ?? null;
    pages.push(entry);
    frame.remove();
  }

  // Keyboard help: opened with "?", its last row reached with the arrow keys alone.
  await visit('/settings');
  document.activeElement?.blur();
  press('?', document.body);
  const help = await waitFor(() => document.querySelector('#nk-keyboard-help[open]'));
  await sleep(200);
  const rows = help ? [...help.querySelectorAll('.nk-keyboard-help__row')] : [];
  const last = rows[rows.length - 1];
  const inView = () => {
    const box = help.getBoundingClientRect();
    const r = last.getBoundingClientRect();
    return r.bottom <= Math.min(box.bottom, innerHeight) + 0.5 && r.top >= box.top - 0.5;
  };
  const before = help && last ? inView() : null;
  let presses = 0;
  while (help && last && !inView() && presses < 60) {
    press('ArrowDown');
    presses++;
    await sleep(30);
  }
  result.checks.help = {
    opened: !!help,
    fits: help ? help.getBoundingClientRect().height <= innerHeight : false,
    windowHeight: innerHeight,
    lastVisibleAtOpen: before,
    lastReached: help && last ? inView() : false,
    presses,
    focusInside: help ? help.contains(document.activeElement) : false,
    digitsDir: help ? getComputedStyle(help.querySelectorAll('.nk-keyboard-help__list')[1].querySelector('.nk-keyboard-help__keys')).direction : null,
  };
  press('Escape', document.activeElement);
  help?.close?.();
  await sleep(100);

  // Language picker: open, move, choose and close with the keys alone.
  const picker = document.querySelector('#settings-language');
  const pickerBox = picker?.closest('.nk-locale');
  picker?.focus();
  const steps = {};
  if (picker) {
    press('Enter', picker);
    await sleep(60);
    const list = pickerBox.querySelector('[role="listbox"]');
    steps.opened = !!list && !list.hidden;
    // Every choice of the open list lies inside each box that clips it, up to the card it
    // opens in (scrolling would not tell: a clipping box scrolls its content into view).
    const clippers = [];
    for (let box = list?.parentElement; box && box !== document.body; box = box.parentElement) {
      const o = getComputedStyle(box);
      if (/hidden|clip/.test(o.overflowX + o.overflowY)) clippers.push(box.getBoundingClientRect());
      if (box.matches('.settings-surface')) break;
    }
    steps.uncut = !!list && [...list.querySelectorAll('[role="option"]')].every((opt) => {
      const r = opt.getBoundingClientRect();
      return clippers.every((c) => r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5 && r.left >= c.left - 0.5 && r.right <= c.right + 0.5);
    });
    const start = document.activeElement;
    press('ArrowUp');
    await sleep(40);
    steps.moved = document.activeElement !== start && pickerBox.contains(document.activeElement);
    press('ArrowDown');
    await sleep(40);
    steps.stayed = pickerBox.contains(document.activeElement);
    press('Escape');
    await sleep(40);
    steps.closedByEscape = !pickerBox.querySelector('[role="listbox"]:not([hidden])') && document.activeElement === picker;
    steps.sameLanguage = document.documentElement.lang === cfg.lang;
  }
  result.checks.picker = steps;

  // The settings switches and the search field wear the shared look, not the engine's own.
  const switches = [...document.querySelectorAll('.settings-stack input[role="switch"]')].filter(visible);
  const search = document.querySelector('#settings-search-input');
  result.checks.controls = {
    switches: switches.length,
    bareSwitches: switches.filter((el) => getComputedStyle(el).appearance !== 'none' || Math.round(el.getBoundingClientRect().width) < 40).map((el) => el.id),
    searchHeight: search ? Math.round(search.getBoundingClientRect().height) : 0,
    searchRadius: search ? getComputedStyle(search).borderTopLeftRadius : '',
  };

  // Detail tabs: the arrows and Enter switch panels as a tab list does.
  await visit('/series/detail');
  const tabs = [...document.querySelectorAll('[data-detail-tabs] [role="tab"]')];
  const shown = () => [...document.querySelectorAll('[data-detail-panel]')].filter((p) => !p.hidden).map((p) => p.dataset.detailPanel);
  const tabSteps = { initial: shown() };
  tabs[0]?.focus();
  press(cfg.lang === 'ar' ? 'ArrowLeft' : 'ArrowRight', tabs[0]);
  await sleep(40);
  tabSteps.afterArrow = shown();
  tabSteps.focusedTab = document.activeElement?.dataset?.tab ?? null;
  tabs[2]?.focus();
  press('Enter', tabs[2]);
  await sleep(40);
  tabSteps.afterEnter = shown();
  tabSteps.selected = tabs.map((t) => t.getAttribute('aria-selected')).join(',');
  result.checks.tabs = tabSteps;

  // The pink call to action shows its focus ring apart from its fill.
  await visit('/');
  const cta = document.querySelector('#welcome a.btn-primary');
  press('Tab', document.body);
  cta?.focus();
  const cs = cta ? getComputedStyle(cta) : null;
  result.checks.cta = cs ? { outline: cs.outlineStyle, offset: cs.outlineOffset, shadow: cs.boxShadow } : null;
  cta?.blur();
}

await visit(cfg.shot);
document.activeElement?.blur?.();
await sleep(600);
result.shotAt = location.pathname;
return result;
