// The embedded player in the program's own page, against the stream fixture over loopback:
// each format reaches "playing" with its time advancing, two quick source changes play only
// the second, a token refusal asks once for a new token and then plays, Basic credentials
// stay with their own origin across a redirect, access denials end in their detail and
// message, and the start watchdog calls a stalled start slow and then gives up.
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
// The page's own update checks run beside the player and reach for the operator's
// servers, which this machine cannot reach: their failures are not the player's.
const updater = /min-version\.json|Updater error|updater_check/;
const keep = (list, orig) => (...a) => {
  const text = a.map(String).join(" ");
  if (!updater.test(text)) list.push(text.slice(0, 300));
  orig(...a);
};
console.error = keep(errors, console.error.bind(console));
console.warn = keep(warnings, console.warn.bind(console));
const dh = `dh=${encodeURIComponent(window.__nkE.denyHeader)}`;

// Every scenario mounts its own player on a placeholder in the route's own document: one
// element that runs media source after media source stalls now and then in WebKitGTK
// (shaka-player alone does that too), which is not what these checks are about. The
// watchdog and denial scenarios run beside the playing ones, each in a box of its own.
//
// WebKitGTK's media pipeline also, now and then (one start in ten or so, with or without
// this player), never finishes the first seek of a fresh media source: the element stays
// seeking at ready state 1 with the media buffered ahead, and further seeks or a pause and
// play do not free it. Or, under load, it reaches "playing" with the media buffered ahead and
// then its clock stands still or crawls (0.8 s in 5 s was seen), with no error, no pause and
// no wait: the media is all there, the pipeline does not run it. A playing scenario that
// ends in exactly one of those states runs again on a fresh mount, at most twice; the test's
// log lists each such rerun (r.stuckStarts).
let slots = 0;
async function mount() {
  const box = document.createElement("div");
  const at = slots++;
  box.style.cssText = `position:fixed;left:${(at % 3) * 330}px;top:${Math.floor(at / 3) * 190}px;width:320px;height:180px;z-index:99999;background:#000`;
  document.body.appendChild(box);
  const placeholder = document.createElement("video");
  placeholder.id = `e2e-player-${at}`;
  placeholder.className = "e2e-slot";
  box.appendChild(placeholder);
  const h = (await P.mountEmbeddedPlayer(placeholder, { autoplay: true })).handle;
  const v = h.getMediaElement();
  v.muted = true;
  return { h, v, placeholder, box };
}
async function unmount(p) {
  await p.h.dispose();
  const back = document.getElementById(p.placeholder.id) === p.placeholder;
  p.box.remove();
  return back;
}

// Waits for the element to play after a source change, then for its time to move on by a second.
async function plays({ h, v }, source, { within = 15000 } = {}) {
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
  const until = performance.now() + 8000;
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
    stuck: !playing && !gaveUp && stuckStart(v),
    frozen: playing && !gaveUp && t2 < t1 + 1 && !v.paused && !v.error && v.readyState >= 3 && bufferedAhead(v),
    decodeFault: gaveUp && decodeFault(v, h),
  };
}

function stuckStart(v) {
  return v.seeking && v.readyState < 3 && bufferedAhead(v);
}

// Whether the media is buffered from the clock to at least a second past it.
function bufferedAhead(v) {
  for (let i = 0; i < v.buffered.length; i++) if (v.buffered.start(i) <= v.currentTime + 0.1 && v.buffered.end(i) > v.currentTime + 1) return true;
  return false;
}

// The pipeline's own decoder failed (now and then on a variant switch within one source
// buffer): the element reports a decode error, shaka an operation that failed on it.
function decodeFault(v, h) {
  if (v.error && v.error.code === MediaError.MEDIA_ERR_DECODE) return true;
  return /\b30(14|16)\b/.test(String(h.codecInfo().errorDetail ?? ""));
}
const pipelineError = /Shaka Error 30(14|16)\b|MEDIA_ERR_DECODE/;

