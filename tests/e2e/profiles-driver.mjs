// Viewer profiles as a household meets them, in the real program against the fake operator
// whose account already has two profiles: the gate after sign-in, a new profile with a PIN
// made in the gate, the switch into it, a favourite there that goes up to the operator (and
// once more on a scripted conflict), is absent in the other profile and survives a restart;
// then the kids profile left only with the account's code, five wrong PINs and the lock-out. Prints one JSON line of what it saw; profiles.sh
// judges it.
import fs from 'node:fs';
import path from 'node:path';
import { clickOn as clickOnIn, clickTile as clickTileIn, gateOverOperatorProfiles, gateView as gateViewIn, INIT as GATE_INIT, openGate as openGateIn, pageOf as pageOfIn, typePin as typePinIn } from './profiles-gate.mjs';
import { sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, tmp] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const stateCalls = async (profile, after) =>
  (await control('stats')).operator.filter((c) => c.route === 'state-put' && c.id === profile && c.at >= after);

// The page declares itself to the program's test seam before its own scripts run.
const init = path.join(tmp, 'profiles-init.js');
fs.writeFileSync(init, GATE_INIT);

const wd = new WebDriver(Number(wdPort));
const out = { steps: [] };
const step = (name) => out.steps.push(name);
const gateView = () => gateViewIn(wd);
const clickOn = (selector, text) => clickOnIn(wd, selector, text);
const clickTile = (name) => clickTileIn(wd, name);
const typePin = (pin) => typePinIn(wd, pin);
const pageOf = (profile) => pageOfIn(wd, profile);
const openGate = (mode) => openGateIn(wd, mode);
// A page that threw answers {error}: that goes to the failure with its text, not into the
// result, where it would only read as a list that is not one.
const favourites = async (playlist) => {
  const ids = await wd.run(`const [pl] = args; return Array.from(window.__nkE2e.prefs.favoriteIds(pl, 'live')).sort((a, b) => a - b);`, playlist);
  if (!Array.isArray(ids)) throw new Error(`the favourites of ${playlist}: ${JSON.stringify(ids)}`);
  return ids;
};
const idOf = async (name) => (await control('stats')).profiles[fakes.code].profiles.find((p) => p.name === name).id;
const storage = () =>
  wd.run(`return JSON.stringify(Object.assign({}, localStorage)) + ' ' + JSON.stringify(Object.assign({}, sessionStorage)) + ' ' + document.cookie;`);

async function quit() {
  await sleep(1500); // local storage reaches the disk on its own schedule
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
  await sleep(500);
  await wd.stop();
}

