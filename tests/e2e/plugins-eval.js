// Exercises the bridge, the access list and the plugins from the program's page.
// The test puts the loopback server's port and checksum in window.__nkE2e.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const outcome = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: String(e && e.message) }; }
};
const result = {};

result.loop = await outcome(B.invoke("compositing_state", {}));
result.async = await outcome(B.invoke("is_store_build", {}));
result.refused = await outcome(B.invoke("plugin:window|set_fullscreen", { value: true }));

// A frame of another origin reaches the message handler but not the bridge.
const frameAnswer = new Promise((resolve) => {
  window.addEventListener("message", (ev) => { if (ev.data && ev.data.frame) resolve(ev.data); });
  setTimeout(() => resolve({ timeout: true }), 8000);
});
const iframe = document.createElement("iframe");
iframe.src = `http://127.0.0.1:${cfg.port}/frame.html`;
document.body.appendChild(iframe);
result.frame = await frameAnswer;

// The key-value store: the second run reads what the first one saved.
const rid = await B.invoke("plugin:store|load", { path: ".e2e-store.json", options: {} });
const [previous, existed] = await B.invoke("plugin:store|get", { rid, key: "runs" });
result.store = { previous, existed };
await B.invoke("plugin:store|set", { rid, key: "runs", value: (previous || 0) + 1 });
await B.invoke("plugin:store|save", { rid });

if (cfg.big) {
  // 50 MB through the pages' HTTP client, in pieces.
  const fid = await B.invoke("plugin:http|fetch", {
    clientConfig: { method: "GET", url: `http://127.0.0.1:${cfg.port}/big`, headers: [], data: null },
  });
  const head = await B.invoke("plugin:http|fetch_send", { rid: fid });
  let a = 1, b = 0, total = 0, pieces = 0, largest = 0;
  for (;;) {
    const piece = await B.invoke("plugin:http|fetch_read_body", { rid: fid });
    const bin = atob(piece.data);
    largest = Math.max(largest, bin.length);
    for (let i = 0; i < bin.length; i++) {
      a = (a + bin.charCodeAt(i)) % 65521;
      b = (b + a) % 65521;
    }
    total += bin.length;
    pieces++;
    if (piece.done) break;
  }
  result.http = { status: head.status, total, pieces, largest, checksum: ((b << 16) | a) >>> 0 };
  result.headerRefused = await outcome(B.invoke("plugin:http|fetch", {
    clientConfig: { method: "GET", url: `http://127.0.0.1:${cfg.port}/big`, headers: [["x-a", "1\r\nx-b: 2"]], data: null },
  }));
  result.schemeRefused = await outcome(B.invoke("plugin:http|fetch", {
    clientConfig: { method: "GET", url: "file:///etc/passwd", headers: [], data: null },
  }));
}
return result;
