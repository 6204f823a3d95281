// A kids profile on the live TV screen, in the real program against the fake operator: the
// operator marks two categories as kids categories (one of them named like no kids word)
// and leaves one named "Kids" unmarked. The grown-up profile lists every channel; the kids
// profile lists only those of the marked categories, and no other channel is reachable by
// search, channel number, deep link, favourites or recents, while the kids channels are
// reachable the same ways. Prints one JSON line of what it saw; profiles_kids.sh judges it.
import fs from 'node:fs';
import path from 'node:path';
import { clickOn, clickTile, gateOverOperatorProfiles, gateView, INIT as GATE_INIT, openGate, pageOf } from './profiles-gate.mjs';
import { inspected, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, tmp] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());

const init = path.join(tmp, 'profiles-init.js');
fs.writeFileSync(init, GATE_INIT);

const wd = new WebDriver(Number(wdPort));
const out = { steps: [] };
const step = (name) => out.steps.push(name);

// What the live TV screen holds and shows.
const screen = () =>
  wd.run(`
    const live = ${inspected('livetv')};
    const channels = live ? live.channels() : [];
    const tune = live && live.tune();
    const chip = (k) => document.querySelector('#live-chips [data-chip-count="' + k + '"]');
    const resume = document.getElementById('idle-resume');
    return {
      loaded: channels.length > 0 && document.querySelectorAll('#viewport .nk-channel-row[data-id]').length > 0,
      all: channels.map((r) => r.id).sort((a, b) => a - b),
      categories: [...new Set(channels.map((r) => r.category))].sort(),
      visible: live ? live.visibleIds() : [],
      rows: [...document.querySelectorAll('#viewport .nk-channel-row[data-id]')].map((e) => Number(e.getAttribute('data-id'))).sort((a, b) => a - b),
      tuned: tune ? tune.channel : null,
      favouritesChip: chip('favorites') ? chip('favorites').textContent : null,
      resume: resume && !resume.hidden ? Number(resume.dataset.id) : null,
      kidsMarked: document.documentElement.hasAttribute('data-kids-profile'),
    };`);
const liveTv = async (query = '') => {
  await wd.navigate(`app://localhost/livetv${query}`);
  return wd.until('the channel list', async () => {
    const s = await screen();
    return s.loaded ? s : null;
  }, 60_000);
};
const chip = (cat) =>
  wd.run(`document.querySelector('#live-chips [data-cat="' + args[0] + '"]').click(); await new Promise((r) => setTimeout(r, 200)); return ${inspected('livetv')}.visibleIds();`, cat);
// The names hold Arabic and accented letters: the box gets its text as typing leaves it.
async function search(text) {
  await wd.run(`const s = document.getElementById('search'); s.focus(); s.value = args[0]; s.dispatchEvent(new Event('input', { bubbles: true })); return true;`, text);
  await sleep(600); // the search runs 160 ms after the last keystroke
  return (await screen()).visible;
}
// The number the screen knows a channel by: its own, else its place in the list.
const numberOf = (id) =>
  wd.run(`const r = ${inspected('livetv')}.channels().find((x) => x.id === args[0]); return r ? r.number : null;`, id);
async function typeNumber(n) {
  await wd.run(`document.activeElement && document.activeElement.blur(); return true;`);
  const actions = [];
  for (const k of String(n)) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
  await sleep(2500); // a number is taken 1.1 s after its last digit
  return (await screen()).tuned;
}

