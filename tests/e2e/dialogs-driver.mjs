// The settings page's two dialogs as the user meets them: opened by a pointer press, each
// stands in the middle of the window under the title bar with the shared frame, keeps the
// Tab key inside, closes with Escape and gives the focus back to the button that opened it.
//
//   node dialogs-driver.mjs PORT PROGRAM FAKES_JSON DIR
import { WebDriver } from './webdriver.mjs';

const [port, binary] = process.argv.slice(2);
const wd = new WebDriver(port);
const out = {};

async function keys(...values) {
  const actions = [];
  for (const k of values) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

async function pointerAt(css) {
  // Brought into view again on every look: on a slow machine the page is still settling (islands
  // hydrating, the splash going), which can move the button after a first scroll. At once: the
  // settings page scrolls smoothly, and the press must find the button where it stops. Nothing
  // may stand over it (the splash covers the page for its first moments).
  await wd.until(`${css} uncovered`, () =>
    wd.run(`const e = document.querySelector(args[0]);
      e.scrollIntoView({ block: 'center', behavior: 'instant' });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = e.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return !!top && (top === e || e.contains(top));`, css));
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await wd.find(css) };
  await wd.call('POST', wd.session('/actions'), {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }],
  });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

const LAYOUT = `
  const d = document.querySelector(args[0]);
  if (!d || !d.open) return null;
  const r = d.getBoundingClientRect();
  const bar = document.getElementById('nk-titlebar')?.getBoundingClientRect().bottom ?? 0;
  const s = getComputedStyle(d);
  if (!r.width || !d.contains(document.activeElement)) return null;
  return {
    centred: Math.abs(r.left - (innerWidth - r.right)) <= 2 && Math.abs(r.top - (innerHeight - r.bottom)) <= 2,
    belowBar: r.top >= bar,
    framed: parseFloat(s.borderTopLeftRadius) > 0 && s.backgroundColor !== 'rgba(0, 0, 0, 0)' && parseFloat(s.paddingTop) > 0,
  };`;

// Opens the dialog from `opener`, then Tab through more stops than it holds, then Escape.
async function walk(opener, dialog) {
  await pointerAt(opener);
  const seen = await wd.until(`${dialog} open`, () => wd.run(LAYOUT, dialog)).catch(async (e) => {
    const at = await wd.run(`const d = document.querySelector(args[0]);
      return JSON.stringify({ found: !!d, open: d?.open, rect: d && d.getBoundingClientRect(), focus: document.activeElement?.outerHTML.slice(0, 120) });`, dialog);
    throw new Error(`${e.message}: ${at}`);
  });
  const stops = await wd.run(`return document.querySelector(args[0]).querySelectorAll('button, input, textarea').length;`, dialog);
  const tabs = Array(stops + 2).fill('\uE004');
  await keys(...tabs);
  seen.trapped = await wd.run(`return document.querySelector(args[0]).contains(document.activeElement);`, dialog);
  await keys('\uE00C');
  seen.closedByEscape = await wd
    .until(`${dialog} closed`, () => wd.run(`const d = document.querySelector(args[0]); return !d || !d.open;`, dialog), 5_000)
    .catch(() => false);
  seen.focusBack = await wd
    .until('the focus back on the opener', () => wd.run(`return document.activeElement === document.querySelector(args[0]);`, opener), 5_000)
    .catch(() => false);
  return seen;
}

try {
  await wd.start(binary);
  await wd.navigate('app://localhost/settings');
  await wd.until('the settings page', () => wd.run(`return !document.querySelector('astro-island[ssr]') && !!document.getElementById('settings-reset-all');`));
  out.signOut = await walk('#settings-reset-all', '#settings-reset-dialog');
  out.report = await walk('#settings-report-app', '#nk-report-dialog');
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
} finally {
  await wd.stop();
  console.log(`NK_DIALOGS ${JSON.stringify(out)}`);
}
