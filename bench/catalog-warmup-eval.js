// A 200,000-channel live catalogue from the fake provider to rows ready, in the page of the
// real program, two ways: the backend warm-up job (download and staging in the program, the
// staged answer read in pieces) and the page's own loader inside the program (the HTTP
// plugin, the body in Base64 pieces). Both turn the same text into the same rows, so the
// ratio is the transport's. Medians of a few rounds, each way alternating.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const url = `${cfg.base}/player_api.php?username=${cfg.user}&password=${cfg.pass}&action=get_live_streams`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const toRows = (list) =>
  list.map((s) => ({ id: Number(s.stream_id), name: String(s.name), category: String(s.category_id), logo: s.stream_icon || null, norm: String(s.name).toLowerCase() }));
const fromBase64 = (text) => {
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
};

async function loaderWay() {
  const rid = await B.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url, headers: [], data: null } });
  await B.invoke("plugin:http|fetch_send", { rid });
  const parts = [];
  let size = 0;
  for (;;) {
    const piece = await B.invoke("plugin:http|fetch_read_body", { rid });
    if (piece.data) {
      const bytes = fromBase64(piece.data);
      parts.push(bytes);
      size += bytes.length;
    }
    if (piece.done) break;
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) (all.set(p, at), (at += p.length));
  return toRows(JSON.parse(new TextDecoder().decode(all)));
}

async function jobWay() {
  const spec = { playlistId: "bench", force: true, timeoutMs: 120000,
    kinds: [{ kind: "live", steps: [{ name: "streams", emitBytes: true, candidates: [{ url, mirrorIndex: 0 }] }] }] };
  const { jobId } = await B.invoke("warmup_start", { spec });
  let status;
  for (;;) {
    status = await B.invoke("warmup_status", {});
    if (status.kinds[0].state !== "pending" && status.kinds[0].state !== "downloading" && status.kinds[0].state !== "running") break;
    await sleep(20);
  }
  if (status.kinds[0].state !== "done") throw new Error(JSON.stringify(status));
  const parts = [];
  for (let offset = 0; ;) {
    const piece = await B.invoke("warmup_read_staged_piece", { jobId, kind: "live", step: "streams", offset });
    parts.push(piece.text);
    if (piece.done) break;
    offset = piece.next;
  }
  const rows = toRows(JSON.parse(parts.join("")));
  await B.invoke("warmup_ack", { jobId, kind: "live" });
  return rows;
}

const out = [];
for (let round = 0; round < cfg.rounds; round++) {
  for (const [way, run] of round % 2 ? [["job", jobWay], ["loader", loaderWay]] : [["loader", loaderWay], ["job", jobWay]]) {
    const t0 = performance.now();
    const rows = await run();
    out.push({ way, ms: performance.now() - t0, rows: rows.length });
  }
}
return out;
