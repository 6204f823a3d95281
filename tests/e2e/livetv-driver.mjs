// The live TV screen as a user meets it, in the real program: sign in with the access code,
// follow a link to a channel and see it play without a key or click, type a channel number
// and see it play, "]" to the next channel, a channel whose AC-3 audio the webview refuses
// played through the local transcoder, a stalling stream re-tuned by itself, a dead one ending on the failure panel, a channel named
// like markup shown as text, the filter chips and their empty texts, and the list on the first
// screen of a 1024x640 window. Prints one JSON line of what it saw; livetv.sh judges it.
import fs from 'node:fs';
import { clockPast, inspected, playLiveAsTs, pointerPress, signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, streamsFile, initFile, artifacts] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(streamsFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const good = `http://127.0.0.1:${streams.port}/live/ac3.ts`;
const MARKUP_NAME = '<img src=x onerror="window.__nkXss=1">';

// The channels this test uses, by their place in the provider's list.
const NORMAL = 2;
const NEXT = 3;
const AC3 = 5;
const STALL = 7;
const DEAD = 9;
const MARKUP = 1;
const ch = {};
for (const i of [NORMAL, NEXT, AC3]) ch[i] = await control('live', { index: i, url: good });
ch[STALL] = await control('live', { index: STALL, url: `http://127.0.0.1:${streams.port}/stall=300000/live/ac3.ts` });
ch[DEAD] = await control('live', { index: DEAD, url: `http://127.0.0.1:${streams.port}/no-such-stream.ts` });
ch[MARKUP] = await control('live', { index: MARKUP, name: MARKUP_NAME, url: good });

// What the screen is doing: the tune context, the player's view of the media.
const STATE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const v = document.querySelector('#player-wrap video');
  const panel = document.querySelector('[data-playback-failure]');
  return {
    rows: document.querySelectorAll('#viewport .nk-channel-row[data-id]').length,
    all: live ? live.channelCount() : 0,
    ctx: tune ? { id: tune.channel, seq: tune.seq, started: tune.started, proxied: tune.proxied, src: tune.src, phase: tune.phase } : null,
    t: v ? v.currentTime : null,
    codec: live ? live.codec() : null,
    panel: panel ? { reason: panel.querySelector('[data-failure-reason]')?.getAttribute('data-failure-reason'), channel: panel.querySelector('.nk-failure__channel')?.textContent, buttons: Array.from(panel.querySelectorAll('button'), (b) => b.getAttribute('data-action')) } : null,
    focused: document.activeElement && document.activeElement.closest('.nk-channel-row') ? Number(document.activeElement.closest('.nk-channel-row').getAttribute('data-id')) : null,
  };`;

const wd = new WebDriver(Number(wdPort));
const out = { channels: ch };
const state = () => wd.run(STATE);
// What a page that never set itself up shows of why: whether it got through loading, whether
// the backend still answers it (its logs go the same way), and its module scripts that failed
// or never ended (the test's init script notes their load and error events).
const PAGE_DIAGNOSIS = `
  const bridge = window.__NK_BRIDGE__;
  let backend = bridge ? 'no answer within 3 s' : 'no bridge';
  if (bridge) {
    backend = await Promise.race([
      bridge.invoke('plugin:app|version').then(() => 'answers', (e) => 'refuses: ' + String(e && e.message || e)),
      new Promise((r) => setTimeout(() => r(backend), 3000)),
    ]);
  }
  const seen = window.__nkScriptLoads || { loaded: [], failed: [] };
  const modules = Array.from(document.querySelectorAll('script[type="module"][src]'), (el) => el.src);
  return {
    readyState: document.readyState,
    backend,
    modules: modules.length,
    failed: seen.failed,
    neitherLoadedNorFailed: modules.filter((src) => !seen.loaded.includes(src) && !seen.failed.includes(src)),
    sinceLoad: Math.round(performance.now()),
  };`;
async function keys(text) {
  const actions = [];
  for (const k of text) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}
// A real pointer press on the element css names, at its centre (button 0 left, 2 right).
const pointerAt = (css, button = 0) => pointerPress(wd, css, button);
// What stands at the centre of the element css names: the element itself (or inside it), or what covers it.
const TOP_AT = `
  const e = document.querySelector(args[0]);
  if (!e) return 'missing';
  const r = e.getBoundingClientRect();
  const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return top && (top === e || e.contains(top)) ? 'itself' : top ? top.tagName.toLowerCase() + '.' + String(top.className) : 'nothing';`;
const panelAgain = (seq) =>
  wd.until('the failure panel again', async () => {
    const s = await state();
    return s.ctx && s.ctx.seq > seq && s.panel ? s : null;
  }, 60_000);

// Playing: the channel's context started and the media clock moves.
async function playing(what, id, extra = () => true, ms = 40_000) {
  const first = await wd.until(`${what} to start`, async () => {
    const s = await state();
    return s.ctx && s.ctx.id === id && s.ctx.started && extra(s) ? s : null;
  }, ms);
  const later = await clockPast(state, first);
  return { ...later, advanced: later.t > first.t, sameStart: later.ctx && later.ctx.seq === first.ctx.seq };
}

// Follows a link to the channel and reloads the page in the moment between the link leaving
// the address and the channel playing; tried again when the channel was quicker.
async function linkSurvivesReload(id) {
  for (let attempt = 1; attempt <= 5; attempt++) {
    await wd.navigate(`app://localhost/livetv?channel=${id}`);
    const when = await wd.run(`
      const end = Date.now() + 20000;
      while (Date.now() < end) {
        const live = ${inspected('livetv')};
        const tune = live && live.tune();
        if (!location.search.includes('channel=') && tune && tune.channel === args[0]) {
          if (tune.started) return 'late';
          setTimeout(() => location.reload(), 0);
          return 'reloaded';
        }
        await new Promise((r) => setTimeout(r, 5));
      }
      return 'never taken';`, id);
    if (when === 'never taken') throw new Error('the link never left the address');
    if (when === 'reloaded') {
      await wd.until('the page after the reload', async () => ((await state()).all > 0 ? true : null), 60_000);
      const s = await playing('the linked channel after a reload', id);
      return { ...s, attempt, address: await wd.run(`return location.pathname + location.search;`) };
    }
  }
  throw new Error('the linked channel started before every reload');
}

