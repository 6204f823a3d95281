// Peer-assisted delivery in the program's own page, against the swarm fixture over
// loopback: the first play of a film whose swarm was not asked for yet goes over HTTP, the
// next one finds the swarm at hand and tries the peer engine (real shaka-player, real peer
// library), which reports its byte split when it ends; a live channel never asks for a
// swarm. Two players of the same film side by side, where the webview has WebRTC, show
// whether peers meet.
// window.__nkE2e holds the fixture's port.
const cfg = window.__nkE2e;
const base = `http://127.0.0.1:${cfg.port}`;
const P = await import(`${base}/page/player.js`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (m) => fetch(`${base}/_note?m=${encodeURIComponent(m)}`).catch(() => {});
const log = async () => (await fetch(`${base}/_log`)).json();
// What a run before this one, ended by a hung page, left in the fixture's log is not ours.
await fetch(`${base}/_reset`);
const errors = [];
const libraryNotes = [];
// The page's own update checks reach for servers this machine cannot reach. The peer
// library sets a shaka-player 4 option that shaka-player 5 no longer has, which shaka-player
// reports and ignores: kept apart, it is not the player's fault.
const updater = /min-version\.json|Updater error|updater_check/;
const oldOption = /unrecognized key \.streaming\.useNativeHlsOnSafari/;
const orig = console.error.bind(console);
console.error = (...a) => {
  const text = a.map(String).join(" ");
  if (oldOption.test(text)) libraryNotes.push(text.slice(0, 200));
  else if (!updater.test(text)) errors.push(text.slice(0, 300));
  orig(...a);
};

// The peer library's own trace (its "debug" channels, switched on by the test's init script).
const trace = [];
for (const level of ["log", "debug", "info"]) {
  const o = console[level].bind(console);
  console[level] = (...a) => {
    const text = a.map(String).join(" ");
    if (/p2pml/.test(text) && trace.length < 80) trace.push(text.replace(/%c/g, "").slice(0, 200));
    o(...a);
  };
}

let slots = 0;
async function mount() {
  const box = document.createElement("div");
  const at = slots++;
  box.style.cssText = `position:fixed;left:${(at % 3) * 330}px;top:0;width:320px;height:180px;z-index:99999;background:#000`;
  document.body.appendChild(box);
  const placeholder = document.createElement("video");
  box.appendChild(placeholder);
  const h = (await P.mountEmbeddedPlayer(placeholder, { autoplay: true })).handle;
  const v = h.getMediaElement();
  v.muted = true;
  return { h, v, box };
}
async function unmount(p) {
  await p.h.dispose();
  p.box.remove();
}
// Plays an address until its time has moved on by two seconds (or 25 s have passed).
async function plays({ h, v }, src, within = 25000) {
  let gaveUp = false;
  const onError = () => (gaveUp = true);
  h.on("error", onError);
  h.src({ src });
  h.play().catch(() => {});
  const t0 = performance.now();
  while (!gaveUp && v.currentTime < 2 && performance.now() - t0 < within) await sleep(200);
  h.off("error", onError);
  return { advanced: v.currentTime >= 2, gaveUp, t: Math.round(v.currentTime * 10) / 10, ms: Math.round(performance.now() - t0) };
}

const FILM = `${base}/movie/u/p/77.m3u8`;
const r = { rtc: typeof RTCPeerConnection, enabled: P.peerDeliveryEnabled() };

let p = await mount();
r.first = await plays(p, FILM);
await unmount(p);
await sleep(500);
r.afterFirst = await log();
note(`first: ${JSON.stringify(r.first)}`);

p = await mount();
// Room for a peer start that fails its first frame (10 s) and is rebuilt over HTTP.
r.second = await plays(p, FILM, 45000);
await sleep(2000);
await unmount(p);
await sleep(1000);
r.afterSecond = await log();
note(`second: ${JSON.stringify(r.second)}`);

if (r.rtc === "function") {
  const a = await mount();
  const b = await mount();
  r.pair = await Promise.all([plays(a, FILM), plays(b, FILM)]);
  await sleep(6000);
  await unmount(a);
  await unmount(b);
  await sleep(1000);
  note(`pair: ${JSON.stringify(r.pair)}`);
}

p = await mount();
r.live = await plays(p, `${base}/live/u/p/5.m3u8`);
await unmount(p);
note(`live: ${JSON.stringify(r.live)}`);
r.end = await log();
r.stillEnabled = P.peerDeliveryEnabled();
r.errors = errors.slice(0, 20);
r.libraryNotes = libraryNotes.length;
r.trace = trace;
return r;
