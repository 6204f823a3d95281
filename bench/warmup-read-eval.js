// Large staged answers read into the page, timed end to end, against the
// page's own fetch of the same body from the same server: as one text
// (warmup_read_staged), in pieces one after the other (warmup_read_staged_piece) and in
// parts several at once (warmup_read_staged_part, as the page's readStaged does). While
// each read runs, the page pings a command that answers on the program's
// event-loop thread: the slowest ping shows how long that thread was held.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const base = `http://127.0.0.1:${cfg.port}`;
const KINDS = ["live", "vod", "series"];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kinds = cfg.sizes.map((mb, i) => ({ kind: KINDS[i], steps: [
  { name: "streams", emitBytes: false, candidates: [{ url: `${base}/catalog/${mb}`, mirrorIndex: 0 }] }] }));
const { jobId } = await B.invoke("warmup_start", { spec: { playlistId: "bench", force: true, timeoutMs: 60000, kinds } });
let status;
while ((status = await B.invoke("warmup_status", {})).state === "running") await sleep(50);
if (status.kinds.some((k) => k.state !== "done")) throw new Error(JSON.stringify(status));

async function measured(work) {
  let stop = false, worst = 0, pings = 0;
  const pinger = (async () => {
    while (!stop) {
      const t = performance.now();
      await B.invoke("warmup_status", {});
      worst = Math.max(worst, performance.now() - t);
      pings++;
      await sleep(2);
    }
  })();
  await sleep(20);
  const t0 = performance.now();
  const text = await work();
  const ms = performance.now() - t0;
  stop = true;
  await pinger;
  return { ms, worstPing: worst, pings, length: text.length };
}

// One after the other, each from where the last ended (warmup_read_staged_piece).
async function readInPieces(jobId, kind, step) {
  const parts = [];
  for (let offset = 0; ;) {
    const piece = await B.invoke("warmup_read_staged_piece", { jobId, kind, step, offset });
    parts.push(piece.text);
    if (piece.done) return parts.join("");
    offset = piece.next;
  }
}

// What the page's readStaged (ui/src/lib/desktop/warmup.ts) does: the first part alone, then
// so many at once (warmup_read_staged_part).
async function readInParts(jobId, kind, step, inFlight) {
  const ask = (part) => B.invoke("warmup_read_staged_part", { jobId, kind, step, part });
  const first = await ask(0);
  const parts = [first.text];
  if (first.done) return parts.join("");
  let next = 1, end = Infinity;
  const reader = async () => {
    while (next < end) {
      const i = next++;
      const part = await ask(i);
      parts[i] = part.text;
      if (part.done) end = Math.min(end, i + 1);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, reader));
  parts.length = end;
  return parts.join("");
}
// PARTS_IN_FLIGHT of ui/src/lib/desktop/warmup.ts.
const PAGE_IN_FLIGHT = 4;
const IN_FLIGHT = cfg.inFlight && cfg.inFlight.length ? cfg.inFlight : [PAGE_IN_FLIGHT];

const out = [];
for (let round = 0; round < cfg.rounds; round++) {
  for (let i = 0; i < cfg.sizes.length; i++) {
    const mb = cfg.sizes[i];
    const fetched = await measured(async () => (await fetch(`${base}/catalog/${mb}`)).text());
    const whole = await measured(() => B.invoke("warmup_read_staged", { jobId, kind: KINDS[i], step: "streams" }));
    const pieces = await measured(() => readInPieces(jobId, KINDS[i], "streams"));
    const parts = {};
    for (const n of IN_FLIGHT) parts[n] = await measured(() => readInParts(jobId, KINDS[i], "streams", n));
    for (const r of [whole, pieces, ...Object.values(parts)])
      if (r.length !== fetched.length) throw new Error(`length ${r.length} != ${fetched.length}`);
    out.push({ mb, fetched, whole, pieces, page: PAGE_IN_FLIGHT, ...Object.fromEntries(Object.entries(parts).map(([n, r]) => [`parts${n}`, r])) });
  }
}
return out;