// Runs a playing scenario on a fresh mount, again when its start got stuck as above or the
// pipeline's decoder failed under it; such a run's pipeline errors go to the log, not the result.
async function scenario(name, run) {
  for (let attempt = 1; ; attempt++) {
    const p = await mount();
    const errorsBefore = errors.length;
    const result = await run(p);
    note(`${name}: ${JSON.stringify(result)}`);
    await back(p);
    const fault = result.stuck ? "stuck" : result.frozen ? "clock stood still or crawled" : result.decodeFault ? "decoder failed" : null;
    if (!fault || attempt === 3) return result;
    const during = errors.splice(errorsBefore);
    errors.push(...during.filter((e) => !pipelineError.test(e)));
    note(`${name}: run again (${fault}); pipeline errors: ${JSON.stringify(during.filter((e) => pipelineError.test(e)))}`);
    r.stuckStarts.push(`${name} (${fault})`);
  }
}

// A source that must give up: when, with which detail, and what the screens make of it.
async function givesUp({ h }, source, { within = 40000 } = {}) {
  const t0 = performance.now();
  let errorsSeen = 0;
  let limitEvents = 0;
  let limitAt = null;
  const onError = () => errorsSeen++;
  const onLimit = () => {
    limitEvents++;
    limitAt ??= Math.round(performance.now() - t0);
  };
  h.on("error", onError);
  h.on(P.CONNECTION_LIMIT_EVENT, onLimit);
  h.src(source);
  h.play().catch(() => {});
  while (!errorsSeen && performance.now() - t0 < within) await sleep(100);
  const ms = Math.round(performance.now() - t0);
  await sleep(300); // a second give-up would come now
  h.off("error", onError);
  h.off(P.CONNECTION_LIMIT_EVENT, onLimit);
  const detail = h.codecInfo().errorDetail;
  return { ms, errors: errorsSeen, limitEvents, limitAt, detail, denial: P.denialFromErrorText(detail), verdict: P.denialVerdict(detail) };
}

// The start watchdog over a source, armed at once: when it called slow and when it gave up.
async function watched(p, source, { within = 35000 } = {}) {
  const t0 = performance.now();
  const at = {};
  p.h.src(source);
  p.h.play().catch(() => {});
  const cancel = P.watchStart(p.h, {
    slow: () => (at.slow = Math.round(performance.now() - t0)),
    giveUp: () => (at.giveUp = Math.round(performance.now() - t0)),
  });
  while (at.giveUp === undefined && performance.now() - t0 < within) await sleep(200);
  cancel();
  return { ...at, started: P.hasStarted(p.h), detail: p.h.codecInfo().errorDetail };
}

const r = { formats: {}, placeholderBack: true, stuckStarts: [] };
const back = async (p) => (r.placeholderBack &&= await unmount(p));