try {
  // The catalogue and the operator's kids marks, before anybody signs in.
  const cat = await control('catalogue');
  const count = (c) => cat.liveStreams.filter((s) => s.categoryId === c.id).length;
  const named = (re) => {
    const c = cat.liveCategories.find((x) => re.test(x.name) && count(x) > 0);
    if (!c) throw new Error(`the catalogue has no category with channels named like ${re}`);
    return c;
  };
  const unmarked = named(/^Kids\b/); // a kids word, but the operator's marks decide
  const marked = [named(/^Jeunesse\b/), named(/^أطفال/)];
  await control('kids-categories', { live: marked.map((c) => c.id) });
  const kidsIds = cat.liveStreams.filter((s) => marked.some((c) => c.id === s.categoryId)).map((s) => s.id);
  const other = cat.liveStreams.find((s) => s.categoryId === unmarked.id);
  const grownUp = cat.liveStreams.find((s) => !kidsIds.includes(s.id) && s.categoryId !== unmarked.id);
  const kid = cat.liveStreams.find((s) => s.id === kidsIds[0]);
  const kid2 = cat.liveStreams.find((s) => s.id === kidsIds[kidsIds.length - 1]);
  out.expected = {
    kids: kidsIds.slice().sort((a, b) => a - b),
    categories: marked.map((c) => c.name).sort(),
    all: cat.liveStreams.length,
    other: other.id,
    grownUp: grownUp.id,
    kid: kid.id,
    kid2: kid2.id,
  };

  await control('profiles', { code: fakes.code, profiles: [{ name: 'Ann' }, { name: 'Kid', isKids: true }] });
  await wd.start(binary, ['--nk-test-init', init]);
  await wd.signIn(fakes.code);
  await gateOverOperatorProfiles(wd, 2);
  const ids = Object.fromEntries((await control('stats')).profiles[fakes.code].profiles.map((p) => [p.name, p.id]));
  await clickTile(wd, 'Ann');
  await wd.until('the gate to close', async () => ((await gateView(wd)).open ? null : true));
  // The catalogue warms after sign-in; the operator's catalogue sync, which stores its kids
  // categories, runs on a later page once every kind is cached.
  const warmed = async () => {
    await sleep(1500);
    await wd.until('the catalogue warm-up to end', () => wd.run(`return !document.querySelector('.warming-strip') || null;`), 90_000);
  };
  await warmed();
  for (let page = 0; !out.kidsStored && page < 4; page++) {
    await wd.navigate('app://localhost/');
    await warmed();
    out.kidsStored = await wd
      .until('the kids categories', () => wd.run(`return localStorage.getItem('nk_kids_categories');`), 15_000)
      .catch(() => null);
  }
  if (!out.kidsStored) throw new Error('the kids categories were never stored');
  step('signed in');

  // The grown-up profile sees every channel.
  const ann = await liveTv();
  out.ann = { all: ann.all.length, kidsMarked: ann.kidsMarked };
  step('grown-up');

  // Into the kids profile (no PIN, and leaving a grown-up profile asks nothing). A favourite
  // and a recent of a channel it may not see, and a favourite it may, as if an older list
  // had let them in.
  await openGate(wd, 'pick');
  await clickTile(wd, 'Kid');
  const kidPage = await pageOf(wd, ids.Kid);
  await wd.run(
    `const [pl, other, kid] = args;
     const p = window.__nkE2e.prefs;
     p.toggleFavorite(pl, 'live', other.id, { name: other.name });
     p.toggleFavorite(pl, 'live', kid.id, { name: kid.name });
     p.pushRecent(pl, 'live', other.id, other.name);
     await p.flushPrefs();
     return true;`,
    kidPage.playlist,
    other,
    kid,
  );
  const k = await liveTv();
  out.kid = { all: k.all, rows: k.rows, categories: k.categories, kidsMarked: k.kidsMarked, favouritesChip: k.favouritesChip, resume: k.resume };
  out.kid.favourites = await chip('__favorites__');
  out.kid.recents = await chip('__recents__');
  await chip('');
  step('kids list');

  // Search: the other channel's name finds none of the hidden channels; a kids channel's does.
  out.search = {
    other: (await search(other.name)).filter((id) => !kidsIds.includes(id)),
    grownUp: (await search(grownUp.name)).filter((id) => !kidsIds.includes(id)),
    kid: (await search(kid.name)).includes(kid.id),
  };
  await search('');
  step('search');

  // Channel numbers: a hidden channel's number tunes nothing; a kids channel's tunes it.
  out.number = { other: await typeNumber(other.num), kidNumber: await numberOf(kid.id) };
  out.number.kid = await typeNumber(out.number.kidNumber);
  step('numbers');

  // Deep links, on fresh pages.
  out.deepLink = { other: (await liveTv(`?channel=${other.id}`)).tuned };
  await sleep(2000);
  out.deepLink.otherLater = (await screen()).tuned;
  await liveTv(`?channel=${kid2.id}`);
  out.deepLink.kid = await wd.until('the kids channel to tune', async () => (await screen()).tuned, 20_000).catch(() => null);
  step('deep links');

  // Settings and the activation code are out of a kids profile's reach, by link or by address.
  await wd.navigate('app://localhost/settings');
  out.kidSettings = await wd.until('the settings page', () =>
    wd.run(`
      const lock = document.getElementById('settings-kids-lock');
      if (!lock || document.readyState !== 'complete') return null;
      const shown = (e) => !!e && getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
      return {
        lock: shown(lock) ? lock.querySelector('p').textContent.trim() : null,
        settingsShown: shown(document.querySelector('.settings-stack')),
        links: [...document.querySelectorAll('a[href="/settings"], a[href^="/settings#"], a[href="/login"]')].filter(shown).length,
      };`),
  );
  step('settings shut');

  // Leaving for the grown-up profile asks for the account code, masked.
  await openGate(wd, 'pick');
  await clickTile(wd, 'Ann');
  out.kidExit = await wd.until('the account-code field', () =>
    wd.run(`const f = document.querySelector('#nk-profile-gate .pg-code');
      return f ? { type: f.type, title: document.querySelector('#nk-profile-gate .pg-title').textContent.trim() } : null;`),
  );
  await clickOn(wd, '#nk-profile-gate .pg-button', 'Cancel');
  await clickOn(wd, '#nk-profile-gate .pg-close');
  await wd.until('the gate to close', async () => ((await gateView(wd)).open ? null : true));
  step('kids exit');

  // The operator marks no kids category any more: the kids home says so, in each language.
  await control('kids-categories', { live: [] });
  let noneMarked = null;
  for (let page = 0; noneMarked !== '[]' && page < 4; page++) {
    await wd.navigate('app://localhost/');
    await warmed();
    noneMarked = await wd
      .until('no kids categories', () => wd.run(`return localStorage.getItem('nk_kids_categories') === '[]' ? '[]' : null;`), 15_000)
      .catch(() => null);
  }
  out.kidHome = {};
  for (const lang of ['en', 'fr', 'ar']) {
    await wd.run(`localStorage.setItem('nk_locale', args[0]); return true;`, lang);
    await wd.navigate('app://localhost/');
    out.kidHome[lang] = await wd
      .until('the kids empty state', () =>
        wd.run(`const b = document.getElementById('hub-kids-empty');
          const shown = b && !b.hidden && b.getClientRects().length > 0;
          return shown && document.documentElement.lang === args[0] ? b.textContent.trim() : null;`, lang),
        30_000,
      )
      .catch(() => null);
  }
  await wd.run(`localStorage.setItem('nk_locale', 'en'); return true;`);
  step('kids home');
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd
    .run(`return { url: location.href, gate: document.getElementById('nk-profile-gate') && document.getElementById('nk-profile-gate').innerText, active: localStorage.getItem('nk_active_profile') };`)
    .catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_PROFILES_KIDS ${JSON.stringify(out)}`);
