// A live channel of the operator's own playlist plays from the address the operator signed
// for it, on the operator's TLS stream edge, in the real program: the row that keeps the
// focus has its address asked for ahead, a pointer press on it plays it (the clock moves, a
// picture shows) from the signed https address, the edge refuses the same address unsigned
// or forged, the program accepts the edge's certificate from 127.0.0.1 alone, a press on
// another signed channel releases the first address at the operator, and leaving the
// screen releases the second. Prints one JSON line of what it saw;
// livetv_signed.sh judges it.
import { clockPast, driverArgs, inspected, pressKeys, signInWithCode } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const artifacts = process.env.NK_ARTIFACTS;
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const stats = () => control('stats');
const playCalls = async (id) => (await stats()).operator.filter((c) => c.route === '/play' && c.id === id);

const SIGNED = 1;
const NEXT = 3;
const channel = await control('sign', { index: SIGNED });
const next = await control('sign', { index: NEXT });
const releases = async () => (await stats()).operator.filter((c) => c.route === '/play/release').map((c) => c.url);

const STATE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const v = document.querySelector('#player-wrap video');
  return {
    all: live ? live.channelCount() : 0,
    ctx: tune ? { id: tune.channel, seq: tune.seq, started: tune.started, signed: tune.signed, src: tune.src, phase: tune.phase } : null,
    t: v ? v.currentTime : null,
    size: v ? [v.videoWidth, v.videoHeight] : null,
    panel: !!document.querySelector('[data-playback-failure]'),
  };`;
// How many sampled points of the picture are neither black nor one flat colour: the test
// picture is a coloured pattern.
const PICTURE = `
  const v = document.querySelector('#player-wrap video');
  const c = document.createElement('canvas');
  c.width = 32;
  c.height = 18;
  const g = c.getContext('2d');
  try {
    g.drawImage(v, 0, 0, c.width, c.height);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const colours = new Set();
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
      colours.add((d[i] >> 5) + ',' + (d[i + 1] >> 5) + ',' + (d[i + 2] >> 5));
    }
    return { lit, colours: colours.size };
  } catch (e) {
    return { error: String(e && e.message || e) };
  }`;
// What the page gets for an address: the status, or the error that kept it from one.
const FETCH = `
  try {
    const r = await fetch(args[0], { cache: 'no-store' });
    await r.arrayBuffer().catch(() => null);
    return { status: r.status };
  } catch (e) {
    return { error: String(e && e.name || e) };
  }`;

async function pointerAt(css) {
  await wd.run(`document.querySelector(args[0]).scrollIntoView({ block: 'nearest' }); return true;`, css);
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await wd.find(css) };
  const actions = [{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

const out = { channel, next, edgeOrigin: fakes.edge?.origin ?? null, ms: {} };
// When each step ended, from the start (where a slow run spent its time).
const began = Date.now();
const mark = (step) => void (out.ms[step] = Date.now() - began);
const state = () => wd.run(STATE);
try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  mark('signedIn');
  await wd.navigate('app://localhost/livetv');
  await wd.until('the channel list', async () => {
    const s = await state();
    return s.all >= fakes.counts.live ? s : null;
  }, 60_000);
  mark('listed');
  const ROW = (id) => `#viewport .nk-channel-row[data-id="${id}"] .nk-channel-row__play`;

  // 1. The focus comes to the channel's row by the list's arrow key from the row beside it,
  // and stays there: its signed address is asked for before anything is pressed.
  const beside = await wd.run(`
    const ids = ${inspected('livetv')}.visibleIds();
    const at = ids.indexOf(args[0]);
    return at > 0 ? { id: ids[at - 1], key: '\\uE015' } : { id: ids[at + 1], key: '\\uE013' };`, channel.id);
  await wd.run(`const b = document.querySelector(args[0]); b.scrollIntoView({ block: 'nearest' }); b.focus(); return true;`, ROW(beside.id));
  await pressKeys(wd, beside.key);
  out.focused = await wd.until('the channel row focused', () =>
    wd.run(`const r = document.activeElement && document.activeElement.closest('.nk-channel-row'); return r && Number(r.dataset.id) === args[0] || null;`, channel.id), 5_000);
  out.prefetch = await wd.until('the address asked for ahead', async () => {
    const calls = await playCalls(channel.id);
    return calls.length ? { calls: calls.length, tuned: (await state()).ctx } : null;
  }, 10_000).catch(() => ({ calls: 0, tuned: null }));

  mark('prefetched');
  // 2. A pointer press on the row: it plays, from the signed address on the edge.
  await pointerAt(ROW(channel.id));
  const first = await wd.until('the signed channel to start', async () => {
    const s = await state();
    if (s.panel) throw new Error(`the failure panel: ${JSON.stringify(s.ctx)}`);
    return s.ctx && s.ctx.id === channel.id && s.ctx.started ? s : null;
  }, 60_000);
  out.played = await clockPast(state, first);
  out.played.advanced = out.played.t > first.t;
  out.picture = await wd.until('a picture', async () => {
    const p = await wd.run(PICTURE);
    return p.error || p.colours > 3 ? p : null;
  }, 10_000).catch(() => wd.run(PICTURE));
  if (artifacts) await wd.screenshot(`${artifacts}/livetv-signed-playing.png`).catch(() => {});
  mark('played');
  out.playCallsAfterPress = (await playCalls(channel.id)).length;
  const edgeLog = (await stats()).edge;
  out.edgeSigned = {
    playlists: edgeLog.filter((e) => e.id === channel.id && e.token === 'ok' && e.path.endsWith('.m3u8') && e.status === 200).length,
    segments: edgeLog.filter((e) => e.id === channel.id && e.token === 'ok' && e.path.endsWith('.ts') && e.status === 200).length,
    refused: edgeLog.filter((e) => e.status === 403).length,
  };

  // 3. The same address unsigned, and with a forged signature: the edge refuses both, and
  // the host name the certificate was not accepted for gets no answer at all.
  const signed = out.played.ctx.src;
  const plain = signed.replace(/\?.*$/, '');
  const forged = signed.replace(/token=([^&.]*)\.([^&]*)/, (_, exp, sig) => `token=${exp}.${sig.slice(0, -2)}${sig.endsWith('AA') ? 'BB' : 'AA'}`);
  out.plain = await wd.run(FETCH, plain);
  out.forged = await wd.run(FETCH, forged);
  out.otherHost = await wd.run(FETCH, signed.replace('https://127.0.0.1:', 'https://localhost:'));
  out.refusals = (await stats()).edge.filter((e) => e.status === 403).map((e) => e.token);

  // 4. A pointer press on another signed channel: it plays from its own signed address, and
  // the first one is released as the player stops using it.
  mark('refused');
  out.releasedBeforeZap = await releases();
  await pointerAt(ROW(next.id));
  const zapped = await wd.until('the next signed channel to start', async () => {
    const s = await state();
    return s.ctx && s.ctx.id === next.id && s.ctx.started ? s : null;
  }, 60_000);
  out.zapped = await clockPast(state, zapped);
  out.zapped.advanced = out.zapped.t > zapped.t;
  out.zapReleased = await wd.until('the first address released', async () => {
    const urls = await releases();
    return urls.includes(signed) ? urls : null;
  }, 20_000).catch(releases);

  mark('zapped');
  // 5. Leaving the screen (the rail's home link, by pointer) releases the one it played.
  await pointerAt('.nk-rail__brand');
  out.left = await wd.until('the home page', async () => (['/', '/index.html'].includes(new URL(await wd.url()).pathname) ? true : null), 30_000);
  out.released = await wd.until('the release at the operator', async () => {
    const urls = await releases();
    return urls.includes(out.zapped.ctx.src) ? urls : null;
  }, 20_000).catch(releases);
  // What is still waiting to be sent: nothing, once the operator's answer is in.
  const QUEUED = `return JSON.parse(localStorage.getItem('nk_play_releases') || '[]');`;
  out.queued = await wd.until('the release queue empty', async () => {
    const q = await wd.run(QUEUED);
    return q.length === 0 ? q : null;
  }, 10_000).catch(() => wd.run(QUEUED));
  mark('left');
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await state().catch(() => null);
  out.edge = await stats().then((s) => s.edge.slice(-10)).catch(() => null);
} finally {
  await wd.stop();
}
console.log(`NK_LIVETV_SIGNED ${JSON.stringify(out)}`);
