// The body of an async function evaluated in the main window: sniffs the test
// server's page and collects what the backend broadcasts until the sniff ends.
const B = window.__NK_BRIDGE__;
const port = window.__nkE2e.port;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const outcome = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: String(e && e.message) }; }
};
const until = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(50);
  return test();
};
const events = [];
for (const name of ["nk:sniff-candidate", "nk:sniff-drm", "nk:sniff-done"])
  await B.listen(name, (p) => events.push({ name, p, at: Date.now() }));
const done = () => events.filter((e) => e.name === "nk:sniff-done");

const r = {};
const started = Date.now();
// Long enough for the watcher's first nudge (a second after the page starts)
// on a loaded machine, where the hidden window's page can take seconds to load.
r.start = await outcome(B.invoke("sniff_page", { url: `http://127.0.0.1:${port}/sniff/page.html`, timeoutMs: 6000 }));
await sleep(500);
r.windowsDuring = await outcome(B.invoke("plugin:window|get_all_windows", {}));
r.visibleDuring = await outcome(B.invoke("plugin:window|is_visible", { label: "sniffer" }));
r.ended = await until(() => done().length === 1, 20000);
r.doneAfterMs = r.ended ? done()[0].at - started : null;
await sleep(300);
r.windowsAfter = await outcome(B.invoke("plugin:window|get_all_windows", {}));
r.events = events.slice();

// The main window reaches neither report command; the probe refuses loopback.
r.reportFromMain = await outcome(B.invoke("sniff_report", { candidatesJson: "[]", generation: 1 }));
r.probeLoopback = await outcome(B.invoke("probe_manifest",
  { url: `http://127.0.0.1:${port}/sniff/a.m3u8`, timeoutMs: 2000, maxBytes: 1000 }));
r.probeLocalhost = await outcome(B.invoke("probe_manifest",
  { url: `http://localhost:${port}/sniff/a.m3u8`, userAgent: "UA", referer: null, timeoutMs: 2000, maxBytes: 1000 }));
r.badSniff = await outcome(B.invoke("sniff_page", { url: "file:///etc/passwd", timeoutMs: 1000 }));

// With nothing running, a cancel still ends with the icon the last sniff held.
r.cancel = await outcome(B.invoke("cancel_sniff", {}));
await until(() => done().length === 2, 5000);
r.secondDone = done()[1] ? done()[1].p : "none";
return r;
