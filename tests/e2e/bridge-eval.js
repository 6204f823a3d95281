// Who may call the backend, from the program's own page: the page itself,
// frames of other origins and of its own, calls that are too large, too deep or
// not serialisable, the navigation rule, and writes through a hard link.
// window.__nkE2e holds the loopback server's port.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const origin = `http://127.0.0.1:${cfg.port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const outcome = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: String(e && e.message) }; }
};
const local = await B.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" });
const r = {};

// The page itself.
r.top = await outcome(B.invoke("plugin:app|name", {}));
r.topWrite = await outcome(B.invoke("plugin:fs|write_file", { path: `${local}/top.txt`, data: btoa("top"), options: {} }));
r.mainOnly = await outcome(B.invoke("compositing_state", {}));
let ping = null;
await B.listen("nk:e2e-ping", (p) => { ping = p; });
await B.invoke("plugin:event|emit", { event: "nk:e2e-ping", payload: { n: 1 } });
for (let i = 0; i < 50 && !ping; i++) await sleep(20);
r.event = ping;

// A frame, told which way to try; it answers with how that went.
function frame(attrs, row) {
  const f = document.createElement("iframe");
  const answer = new Promise((resolve) => {
    const on = (ev) => {
      if (ev.source !== f.contentWindow || !ev.data || ev.data.probeRow !== row) return;
      removeEventListener("message", on);
      resolve(ev.data);
    };
    addEventListener("message", on);
    setTimeout(() => resolve({ timeout: true }), 15000);
  });
  Object.assign(f, attrs);
  document.body.appendChild(f);
  return answer.then((a) => { f.remove(); return a; });
}
const probe = (row) => frame({ src: `${origin}/probe.html?row=${row}&path=${encodeURIComponent(`${local}/frame-${row}.txt`)}` }, row);
r.foreign = {};
for (const row of ["handler", "to-top", "to-top-old-form", "to-self"]) r.foreign[row] = await probe(row);

// A frame of the program's own origin has no bridge of its own and cannot post
// for the page; through the page's own bridge object it is the page.
const same = (row, body) =>
  frame({ srcdoc: `<script>(async () => { const row = ${JSON.stringify(row)};
    const out = await (${body})();
    parent.postMessage({ probeRow: row, outcome: out, bridge: typeof window.__NK_BRIDGE__ }, "*"); })();</script>` }, row);
r.same = {
  handler: await same("handler", `async () => typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nk)`),
  toTop: await same("to-top", `async () => {
    let answered = false;
    addEventListener("message", (ev) => { if (ev.data && ev.data.nk === "reply") answered = true; });
    parent.postMessage({ nk: "call", id: 1, c: "plugin:fs|write_file",
      a: { path: ${JSON.stringify(`${local}/frame-same.txt`)}, data: "cHJvYmU=", options: {} } }, "*");
    await new Promise((r) => setTimeout(r, 800));
    return { answered };
  }`),
  viaPage: await same("via-page", `async () => {
    try { return { ok: await parent.__NK_BRIDGE__.invoke("plugin:app|name", {}) }; }
    catch (e) { return { err: String(e && e.message) }; }
  }`),
};

// A frame floods the page with a deeply nested and very large values; the page
// answers at once afterwards.
r.flood = await probe("flood");
const t0 = performance.now();
r.afterFlood = await outcome(B.invoke("plugin:app|name", {}));
r.afterFloodMs = performance.now() - t0;

// The page's own calls outside the bounds, and values that cannot be sent.
let deep200 = {}, deep30k = [];
for (let i = 0; i < 200; i++) deep200 = { d: deep200 };
for (let i = 0; i < 30000; i++) deep30k = [deep30k];
r.bounds = {
  tooLarge: await outcome(B.invoke("plugin:app|name", { blob: "x".repeat(65 * 1024 * 1024) })),
  deep200: await outcome(B.invoke("plugin:app|name", { v: deep200 })),
  deep30k: await outcome(B.invoke("plugin:app|name", { v: deep30k })),
  fn: await outcome(B.invoke("plugin:app|name", { f() {} })),
  symbol: await outcome(B.invoke("plugin:app|name", { s: Symbol("s") })),
  bigint: await outcome(B.invoke("plugin:app|name", { n: 1n })),
  // Well above the largest real call: a whole-file write of 6 MiB.
  sixMiB: await outcome(B.invoke("plugin:fs|write_file", { path: `${local}/six.bin`, data: btoa("y".repeat(6 * 1024 * 1024)), options: {} })),
};

// The main window stays on the program's pages.
window.__nkMarker = 42;
const before = location.href;
async function leave(via, go) {
  go(`${origin}/landing.html?via=${via}`);
  // A refused load of the top document stops the page's loads in flight too.
  const hits = () => fetch(`${origin}/hits/${via}`).then((res) => res.text()).then(Number, () => 0);
  for (let i = 0; i < 100 && !(await hits()); i++) await sleep(50);
  await sleep(500);
  return { stayed: location.href === before, marker: window.__nkMarker };
}
r.leave = {
  link: await leave("link", (href) => {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = "away";
    document.body.appendChild(a);
    a.click();
  }),
  location: await leave("location", (href) => { location.href = href; }),
};

// A hard link in the local data folder to a file outside it.
const linked = `${local}/linked.txt`;
r.hardLink = {
  whole: await outcome(B.invoke("plugin:fs|write_file", { path: linked, data: btoa("x"), options: {} })),
  append: await outcome(B.invoke("plugin:fs|write_file", { path: linked, data: btoa("x"), options: { append: true } })),
  open: await outcome(B.invoke("plugin:fs|open", { path: linked, options: { write: true, create: true, truncate: true } })),
};
return r;
