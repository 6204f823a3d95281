// A warm-up job through the real program: started from the page, followed by
// its events, its staged answers read back and acknowledged.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const base = `http://127.0.0.1:${cfg.port}`;
const before = await B.invoke("warmup_status", {});
const events = [];
const seen = new Promise((resolve) => {
  for (const name of ["nk:warmup-kind-done", "nk:warmup-kind-error", "nk:warmup-done"])
    B.listen(name, (p) => { events.push({ name, p }); if (name === "nk:warmup-done") resolve(); });
});
const spec = {
  playlistId: "e2e", force: false, timeoutMs: 20000,
  kinds: [{ kind: "live", steps: [
    { name: "categories", emitBytes: false, candidates: [
      { url: `${base}/missing`, authorization: null, userAgent: "e2e", mirrorIndex: 0 },
      { url: `${base}/moved`, authorization: null, userAgent: "e2e", mirrorIndex: 1 }] },
    { name: "streams", emitBytes: true, candidates: [
      { url: `${base}/missing`, mirrorIndex: 0 }, { url: `${base}/catalog/3`, mirrorIndex: 1 }] }] }],
};
const started = await B.invoke("warmup_start", { spec });
const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error("no nk:warmup-done")), 30000));
await Promise.race([seen, timeout]);
const status = await B.invoke("warmup_status", {});
const jobId = started.jobId;
const cats = await B.invoke("warmup_read_staged", { jobId, kind: "live", step: "categories" });
const streams = await B.invoke("warmup_read_staged", { jobId, kind: "live", step: "streams" });
const direct = await (await fetch(`${base}/catalog/3`)).text();
// In pieces, as the page's readStaged takes large answers.
const parts = [];
for (let offset = 0, piece; ; offset = piece.next) {
  piece = await B.invoke("warmup_read_staged_piece", { jobId, kind: "live", step: "streams", offset });
  parts.push(piece.text);
  if (piece.done) break;
}
await B.invoke("warmup_ack", { jobId, kind: "live" });
let afterAck = null;
try { await B.invoke("warmup_read_staged", { jobId, kind: "live", step: "streams" }); }
catch (e) { afterAck = String(e.message); }
let badSpec = null;
try { await B.invoke("warmup_start", { spec: { playlistId: "e2e", force: true, kinds: [] } }); }
catch (e) { badSpec = String(e.message); }
return {
  before, joined: started.joined, jobIdLength: jobId.length,
  events: events.map((e) => e.name), winner: events[0] && events[0].p.winningMirrorIndex,
  kindState: status.kinds[0].state, jobState: status.state,
  cats: JSON.parse(cats)[0].category_name, streamsEqual: streams === direct, streamsLength: streams.length,
  pieces: parts.length, piecesEqual: parts.join("") === direct,
  afterAck, ackedState: (await B.invoke("warmup_status", {})).kinds[0].state, badSpec,
};
