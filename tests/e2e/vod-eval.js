// A remote Matroska title through the range proxy and the remux in the program's own page:
// the proxy reports the title's tracks, the subtitle cues read from the bytes it passes on
// reach the player's text track, the player's audio button switches to the second track
// (re-encoded by the remux and played from the position reached), and back to the first.
// window.__nkE2e holds the stream fixture's port.
const cfg = window.__nkE2e;
const base = `http://127.0.0.1:${cfg.port}`;
const V = await import(`${base}/media/page/vod.js`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (m) => fetch(`${base}/_note?m=${encodeURIComponent(m)}`).catch(() => {});
// What the console says, without the page's own update checks (their servers are out of reach).
const said = { error: [], warn: [] };
for (const level of Object.keys(said)) {
  const orig = console[level].bind(console);
  console[level] = (...a) => {
    const text = a.map(String).join(" ");
    if (!/min-version\.json|Updater error|updater_check/.test(text)) said[level].push(text.slice(0, 300));
    orig(...a);
  };
}
const remuxErrors = [];
await window.__NK_BRIDGE__.listen("nk:vodaudio-error", (p) => remuxErrors.push(p));

// The element's state, for the test's log when a step does not come.
const state = () =>
  `t=${v.currentTime.toFixed(2)} paused=${v.paused} seeking=${v.seeking} rs=${v.readyState} ` +
  `b=${Array.from({ length: v.buffered.length }, (_, i) => `${v.buffered.start(i).toFixed(2)}-${v.buffered.end(i).toFixed(2)}`).join(",")} ` +
  `src=${v.currentSrc.slice(0, 40)} err=${v.error?.code ?? ""}`;

async function until(test, ms) {
  const end = performance.now() + ms;
  while (!test() && performance.now() < end) await sleep(100);
  return test();
}

const title = `${base}/media/title.mkv`;
const r = { proxyable: V.isProxyableMkvUrl(title) };
const { playbackUrl, mkvSession } = await V.prepareVodPlayback(title);
r.proxied = /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/stream\.mkv$/.test(playbackUrl);
r.textTracks = (await mkvSession.tracks()).map((t) => `${t.number}:${t.codec}:${t.language}`);
r.audioTracks = (await mkvSession.audioTracks()).map((t) => `${t.number}:${t.codec}:${t.language}:${t.default}`);
note(`tracks: ${JSON.stringify(r)}`);

const { box, handle: h, video: v } = await V.mountTestPlayer();
const subtitles = { sourceUrl: title, mkvSession };
h.src({ src: playbackUrl, type: "video/x-matroska", isLive: false, durationSeconds: 120, subtitles });
h.play().catch(() => {});

// The subtitle manager adds the title's text track; shown, it fills with the proxy's cues.
const ours = () => Array.from(v.textTracks).find((t) => t.label === "English");
await until(() => ours(), 15000);
if (ours() && ours().mode !== "showing") ours().mode = "showing";
await until(() => (ours()?.cues?.length ?? 0) >= 2, 20000);
r.cues = ours()?.cues?.length ?? 0;
r.firstCue = ours()?.cues?.[0] ? `${ours().cues[0].startTime.toFixed(1)}:${ours().cues[0].text}` : null;
r.originalPlays = await until(() => v.currentTime > 2, 20000);
r.originalSrc = v.currentSrc === playbackUrl || v.currentSrc.startsWith("blob:");
note(`original: cues=${r.cues} ${state()}`);
// The title holds still while the remux is looked for; the switch plays it again.
h.pause();

r.remuxAvailable = await V.isRemuxAvailable();
const tracks = await V.discoverAudioTracks(mkvSession, title, null);
r.discovered = tracks.map((t) => `${t.id}:${t.audioStreamIndex}:${t.isDefault}:${V.needsAudioTranscode(t.codec)}`);
const switcher = V.createAudioSwitcher({
  handle: h,
  tracks,
  originalSrc: playbackUrl,
  originalMime: "video/x-matroska",
  originalSubtitles: subtitles,
  sourceUrl: title,
  remuxInputUrl: playbackUrl,
  getKnownDurationSeconds: () => 120,
});

// The viewer's road: the audio button, then the second track in its list.
const control = () => h.el().querySelector(".nk-audio-control");
const items = () => Array.from(h.el().querySelectorAll(".nk-audio-menu__item"));
r.buttonShown = control() !== null && !control().hidden;
h.el().querySelector(".nk-audio-button")?.click();
r.items = items().map((b) => `${b.textContent}:${b.getAttribute("aria-checked")}`);
const switchedAt = v.currentTime;
items()[1]?.click();
r.activeAfterPick = switcher.source.list().find((x) => x.active)?.id ?? null;
// The remux plays through the MPEG-TS engine from where the title was, on its own timeline.
r.remuxPlays = await until(() => v.currentSrc.startsWith("blob:") && !v.paused && v.currentTime > switchedAt + 1, 30000);
r.remuxFromPosition = v.currentTime >= switchedAt - 2;
r.remuxAudio = h.codecInfo().audioCodec;
r.cuesKept = (ours()?.cues?.length ?? 0) >= 2;
r.remuxState = `switchedAt=${switchedAt.toFixed(2)} ${state()}`;
note(`remux: ${r.remuxState} audio=${r.remuxAudio}`);

// Back to the title's own audio through the same list.
h.el().querySelector(".nk-audio-button")?.click();
const backAt = v.currentTime;
items()[0]?.click();
r.activeAfterBack = switcher.source.list().find((x) => x.active)?.id ?? null;
r.backPlays = await until(() => !v.currentSrc.startsWith("blob:") && v.currentTime >= backAt - 1 && !v.paused, 20000);
r.backState = `backAt=${backAt.toFixed(2)} ${state()}`;
note(`back: ${r.backState}`);

switcher.dispose();
r.buttonGone = control().hidden;
mkvSession.stop();
await h.dispose();
box.remove();
r.remuxErrors = remuxErrors;
r.errors = said.error;
r.warnings = said.warn.filter((w) => /nk:vod|nk:subtitles/.test(w));
return r;