// The formats, one after the other, then the source changes, the token and the credentials.
async function playing() {
  const formats = {
    hlsTs: { src: `${base}/media/hls-ts/master.m3u8` },
    hlsFmp4: { src: `${base}/media/hls-fmp4/index.m3u8` },
    hlsFmp4Split: { src: `${base}/media/hls-fmp4/split.m3u8` },
    dash: { src: `${base}/media/dash/manifest.mpd` },
    tsAc3: { src: `${base}/live/ac3.ts` },
    mp4: { src: `${base}/media/movie.mp4`, isLive: false },
    tsServingHls: { src: `${base}/fake/hls.ts` },
  };
  for (const [name, source] of Object.entries(formats)) r.formats[name] = await scenario(name, (p) => plays(p, source));

  // An MP4 with English and Arabic timed text and no stored preference: the Arabic track
  // shows with cues read from the file, the English one stays off, the delay moves them.
  r.subs = await scenario("subs", async (p) => {
    const src = `${base}/media/subs.mp4`;
    const x = await plays(p, { src, isLive: false, subtitles: { sourceUrl: src } });
    const ours = (lang) => Array.from(p.v.textTracks).find((t) => t.language === lang && ["Arabic", "English"].includes(t.label));
    const until = performance.now() + 10000;
    while (performance.now() < until && !(ours("ara")?.mode === "showing" && ours("ara").cues?.length)) await sleep(200);
    const ar = ours("ara");
    const en = ours("eng");
    x.arabic = ar ? `${ar.label}:${ar.mode}:${ar.cues?.length ?? 0}` : "none";
    x.englishMode = en ? en.mode : "none";
    // The webview lists the file's in-band copies of the same tracks too; one may show, not two.
    x.tracks = Array.from(p.v.textTracks).map((t) => `${t.kind}/${t.language}/${t.label}/${t.mode}`).join(",");
    x.showing = Array.from(p.v.textTracks).filter((t) => t.mode === "showing").length;
    const firstStart = ar?.cues?.length ? ar.cues[0].startTime : null;
    x.delay = p.h.subtitleDelay(0.5);
    x.shifted = firstStart === null ? null : Math.round((ar.cues[0].startTime - firstStart) * 1000);
    return x;
  });

  // Two quick changes: the low variant, at once replaced by the high one.
  r.quick = await scenario("quick", async (p) => {
    await log(true);
    p.h.src({ src: `${base}/media/hls-ts/lo/index.m3u8` });
    const x = await plays(p, { src: `${base}/media/hls-ts/hi/index.m3u8` });
    x.loRequests = (await log()).filter((e) => e.rest.startsWith("/media/hls-ts/lo/seg_")).length;
    return x;
  });

  // A playback token the server refuses: one request for a new one, then the stream plays.
  r.token = await scenario("token", async (p) => {
    await log(true);
    let events = 0;
    p.h.on(P.PLAY_TOKEN_EXPIRED_EVENT, async () => {
      events++;
      const { token } = await (await fetch(`${base}/_mint`)).json();
      p.h.src({ src: `${base}/${dh}/tok=${token}/media/hls-ts/lo/index.m3u8`, continuePlay: true });
    });
    const x = await plays(p, { src: `${base}/${dh}/tok=stale/media/hls-ts/lo/index.m3u8` }, { within: 30000 });
    x.events = events;
    x.refused = (await log()).filter((e) => e.status === 403 && e.path.includes("/tok=stale/")).length;
    return x;
  });

  // Basic credentials across a redirect to another origin, through both engines.
  await log(true);
  r.redirectTs = await scenario("redirectTs", (p) => plays(p, { src: `http://u:p@127.0.0.1:${cfg.port}/redirect=other/live/ac3.ts` }));
  r.redirectHls = await scenario("redirectHls", (p) =>
    plays(p, { src: `http://u:p@127.0.0.1:${cfg.port}/redirect=other/media/hls-ts/lo/index.m3u8` }),
  );
  const seen = (await log()).filter((e) => e.path.includes("redirect=other") || e.port === "other");
  r.credentials = {
    main: seen.filter((e) => e.port === "main" && e.authorization).length,
    other: seen.filter((e) => e.port === "other" && e.authorization).length,
    otherTotal: seen.filter((e) => e.port === "other").length,
  };
  note(`credentials: ${JSON.stringify(r.credentials)}`);
}

// Denials the server states three ways; the geo block also under the start watchdog.
async function denials() {
  let p = await mount();
  r.geoWatch = await watched(p, { src: `${base}/${dh}/deny=403/code=Geo_Blocked/media/hls-ts/lo/index.m3u8` });
  r.geo = { detail: r.geoWatch.detail, denial: P.denialFromErrorText(r.geoWatch.detail), verdict: P.denialVerdict(r.geoWatch.detail) };
  note(`geo: ${JSON.stringify(r.geoWatch)}`);
  await back(p);
  p = await mount();
  r.expired = await givesUp(p, { src: `${base}/deny=403/via=json/code=Account_Expired/media/hls-ts/lo/index.m3u8` });
  note(`expired: ${JSON.stringify(r.expired)}`);
  await back(p);
  p = await mount();
  r.limit = await givesUp(p, { src: `${base}/deny=403/via=text/text=Max%20Connections%20reached/media/hls-ts/lo/index.m3u8` });
  note(`limit: ${JSON.stringify(r.limit)}`);
  await back(p);
}

// A start whose segments never come: slow at 12 s, given up 18 s later.
async function stalled() {
  const p = await mount();
  r.stall = await watched(p, { src: `${base}/stall=0/media/hls-ts/hi/index.m3u8` });
  note(`stall: ${JSON.stringify(r.stall)}`);
  await back(p);
}

await Promise.all([playing(), denials(), stalled()]);
r.errors = errors.slice(0, 20);
r.warnings = warnings.slice(0, 200);
return r;
