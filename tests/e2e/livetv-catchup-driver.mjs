// Replay on the live TV screen, in the real program: a channel with an archive tuned live
// shows now and next in its side guide; a past programme opened from the guide plays from
// the provider's timeshift address and goes on where it was after the network is cut for
// 3 s; "Back to live" returns to the live stream; "j" while
// live goes back in time and returns again; and a programme handed over from the guide page
// lands in replay. Prints one JSON line of what it saw; livetv_catchup.sh judges it.
import fs from 'node:fs';
import { clockPast, inspected, playLiveAsTs, pressKeys, signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, dir] = process.argv;
const artifacts = process.env.NK_ARTIFACTS;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(`${dir}/streams.json`, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const streamLog = () => fetch(`http://127.0.0.1:${streams.port}/_log`).then((r) => r.json());
const live = `http://127.0.0.1:${streams.port}/live/ac3.ts`;
// The archive comes at three times the channel's own pace, as an archive server sends a
// replay: the player does not hold all of it at once, so a cut of the network reaches it.
const archive = `http://127.0.0.1:${streams.port}/pace=3/media/live-ac3.ts`;
const cutStreams = (ms) => fetch(`http://127.0.0.1:${streams.port}/_cut?ms=${ms}`).then((r) => r.json());
const ARCHIVE = 5;
const ch = await control('live', { index: ARCHIVE, url: live, catchup: archive, archiveDays: 3 });

const STATE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const cu = live && live.replay();
  const v = document.querySelector('#player-wrap video');
  const entries = Array.from(document.querySelectorAll('#epg-list [data-epg-idx]'));
  const entry = (b) => ({
    idx: Number(b.dataset.epgIdx),
    title: b.querySelector('.nk-guide-entry__title').textContent,
    start: Number((/start=(\\d+)/.exec(b.textContent) || [])[1]),
    airing: b.dataset.airing === 'true',
    playing: b.dataset.nowPlaying === 'true',
    replay: !!b.querySelector('.nk-guide-entry__replay'),
  });
  return {
    rows: document.querySelectorAll('#viewport .nk-channel-row[data-id]').length,
    ctx: tune ? { id: tune.channel, seq: tune.seq, started: tune.started, live: tune.live, src: tune.src } : null,
    catchup: cu ? { kind: cu.kind, start: cu.start, stop: cu.stop, title: cu.title, channelId: cu.channel } : null,
    t: v ? v.currentTime : null,
    at: cu ? cu.at : null,
    media: v ? { ready: v.readyState, network: v.networkState, error: v.error && v.error.code, paused: v.paused, buffered: Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]) } : null,
    header: { state: document.getElementById('current')?.getAttribute('data-state'), title: document.getElementById('now-title')?.textContent, sub: document.getElementById('now-sub')?.textContent, backLive: !document.getElementById('now-back-live')?.hidden, more: !document.getElementById('current-more-btn')?.hidden },
    panel: { shown: !document.getElementById('epg')?.hidden, toggle: !document.getElementById('guide-toggle')?.hidden, entries: entries.map(entry), markup: document.querySelectorAll('#epg-list script, #epg-list img').length, days: Array.from(document.querySelectorAll('#epg-list [data-epg-day]'), (d) => d.textContent) },
    pwned: window.__nkPwned ?? null,
  };`;

const wd = new WebDriver(Number(wdPort));
const out = { channel: ch };
const state = () => wd.run(STATE);
const keys = (text) => pressKeys(wd, text);
// Started and the media clock moves, in the mode `want` says.
// A replay of the programme `entry` from its start. On a loaded machine the replay may stall
// and go on by itself from where it was (a continuation), a moment into the programme: that
// is still the programme from its start.
const fromStartOf = (entry, catchup) => catchup.start >= entry.start && catchup.start - entry.start < 10_000;

async function playing(what, want, ms = 60_000) {
  const first = await wd.until(what, async () => {
    const s = await state();
    return s.ctx && s.ctx.id === ch.id && s.ctx.started && want(s) && s.t > 0 ? s : null;
  }, ms);
  const later = await clockPast(state, first);
  return { ...later, advanced: later.t > first.t, sameStart: later.ctx.seq === first.ctx.seq };
}
const timeshiftHits = async () => {
  const stats = await control('stats');
  return Object.keys(stats.servers[0].hits).filter((k) => k.startsWith('/timeshift/'));
};

try {
  await wd.start(binary, []);
  await signInWithCode(wd, fakes.code);
  await sleep(1500);
  await wd.until('the catalogue warm-up to end', () => wd.run(`return !document.querySelector('.warming-strip') || null;`), 60_000);
  await wd.run(`localStorage.setItem('nk_epg_visible', 'true'); return true;`);
  await playLiveAsTs(wd);

  await wd.navigate('app://localhost/livetv');
  await wd.until('the channel list', async () => ((await state()).rows > 0 ? true : null), 60_000);

  // 1. Live, with now and next in the side guide.
  await wd.run(`document.activeElement && document.activeElement.blur(); return true;`);
  await keys(String(ch.num));
  out.live = await playing('the live channel', (s) => s.ctx.live);
  out.panel = await wd.until('the side guide', async () => {
    const s = await state();
    return s.panel.entries.some((e) => e.airing) ? s : null;
  }, 30_000);
  if (artifacts) await wd.screenshot(`${artifacts}/livetv-catchup-live.png`).catch(() => {});

  // 2. A past programme from the side guide, replayed from the archive.
  const past = out.panel.panel.entries.filter((e) => e.replay).at(-2);
  out.picked = past ?? null;
  await wd.run(`document.querySelector('#epg-list [data-epg-idx="${past.idx}"]').click(); return true;`);
  out.dialog = await wd.until('the programme dialog', () => wd.run(`
    const d = document.getElementById('programme-dialog');
    return d && d.open ? Array.from(d.querySelectorAll('[data-action]')).filter((b) => !b.hidden).map((b) => b.dataset.action) : null;`));
  await wd.run(`document.querySelector('#programme-dialog [data-action="catchup"]').click(); return true;`);
  out.replay = await playing('the replay', (s) => !s.ctx.live && s.catchup);
  out.replayHits = await timeshiftHits();
  out.archiveAsked = (await streamLog()).filter((e) => e.rest === '/media/live-ac3.ts').length;
  if (artifacts) await wd.screenshot(`${artifacts}/livetv-catchup-replay.png`).catch(() => {});

  // 2b. The network to the stream goes for 3 s in the middle of the replay: the replay goes on
  // from where it was, not live.
  const going = await wd.until('the replay well under way', async () => {
    const s = await state();
    return s.ctx && !s.ctx.live && s.catchup && s.ctx.started && s.at - s.catchup.start >= 15_000 ? s : null;
  }, 60_000);
  const cutAt = Date.now();
  await cutStreams(3_000);
  await sleep(3_000);
  // Playing again: a replay whose clock moves over a second, seen after the network is back.
  let seen = null;
  out.blip = await wd.until('the replay after the cut', async () => {
    const s = await state();
    const before = seen;
    seen = s;
    if (!s.ctx || s.ctx.live || !s.catchup || !s.ctx.started || !before || before.ctx?.seq !== s.ctx.seq) return null;
    return s.t > before.t && s.at > before.at ? { ...s, advanced: true } : null;
  }, 60_000);
  // Where it plays a few seconds on: from where it was (it may have played on a little from
  // its buffer), not from the top of the archive 15 s back.
  await sleep(8_000);
  const later = await state();
  out.blipAfter = { at: later.at, live: later.ctx && later.ctx.live, seq: later.ctx && later.ctx.seq };
  out.blipBackMs = later.at - going.at;
  out.blipJumpMs = later.at - going.at - (Date.now() - cutAt);
  out.blipContinued = out.blip.ctx.seq > going.ctx.seq;
  out.blipCutRequests = (await streamLog()).filter((e) => e.status === 'cut').length;

  // 3. Back to live.
  await wd.run(`document.getElementById('now-back-live').click(); return true;`);
  out.backLive = await playing('live again', (s) => s.ctx.live && !s.catchup);

  // 4. "j" while live goes back in time; the button returns again.
  await wd.run(`document.activeElement && document.activeElement.blur(); return true;`);
  const before = Date.now();
  await keys('j');
  out.shifted = await playing('the timeshift', (s) => !s.ctx.live && s.catchup && s.catchup.kind === 'timeshift');
  out.shiftedBehindMs = before - out.shifted.catchup.start;
  await wd.run(`document.getElementById('now-back-live').click(); return true;`);
  out.returned = await playing('live after the timeshift', (s) => s.ctx.live && !s.catchup);

  // 5. A programme handed over from the guide page lands in replay.
  const handed = out.panel.panel.entries.filter((e) => e.replay).at(-3);
  const stop = handed.start + 3_600_000;
  await wd.navigate(`app://localhost/livetv?channel=${ch.id}&cstart=${handed.start}&cstop=${stop}&ctitle=${encodeURIComponent(handed.title)}`);
  out.handOver = await playing('the handed-over replay', (s) => !s.ctx.live && s.catchup && fromStartOf(handed, s.catchup), 90_000);
  out.handOverUrl = await wd.url();
  out.handed = handed;

  // 6. The channel marked audio-only plays as a radio card that names the programme on air.
  await wd.run(`
    const state = JSON.parse(localStorage.getItem('nk_playlists'));
    localStorage.setItem('nk_audio_only:' + state.selectedId, JSON.stringify([String(args[0])]));
    document.activeElement && document.activeElement.blur();
    return true;`, ch.id);
  await keys(String(ch.num));
  out.radio = await wd.until('the radio card', () =>
    wd.run(`const wrap = document.getElementById('player-wrap');
      const line = document.querySelector('#radio-display [data-radio-nowplaying]');
      return wrap.getAttribute('data-radio-mode') === 'on' && line && !line.hidden ? { programme: line.textContent } : null;`), 60_000);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await state().catch(() => null);
  out.streamLog = (await streamLog().catch(() => [])).slice(-12).map((e) => `${e.method} ${e.path} ${e.range ?? ''} ${e.status}`);
} finally {
  await wd.stop();
}
console.log(`NK_LIVETV_CATCHUP ${JSON.stringify(out)}`);
