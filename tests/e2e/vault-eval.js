// Two downloads through the real program, one after the other: a single MP4
// file and an HLS title. The file plays in a video element from the vault's
// playback address; every piece of the title is served back as it was sent.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const base = `http://127.0.0.1:${cfg.port}`;
const events = [];
const finals = {};
const waiters = {};
for (const name of ["nk:vault-state", "nk:vault-progress", "nk:vault-done", "nk:vault-error"])
  B.listen(name, (p) => {
    events.push({ name, id: p.id, state: p.state });
    const final = name === "nk:vault-done" || name === "nk:vault-error" || p.state === "stopped";
    if (final) { finals[p.id] = { name, p }; if (waiters[p.id]) waiters[p.id](); }
  });
const finished = (id) => new Promise((resolve, reject) => {
  if (finals[id]) return resolve();
  waiters[id] = resolve;
  setTimeout(() => reject(new Error(`no final event for ${id}`)), 60000);
});

await B.invoke("vault_start", { spec: { id: "film", url: `${base}/film.mp4`, userAgent: "e2e/1.0", freeBytes: null } });
await B.invoke("vault_start", { spec: { id: "title", url: `${base}/t/master.m3u8` } });
await Promise.all([finished("film"), finished("title")]);
const listed = await B.invoke("vault_list", {});

// The file, played.
const film = await B.invoke("vault_play", { id: "film", extension: "mp4" });
const video = document.createElement("video");
video.muted = true;
document.body.appendChild(video);
const played = await new Promise((resolve) => {
  const done = (v) => { clearTimeout(timer); resolve(v); };
  const timer = setTimeout(() => done({ ok: false, why: "timed out", at: video.currentTime, rs: video.readyState }), 30000);
  video.addEventListener("timeupdate", () => { if (video.currentTime > 0.5) done({ ok: true, at: video.currentTime }); });
  video.addEventListener("error", () => done({ ok: false, why: `error ${video.error && video.error.code}` }));
  video.src = film.url;
  video.play().catch((e) => done({ ok: false, why: String(e) }));
});
const filmBytes = new Uint8Array(await (await fetch(film.url)).arrayBuffer());
const filmSource = new Uint8Array(await (await fetch(`${base}/film.mp4`)).arrayBuffer());
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// The title, piece by piece from its local playlists.
const title = await B.invoke("vault_play", { id: "title", extension: "" });
const root = title.url.slice(0, title.url.lastIndexOf("/") + 1);
const master = await (await fetch(title.url)).text();
const lines = (t) => t.split("\n").map((l) => l.trim());
const refs = (t) => [
  ...lines(t).filter((l) => l && !l.startsWith("#")),
  ...lines(t).flatMap((l) => [...l.matchAll(/URI="([^"]+)"/g)].map((m) => m[1])),
];
const playlists = refs(master);
let pieces = 0, mismatches = [];
const sources = { "v/": "t/v720/", "a0/": "t/a_en/", "a1/": "t/a_fr/", "s0/": "t/subs/" };
for (const list of playlists) {
  const folder = list.slice(0, list.indexOf("/") + 1);
  const local = await (await fetch(root + list)).text();
  const remote = await (await fetch(`${base}/${sources[folder]}index.m3u8`)).text();
  const localRefs = refs(local), remoteRefs = refs(remote);
  for (let i = 0; i < localRefs.length; i++) {
    const got = new Uint8Array(await (await fetch(root + folder + localRefs[i])).arrayBuffer());
    const remoteUrl = new URL(remoteRefs[i], `${base}/${sources[folder]}index.m3u8`).href;
    const want = new Uint8Array(await (await fetch(remoteUrl)).arrayBuffer());
    pieces++;
    if (!same(got, want)) mismatches.push(folder + localRefs[i]);
  }
}
const counts = await (await fetch(`${base}/counts`)).json();
return {
  finals: Object.fromEntries(Object.entries(finals).map(([id, f]) => [id, f.name])),
  order: events.filter((e) => e.name !== "nk:vault-progress").map((e) => `${e.id}:${e.state || e.name}`),
  titleStates: events.filter((e) => e.id === "title" && e.name === "nk:vault-state").map((e) => e.state),
  filmStates: events.filter((e) => e.id === "film" && e.name === "nk:vault-state").map((e) => e.state),
  listed: listed.map((e) => `${e.id}:${e.complete}`).sort(),
  played, filmSame: same(filmBytes, filmSource),
  playlists, pieces, mismatches,
  otherVariants: Object.keys(counts).filter((p) => p.includes("v360") || p.includes("v1080")),
};
