// The embedded player in the program's own page, against the stream fixture over loopback:
// each format reaches "playing" with its time advancing, two quick source changes play only
// the second, a token refusal asks once for a new token and then plays, and Basic
// credentials stay with their own origin across a redirect.
// window.__nkE2e holds the fixture's ports.
const cfg = window.__nkE2e;
const base = `http://127.0.0.1:${cfg.port}`;
const other = `http://127.0.0.1:${cfg.otherPort}`;
const P = await import(`${base}/media/page/player.js`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (m) => fetch(`${base}/_note?m=${encodeURIComponent(m)}`).catch(() => {});
const log = async (clear) => (await fetch(`${base}/_log${clear ? "?clear=1" : ""}`)).json();
const errors = [];
const warnings = [];
const keep = (list, orig) => (...a) => { list.push(a.map(String).join(" ").slice(0, 300)); orig(...a); };
console.error = keep(errors, console.error.bind(console));
console.warn = keep(warnings, console.warn.bind(console));

// The test page: a placeholder in the route's own document. Every scenario mounts its own
// player: one element that runs media source after media source stalls now and then in
// WebKitGTK (shaka-player alone does that too), which is not what these checks are about.
const box = document.createElement("div");
box.style.cssText = "position:fixed;left:0;top:0;width:640px;height:360px;z-index:99999;background:#000";
document.body.appendChild(box);
let h, v, placeholder;
async function mount() {
  placeholder = document.createElement("video");
  placeholder.id = "e2e-player";
  placeholder.className = "e2e-slot";
  box.appendChild(placeholder);
  h = (await P.mountEmbeddedPlayer(placeholder, { autoplay: true })).handle;
  v = h.getMediaElement();
  v.muted = true;
}
async function unmount() {
  await h.dispose();
  const back = document.getElementById("e2e-player") === placeholder;
  placeholder.remove();
  return back;
}

// Waits for the element to play after a source change, then for its time to move on by a second.
async function plays(source, { within = 15000 } = {}) {
  const t0 = performance.now();
  let playing = false;
  const onPlaying = () => (playing = true);
  v.addEventListener("playing", onPlaying);
  let gaveUp = false;
  const onError = () => (gaveUp = true);
  h.on("error", onError);
  if (source) h.src(source);
  h.play().catch(() => {});
  // An element that kept playing across the change raises no new "playing": its state counts,
  // once the new source has started loading (before that it is the old source's state).
  let loading = false;
  const onLoadStart = () => (loading = true);
  v.addEventListener("loadstart", onLoadStart);
  const isPlaying = () => playing || (loading && !v.paused && v.readyState >= 3);
  while (!isPlaying() && !gaveUp && performance.now() - t0 < within) await sleep(100);
  playing = isPlaying();
  const t1 = v.currentTime;
  let t2 = t1;
  const until = performance.now() + 5000;
  while (playing && t2 < t1 + 1 && performance.now() < until) {
    await sleep(250);
    t2 = v.currentTime;
  }
  v.removeEventListener("playing", onPlaying);
  v.removeEventListener("loadstart", onLoadStart);
  h.off("error", onError);
  return {
    playing,
    advanced: t2 >= t1 + 1,
    times: [t1, t2].map((x) => Math.round(x * 100) / 100),
    readyState: v.readyState,
    buffered: Array.from({ length: v.buffered.length }, (_, i) => `${v.buffered.start(i).toFixed(2)}-${v.buffered.end(i).toFixed(2)}`).join(","),
    paused: v.paused,
    startMs: Math.round(performance.now() - t0),
    height: v.videoHeight,
    audioTracks: v.audioTracks ? v.audioTracks.length : null,
    codec: h.codecInfo(),
    gaveUp,
  };
}

const r = { formats: {} };
const formats = {
  hlsTs: { src: `${base}/media/hls-ts/master.m3u8` },
  hlsFmp4: { src: `${base}/media/hls-fmp4/index.m3u8` },
  hlsFmp4Split: { src: `${base}/media/hls-fmp4/split.m3u8` },
  dash: { src: `${base}/media/dash/manifest.mpd` },
  tsAc3: { src: `${base}/live/ac3.ts` },
  mp4: { src: `${base}/media/movie.mp4`, isLive: false },
  tsServingHls: { src: `${base}/fake/hls.ts` },
};
r.placeholderBack = true;
for (const [name, source] of Object.entries(formats)) {
  await mount();
  note(`${name}: mounted`);
  r.formats[name] = await plays(source);
  note(`${name}: ${JSON.stringify(r.formats[name])}`);
  r.placeholderBack &&= await unmount();
}

// Two quick changes: the low variant, at once replaced by the high one.
await mount();
await log(true);
h.src({ src: `${base}/media/hls-ts/lo/index.m3u8` });
r.quick = await plays({ src: `${base}/media/hls-ts/hi/index.m3u8` });
r.quick.loRequests = (await log()).filter((e) => e.rest.startsWith("/media/hls-ts/lo/seg_")).length;
await unmount();

// A playback token the server refuses: one request for a new one, then the stream plays.
await mount();
await log(true);
const dh = `dh=${encodeURIComponent(window.__nkE.denyHeader)}`;
let tokenEvents = 0;
h.on(P.PLAY_TOKEN_EXPIRED_EVENT, async () => {
  tokenEvents++;
  const { token } = await (await fetch(`${base}/_mint`)).json();
  h.src({ src: `${base}/${dh}/tok=${token}/media/hls-ts/lo/index.m3u8`, continuePlay: true });
});
r.token = await plays({ src: `${base}/${dh}/tok=stale/media/hls-ts/lo/index.m3u8` }, { within: 30000 });
r.token.events = tokenEvents;
r.token.refused = (await log()).filter((e) => e.status === 403).length;
await unmount();

// Basic credentials across a redirect to another origin, through both engines.
await log(true);
await mount();
r.redirectTs = await plays({ src: `http://u:p@127.0.0.1:${cfg.port}/redirect=other/live/ac3.ts` });
await unmount();
await mount();
r.redirectHls = await plays({ src: `http://u:p@127.0.0.1:${cfg.port}/redirect=other/media/hls-ts/lo/index.m3u8` });
await unmount();
const seen = await log();
r.credentials = {
  main: seen.filter((e) => e.port === "main" && e.authorization).length,
  mainTotal: seen.filter((e) => e.port === "main").length,
  other: seen.filter((e) => e.port === "other" && e.authorization).length,
  otherTotal: seen.filter((e) => e.port === "other").length,
};

r.errors = errors.slice(0, 20);
r.warnings = warnings.slice(0, 40);
return r;
