// The body of an async function evaluated in the main window: while a flooding page is
// sniffed, a ticker asks the backend for something every 50 ms and keeps the longest wait
// between two answers; the sniff's events are counted until it ends.
const B = window.__NK_BRIDGE__;
const port = window.__nkE2e.port;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const counts = { candidates: 0, drm: 0, done: 0, hugeCandidates: 0 };
await B.listen("nk:sniff-candidate", (p) => {
  counts.candidates += 1;
  if (String(p && p.url).length > 8192) counts.hugeCandidates += 1;
});
await B.listen("nk:sniff-drm", () => (counts.drm += 1));
await B.listen("nk:sniff-done", () => (counts.done += 1));

let ticking = true;
let longestGapMs = 0;
let ticks = 0;
const ticker = (async () => {
  let last = Date.now();
  while (ticking) {
    await B.invoke("plugin:window|is_visible", { label: "main" });
    await sleep(50);
    const now = Date.now();
    longestGapMs = Math.max(longestGapMs, now - last);
    last = now;
    ticks += 1;
  }
})();

const started = Date.now();
await B.invoke("sniff_page", { url: `http://127.0.0.1:${port}/sniff/page.html`, timeoutMs: 15000 });
while (counts.done === 0 && Date.now() - started < 80000) await sleep(100);
await sleep(500);
ticking = false;
await ticker;
return { ...counts, longestGapMs, ticks, tookMs: Date.now() - started };
