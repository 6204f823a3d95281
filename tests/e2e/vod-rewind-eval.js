// A remote Matroska film with three text tracks through the range proxy in the program's own
// player: it plays with the proxy's cues, is sent forward and then back by the remote's rewind
// key, and the page goes on answering while the engine seeks back. window.__nkE2e holds the stream fixture's port.
const cfg = window.__nkE2e;
const base = `http://127.0.0.1:${cfg.port}`;
const V = await import(`${base}/media/page/vod.js`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (m) => fetch(`${base}/_note?m=${encodeURIComponent(m)}`).catch(() => {});
const errors = [];
const orig = console.error.bind(console);
console.error = (...a) => {
  const text = a.map(String).join(" ");
  if (!/min-version\.json|Updater error|updater_check/.test(text)) errors.push(text.slice(0, 300));
  orig(...a);
};
async function until(test, ms) {
  const end = performance.now() + ms;
  while (!test() && performance.now() < end) await sleep(100);
  return test();
}

const title = `${base}/media/title.mkv`;
const { playbackUrl, mkvSession } = await V.prepareVodPlayback(title);
const r = { proxied: /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/stream\.mkv$/.test(playbackUrl) };
r.textTracks = (await mkvSession.tracks()).map((t) => `${t.number}:${t.codec}:${t.language}`);

const { box, handle: h, video: v } = await V.mountTestPlayer();
h.src({ src: playbackUrl, type: "video/x-matroska", isLive: false, durationSeconds: 120, subtitles: { sourceUrl: title, mkvSession } });
h.play().catch(() => {});
const state = () => `t=${v.currentTime.toFixed(2)} paused=${v.paused} seeking=${v.seeking} rs=${v.readyState}`;

const english = () => Array.from(v.textTracks).find((t) => t.label === "English");
await until(() => english(), 15000);
if (english() && english().mode !== "showing") english().mode = "showing";
r.plays = await until(() => v.currentTime > 3 && (english()?.cues?.length ?? 0) >= 2, 30000);
r.cuesBefore = english()?.cues?.length ?? 0;
// Only the tracks the subtitle manager made from the proxy's list; the engine's own would be
// three more.
await sleep(500);
r.trackLabels = Array.from(v.textTracks, (t) => t.label).sort();
note(`playing: ${state()} tracks=${r.trackLabels.join("|")}`);

v.currentTime = 60;
r.forward = await until(() => !v.seeking && v.currentTime >= 60.5, 20000);
note(`forward: ${state()}`);

// The page's own clock while the engine seeks back: a blocked main thread shows as a gap.
let last = performance.now();
r.longestStallMs = 0;
const ticker = setInterval(() => {
  const now = performance.now();
  r.longestStallMs = Math.max(r.longestStallMs, Math.round(now - last));
  last = now;
}, 50);
// Back as the remote's rewind key does it, through the player's own key handling (10 s a
// press), three presses.
const from = v.currentTime;
for (let i = 0; i < 3; i++) document.dispatchEvent(new KeyboardEvent("keydown", { key: "MediaRewind", bubbles: true, cancelable: true }));
const target = from - 30;
await until(() => v.seeking, 2000);
await until(() => !v.seeking, 20000);
r.landedAt = v.currentTime;
r.landed = !v.seeking && Math.abs(v.currentTime - target) <= 2;
r.playsAfter = await until(() => v.currentTime > target + 1 && v.currentTime < target + 6, 15000);
clearInterval(ticker);
note(`back: from=${from} landed=${r.landedAt} ${state()} stall=${r.longestStallMs}`);
// The cue on screen at the target came over the proxy's cue event (the engine has no text
// track to take it from).
r.cueAtTarget = await until(
  () =>
    Array.from(english()?.cues ?? []).some((c) => c.startTime >= target - 1 && c.startTime <= target + 4 && /^eng \d+$/.test(c.text)),
  10000,
);

mkvSession.stop();
await h.dispose();
box.remove();
r.errors = errors;
return r;