try {
  await control('profiles', { code: fakes.code, profiles: [{ name: 'Ann' }, { name: 'Kid', isKids: true }] });
  await wd.start(binary, ['--nk-test-init', init]);
  await wd.signIn(fakes.code);

  // The first page signed in finds the operator's profiles, adopts them and reloads; the
  // gate then asks who is watching, and cannot be dismissed.
  out.gate = await gateOverOperatorProfiles(wd, 2);
  const ann = await idOf('Ann');
  step('gate');
  await clickTile('Ann');
  out.gateAfterPick = await wd.until('the gate to close', async () => ((await gateView()).open ? null : { open: false }));

  // A new profile with a PIN, made in the gate.
  await openGate('manage');
  await clickOn('#nk-profile-gate .pg-tile--add');
  await wd.type(await wd.find('#nk-profile-gate input[name="profile-name"]'), 'Bob');
  await clickOn('#nk-profile-gate section.pg-field .pg-button');
  await typePin('2468');
  await typePin('2468');
  await clickOn('#nk-profile-gate .pg-primary');
  await wd.until('the new tile', async () => ((await gateView()).names?.includes('Bob') ? true : null));
  const bob = await idOf('Bob');
  out.bobOnOperator = (await control('stats')).profiles[fakes.code].profiles.find((p) => p.id === bob);
  step('created');

  // Into Bob with his PIN.
  await clickTile('Bob');
  await typePin('2468');
  const bobPage = await pageOf(bob);
  // A profile new to the operator has its state uploaded once at its first page; the toggles
  // below come after that.
  await wd.until('the first state upload', () => wd.run(`return localStorage.getItem('nk_profile_synced__' + args[0]);`, bob));
  step('switched');

  // Two toggles a second apart: one state upload about 2.9 s after the first.
  const t0 = await wd.run(`const [pl] = args; const at = Date.now(); window.__nkE2e.prefs.toggleFavorite(pl, 'live', 101); return at;`, bobPage.playlist);
  await sleep(1000);
  await wd.run(`window.__nkE2e.prefs.toggleFavorite(args[0], 'live', 102); return true;`, bobPage.playlist);
  await sleep(4500);
  out.puts = (await stateCalls(bob, t0)).map((c) => ({ after: c.at - t0, fav: c.body.state && c.body.state.prefs && c.body.state.prefs.favLive }));

  // Another device wrote the state just before: one conflict, one put again on its base.
  await control('script', { route: 'state-put', replies: [{ conflict: true }] });
  const t1 = await wd.run(`const at = Date.now(); window.__nkE2e.prefs.toggleFavorite(args[0], 'live', 103); return at;`, bobPage.playlist);
  await sleep(4500);
  const conflictPuts = await stateCalls(bob, t1);
  const kept = (await control('stats')).profiles[fakes.code].state[bob];
  out.conflict = {
    puts: conflictPuts.length,
    bases: conflictPuts.map((c) => c.body.baseUpdatedAt),
    storedFav: kept.state.prefs.favLive,
    storedAt: kept.updatedAt,
    marker: await wd.run(`return localStorage.getItem('nk_profile_synced__' + args[0]);`, bob),
  };
  out.bobFavourites = await favourites(bobPage.playlist);
  step('synced');

  // Back to Ann: Bob's favourites are his own.
  await openGate('pick');
  await clickTile('Ann');
  const annPage = await pageOf(ann);
  out.annFavourites = await favourites(annPage.playlist);
  out.storage = [await storage()];
  step('back');
  await quit();

  // A restart: the gate asks again; Bob's favourites are still there.
  await wd.start(binary, ['--nk-test-init', init]);
  await wd.navigate('app://localhost/');
  out.gateAfterRestart = await wd.until('the gate after the restart', async () => {
    const g = await gateView();
    return g.open && g.names.length === 3 ? g : null;
  }, 45_000);
  await clickTile('Bob');
  await typePin('2468');
  const bobAgain = await pageOf(bob);
  out.bobFavouritesAfterRestart = await favourites(bobAgain.playlist);
  await openGate('pick');
  await clickTile('Ann');
  await pageOf(ann);
  step('restarted');

  // Into the kids profile and out again: leaving it takes the account's access code.
  const kid = await idOf('Kid');
  await openGate('pick');
  await clickTile('Kid');
  await pageOf(kid);
  out.kidsMarked = await wd.run(`return document.documentElement.hasAttribute('data-kids-profile');`);
  await openGate('pick');
  await clickTile('Ann');
  const codeField = await wd.find('#nk-profile-gate .pg-code');
  await wd.type(codeField, 'PELU-0000-WRONG');
  await clickOn('#nk-profile-gate .pg-primary');
  out.kidsExitWrong = await wd.until('the refusal of the code', async () => (await gateView()).error || null);
  await wd.run(`const f = document.querySelector('#nk-profile-gate .pg-code'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
  await wd.type(await wd.find('#nk-profile-gate .pg-code'), fakes.code);
  await clickOn('#nk-profile-gate .pg-primary');
  await pageOf(ann);
  step('kids');

  // Five wrong PINs for Bob, then even the right one is refused.
  await openGate('pick');
  await clickTile('Bob');
  // Each try clears the last refusal before it asks the operator, so the text read once the
  // operator has answered is this try's.
  const verifies = async () => (await control('stats')).operator.filter((c) => c.route === 'verify-pin').length;
  const tryPin = async (pin) => {
    const before = await verifies();
    await typePin(pin);
    await wd.until('the operator to answer the PIN', async () => ((await verifies()) > before ? true : null));
    return wd.until('the refusal', async () => (await gateView()).error || null);
  };
  out.wrongPins = [];
  for (let i = 0; i < 5; i++) out.wrongPins.push(await tryPin('0000'));
  out.rightPinLocked = await tryPin('2468');
  await sleep(1500);
  out.activeAtEnd = await wd.run(`return localStorage.getItem('nk_active_profile');`);
  out.storage.push(await storage());
  out.ids = { ann, bob };
  step('locked');
  await quit();
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd
    .run(`return { url: location.href, gate: document.getElementById('nk-profile-gate') && document.getElementById('nk-profile-gate').innerText, active: localStorage.getItem('nk_active_profile') };`)
    .catch((x) => String(x));
  await sleep(500);
  await wd.stop();
}
console.log(`NK_PROFILES ${JSON.stringify(out)}`);
