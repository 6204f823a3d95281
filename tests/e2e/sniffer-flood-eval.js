// The body of an async function evaluated in the main window: while a flooding page is
// sniffed, a ticker asks the backend for something every 50 ms and keeps the longest wait
// between two answers; the sniff's events are counted until the flood has been through the
// watcher and the events it may bring have come, and the sniff is then cancelled.
//
// What the ticker and the steps below share lives in one object. JavaScriptCore (WebKitGTK
// 2.50) sometimes loses a write to a `let` of this body made after many awaits: the other
// closures went on reading the old value, so a `ticking = false` never stopped the ticker and
// the run ended at its time limit. A property of an object the closures share is not lost.
const B = window.__NK_BRIDGE__;
const port = window.__nkE2e.port;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = { ticking: true, longestGapMs: 0, ticks: 0, candidates: 0, drm: 0, done: 0, hugeCandidates: 0 };
const deadline = Date.now() + 90000;
await B.listen("nk:sniff-candidate", (p) => {
  run.candidates += 1;
  if (String(p && p.url).length > 8192) run.hugeCandidates += 1;
});
await B.listen("nk:sniff-drm", () => (run.drm += 1));
const sniffEnded = new Promise((resolve) =>
  B.listen("nk:sniff-done", () => {
    run.done += 1;
    resolve();
  }),
);

// The first answer waits for whatever the page's own start-up keeps busy on a loaded
// machine; the waits counted begin after it, before the sniff starts.
await B.invoke("plugin:window|is_visible", { label: "main" });
const ticker = (async () => {
  let last = Date.now();
  while (run.ticking) {
    await B.invoke("plugin:window|is_visible", { label: "main" });
    await sleep(50);
    const now = Date.now();
    run.longestGapMs = Math.max(run.longestGapMs, now - last);
    last = now;
    run.ticks += 1;
  }
})();

const started = Date.now();
const taken = async () => Number(await (await fetch(`http://127.0.0.1:${port}/reports/flood-taken`)).text());
await B.invoke("sniff_page", { url: `http://127.0.0.1:${port}/sniff/page.html`, timeoutMs: 120000 });
// The sniff ends once the whole flood has been through the watcher and the events it may
// bring have come; at the deadline, with what came by then.
while (!((await taken()) > 0 && run.candidates >= 200 && run.drm >= 1) && Date.now() < deadline) await sleep(100);
const floodMs = Date.now() - started;
const floodTaken = (await taken()) > 0;
await B.invoke("cancel_sniff", {});
await Promise.race([sniffEnded, sleep(Math.max(0, deadline - Date.now()))]);
// Time for an event past the sniff's share to show itself.
await sleep(500);
run.ticking = false;
await ticker;
const { ticking, ...counts } = run;
return { ...counts, floodTaken, floodMs, tookMs: Date.now() - started };