try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  await signInWithCode(wd, fakes.code);
  // The account plays MPEG-TS (its streams end in ".ts"). The catalogues are still warming
  // from the sign-in while the screen opens and tunes.
  out.container = await playLiveAsTs(wd);

  // 0. A link to a channel: the page tunes it by itself, with no key or click to start it.
  await wd.navigate(`app://localhost/livetv?channel=${ch[MARKUP].id}`);
  // A reload the page before gave itself while the navigation was under way keeps the
  // window there, and the driver's navigation still answers as done.
  const shown = new URL(await wd.url()).pathname;
  if (shown !== '/livetv') throw new Error(`the window shows ${shown}, not the live TV page it was sent to`);
  out.listed = await wd.until('the channel list', async () => {
    const s = await state();
    return s.rows > 0 && s.all >= fakes.counts.live ? s : null;
  }, 60_000);
  out.linked = await playing('the linked channel', ch[MARKUP].id);
  out.markup = await wd.run(`
    const [name] = args;
    const row = Array.from(document.querySelectorAll('.nk-channel-row__name')).find((e) => e.textContent === name);
    return { shownAsText: !!row, imgInName: row ? row.querySelectorAll('img').length : -1, xss: window.__nkXss === 1 };`, MARKUP_NAME);

  // 0b. The page is reloaded after it took the link out of its address and before the
  // channel started (the profile sync reloads the page it moves to the operator's
  // profiles, right after the first sign-in): the channel still plays.
  out.relinked = await linkSurvivesReload(ch[NEXT].id);

  // 1. A channel number typed on the page.
  await wd.run(`document.activeElement && document.activeElement.blur(); return true;`);
  await keys(String(ch[NORMAL].num));
  out.typed = await playing('the typed channel', ch[NORMAL].id);
  // What the user sees while it plays, for the test's artifacts.
  if (artifacts) {
    const png = await wd.call('GET', wd.session('/screenshot')).catch(() => null);
    if (png) fs.writeFileSync(`${artifacts}/livetv-playing.png`, Buffer.from(png, 'base64'));
  }

  // 2. "]" to the next channel of the list.
  await keys(']');
  out.zapped = await playing('the next channel', ch[NEXT].id);

  // 3. The webview refuses AC-3 from now on: the channel goes through the transcoder.
  await wd.run(`window.__nkRefuseAc3 = true; return true;`);
  await keys(String(ch[AC3].num));
  out.transcoded = await playing('the transcoded channel', ch[AC3].id, (s) => s.ctx.proxied, 60_000);
  await wd.run(`window.__nkRefuseAc3 = false; return true;`);

  // 4. A stream that stalls after its first bytes: once it has started, its address is
  // mended, and the screen re-tunes it by itself.
  await keys(String(ch[STALL].num));
  const stalled = await wd.until('the stalling channel to start', async () => {
    const s = await state();
    return s.ctx && s.ctx.id === ch[STALL].id && s.ctx.started ? s : null;
  }, 40_000);
  await control('live', { index: STALL, url: good });
  out.retuned = await playing('the re-tuned channel', ch[STALL].id, (s) => s.ctx.seq > stalled.ctx.seq, 90_000);
  out.retuned.firstSeq = stalled.ctx.seq;

  // 5. A dead stream ends on the failure panel.
  await keys(String(ch[DEAD].num));
  out.dead = await wd.until('the failure panel', async () => {
    const s = await state();
    return s.ctx && s.ctx.id === ch[DEAD].id && s.panel ? s : null;
  }, 60_000);
  // The stream diagnostic's verdict (the address answers 404) takes the generic reason's place.
  out.diagnosed = await wd.until('the diagnostic on the panel', async () => {
    const s = await state();
    return s.panel && s.panel.reason === 'diagnostic' ? s.panel : null;
  }, 30_000);
  // Retry stands above the player's controls, and a pointer press on it tunes again.
  const RETRY = '[data-playback-failure] [data-action="common.retry"]';
  out.retryTop = await wd.run(TOP_AT, RETRY);
  out.panelTextTop = await wd.run(TOP_AT, '[data-playback-failure] .nk-failure__title');
  await pointerAt(RETRY);
  const afterPointer = await panelAgain(out.dead.ctx.seq);
  out.retryPointer = afterPointer.ctx.seq > out.dead.ctx.seq;
  // The panel comes back with Retry focused: Enter (the remote's OK) presses it.
  out.retryFocused = await wd.run(`return document.activeElement && document.activeElement.matches(args[0]);`, RETRY);
  await keys('\uE007');
  const afterEnter = await panelAgain(afterPointer.ctx.seq);
  out.retryEnter = afterEnter.ctx.seq > afterPointer.ctx.seq;

  // 6. Right click on a row: the channel menu; "test" opens the stream test and tunes nothing.
  const ROW = (id) => `#viewport .nk-channel-row[data-id="${id}"]`;
  const before = await state();
  await pointerAt(`${ROW(ch[NORMAL].id)} .nk-channel-row__play`, 2);
  out.menu = await wd.until('the channel menu', () =>
    wd.run(`const m = document.getElementById('nk-channel-menu');
      if (!m) return null;
      const r = m.getBoundingClientRect();
      return { actions: Array.from(m.querySelectorAll('button'), (b) => b.getAttribute('data-action')), narrow: r.width < window.innerWidth / 2, inside: r.left >= 8 && r.right <= window.innerWidth - 8 };`));
  out.menu.sameTune = (await state()).ctx.seq === before.ctx.seq;
  await pointerAt('#nk-channel-menu [data-action="test"]');
  out.tested = await wd.until('the stream test', () =>
    wd.run(`const d = document.getElementById('stream-diagnostic-dialog');
      return d && d.open ? { title: d.querySelector('.sd-title').textContent, menuGone: !document.getElementById('nk-channel-menu') } : null;`));
  out.tested.sameTune = (await state()).ctx.seq === before.ctx.seq;
  // It stands in the middle of the window under the title bar, framed as every dialog is,
  // holds the focus, and the Escape key closes it.
  const look = await wd.until('the stream test laid out', () =>
    wd.run(`const d = document.getElementById('stream-diagnostic-dialog');
      const r = d.getBoundingClientRect();
      const bar = document.getElementById('nk-titlebar')?.getBoundingClientRect().bottom ?? 0;
      const s = getComputedStyle(d);
      return r.width > 0 && d.contains(document.activeElement) ? {
        centred: Math.abs(r.left - (innerWidth - r.right)) <= 2 && Math.abs(r.top - (innerHeight - r.bottom)) <= 2,
        belowBar: r.top >= bar,
        framed: parseFloat(s.borderTopLeftRadius) > 0 && s.backgroundColor !== 'rgba(0, 0, 0, 0)',
      } : null;`));
  Object.assign(out.tested, look);
  await keys('\uE00C');
  out.tested.closedByEscape = await wd
    .until('the stream test closed by Escape', () => wd.run(`return !document.getElementById('stream-diagnostic-dialog').open;`), 5_000)
    .catch(() => false);

  // 7. The row's star takes a pointer press (the list's scrollbar must not).
  const STAR = `${ROW(ch[NORMAL].id)} .nk-channel-row__star`;
  await wd.run(`document.querySelector(args[0]).scrollIntoView({ block: 'nearest' }); return true;`, STAR);
  out.starTop = await wd.run(TOP_AT, STAR);
  const scrolledBefore = await wd.run(`return document.getElementById('list').scrollTop;`);
  await pointerAt(STAR);
  out.star = await wd.until('the star pressed', () =>
    wd.run(`const s = document.querySelector(args[0]); return s && s.getAttribute('aria-pressed') === 'true' ? { pressed: true, scrolled: document.getElementById('list').scrollTop !== args[1] } : null;`, STAR, scrolledBefore), 5_000);

  // 8. Scrolled down the list, a search shows its results from the top, with no placeholder boxes.
  await wd.run(`const l = document.getElementById('list'); l.scrollTop = l.scrollHeight; await new Promise((r) => requestAnimationFrame(() => r())); return true;`);
  await pointerAt('#search');
  const query = ch[NORMAL].name;
  await keys(query);
  let seen = null;
  out.searched = await wd.until('the search results', async () => {
    seen = await wd.run(`const l = document.getElementById('list');
      const rows = document.querySelectorAll('#viewport .nk-channel-row[data-id]');
      const live = ${inspected('livetv')};
      const visible = live.visibleIds();
      if (rows.length === 0 || document.getElementById('search').value.toLowerCase() !== args[0].toLowerCase() || visible.length >= live.channelCount()) return { rows: rows.length, query: document.getElementById('search').value, focused: document.activeElement && document.activeElement.id };
      const r = l.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 3, r.y + 10);
      const row = top && top.closest('.nk-channel-row[data-id]');
      return { done: true, scrollTop: l.scrollTop, skeletons: document.querySelectorAll('.nk-channel-row--skeleton').length, firstAtTop: row ? Number(row.getAttribute('data-id')) : null, first: visible[0] };`, query);
    return seen.done ? seen : null;
  }, 10_000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });

  // 9. The "…" menu under the player is a popup by its button, not a strip across the window.
  await pointerAt('#current-more-btn');
  out.more = await wd.until('the more menu', () =>
    wd.run(`const m = document.getElementById('current-more-menu');
      if (!m) return null;
      const r = m.getBoundingClientRect();
      return { narrow: r.width < window.innerWidth / 2, inside: r.left >= 8 && r.right <= window.innerWidth - 8 };`));
  await keys('\uE00C');

  // 10. The filter chips. A pointer press on "Favorites" marks it as the one in force, in
  // looks as well as for assistive technology.
  await pointerAt('#clear-search');
  const CHIP = (cat) => `#live-chips [data-cat="${cat}"]`;
  await pointerAt(CHIP('__favorites__'));
  const CHIP_LOOK = `
    const look = (e) => { const s = getComputedStyle(e); return [s.backgroundColor, s.borderTopColor, s.color].join(' '); };
    const fav = document.querySelector(args[0]);
    const all = document.querySelector(args[1]);
    return { pressed: fav.getAttribute('aria-pressed'), allPressed: all.getAttribute('aria-pressed'), active: look(fav), inactive: look(all),
      rows: Array.from(document.querySelectorAll('#viewport .nk-channel-row[data-id]'), (r) => Number(r.dataset.id)),
      skeletons: document.querySelectorAll('.nk-channel-row--skeleton').length, status: document.getElementById('list-status').textContent.trim() };`;
  await wd.until('the favourites chip in force', async () => {
    const s = await wd.run(CHIP_LOOK, CHIP('__favorites__'), CHIP(''));
    return s.pressed === 'true' && s.rows.length === 1 ? s : null;
  }, 10_000);
  // The looks once the chips' transitions are over: the one in force against one that is not.
  await sleep(600);
  out.chips = await wd.run(CHIP_LOOK, CHIP('__favorites__'), CHIP(''));
  const en = JSON.parse(fs.readFileSync(new URL('../../ui/src/locales/en.json', import.meta.url), 'utf8'));
  out.texts = { noMatch: en['livetv.noMatch'], favoritesEmpty: en['livetv.favoritesEmpty'] };
  // A search that matches nothing says so, with no placeholder rows left to wait on.
  await pointerAt('#search');
  await keys('qqxzz');
  out.noMatch = await wd.until('the empty search', async () => {
    const s = await wd.run(CHIP_LOOK, CHIP('__favorites__'), CHIP(''));
    return s.status.startsWith(en['livetv.noMatch'].replace('{query}', 'qqxzz')) ? s : null;
  }, 10_000);
  await pointerAt('#clear-search');
  // The one favourite taken away: the favourites say they are empty.
  await pointerAt(`${ROW(ch[NORMAL].id)} .nk-channel-row__star`);
  out.noFavourites = await wd.until('the empty favourites', async () => {
    const s = await wd.run(CHIP_LOOK, CHIP('__favorites__'), CHIP(''));
    return s.rows.length === 0 && s.status === en['livetv.favoritesEmpty'] ? s : null;
  }, 10_000);
  if (artifacts) await wd.screenshot(`${artifacts}/livetv-favourites-empty.png`).catch(() => {});
  await pointerAt(CHIP(''));

  // 11. On a window of 1024x640 the channel list starts on the first screen.
  await wd.call('POST', wd.session('/window/rect'), { width: 1024, height: 640 });
  await wd.until('the window at 1024x640', () => wd.run(`return innerWidth <= 1024 && innerHeight <= 640 || null;`), 15_000);
  // The layout settles (the list measures its rows 120 ms after the last resize).
  await sleep(1500);
  out.small = await wd.run(`const row = document.querySelector('#viewport .nk-channel-row[data-id]');
      const r = row.getBoundingClientRect();
      const scrolled = Array.from(document.querySelectorAll('*')).filter((e) => e.scrollTop > 0 && !e.closest('#list, #epg-list')).map((e) => e.id || e.tagName);
      if (document.scrollingElement.scrollTop > 0) scrolled.push('document');
      const inside = r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
      return { size: [innerWidth, innerHeight], row: [r.left, r.top, r.right, r.bottom].map(Math.round), scrolled, wide: document.documentElement.scrollWidth > innerWidth, inView: inside && scrolled.length === 0 };`);
  if (artifacts) await wd.screenshot(`${artifacts}/livetv-1024x640.png`).catch(() => {});
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await state().catch(() => null);
  // Which page the window shows: a reload of the page before a navigation took effect would
  // leave it on another one.
  out.lastUrl = await wd.url().catch(() => null);
  out.page = await wd.run(PAGE_DIAGNOSIS).catch((err) => ({ error: String(err && err.message ? err.message : err) }));
} finally {
  await wd.stop();
}
console.log(`NK_LIVETV ${JSON.stringify(out)}`);
