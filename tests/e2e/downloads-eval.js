// The downloads page in the real program: a download started from the page's
// own code, followed on /downloads until it is ready, played there, deleted.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitFor = async (fn, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(25);
  }
};
const out = {};

// The store's own functions, once the shell has loaded it.
out.hook = !!(await waitFor(() => cfg.startDownload, 15000));

// To the downloads page through the router, so that this script stays. A click that
// comes before the router has started is a plain click on a detached page: try again.
await waitFor(() => document.readyState === "complete");
const link = document.createElement("a");
link.href = "/downloads";
document.body.append(link);
for (let i = 0; i < 5 && location.pathname !== "/downloads"; i++) {
  link.click();
  await waitFor(() => location.pathname === "/downloads", 3000);
}
await waitFor(() => document.querySelector('[data-island="DownloadsView"]'));
out.path = location.pathname;
out.emptyFirst = !!(await waitFor(() => document.querySelector('[data-island="DownloadsView"] [data-role="empty"]')));

// The address carries a secret in its query, as a provider's would.
const url = `http://127.0.0.1:${cfg.port}/film.mp4?password=e2e-secret-42`;
await cfg.startDownload({ id: "movie-77", kind: "movie", title: "Test <b>Film</b>", poster: null, url, extension: "mp4" });

// What the page shows while it runs, until it is ready.
const seen = [];
const item = () => document.querySelector('[data-download-id="movie-77"]');
const end = Date.now() + 60000;
while (Date.now() < end) {
  const li = item();
  if (li) {
    const shot = [li.getAttribute("data-state"), li.querySelector('[data-role="progress"]')?.textContent ?? ""].join(" ");
    if (seen[seen.length - 1] !== shot) seen.push(shot);
    if (li.getAttribute("data-state") === "done") break;
  }
  await sleep(50);
}
out.seen = seen;
out.progressed = seen.some((s) => /^downloading [1-9]\d?% /.test(s));
out.done = item()?.getAttribute("data-state") ?? null;
out.section = item()?.closest("[data-section]")?.getAttribute("data-section") ?? null;
out.titleText = item()?.querySelector(".nk-dl__title")?.textContent ?? null;
out.storedClean = !(localStorage.getItem("nk_downloads") ?? "").includes("e2e-secret-42");
out.stored = JSON.parse(localStorage.getItem("nk_downloads") ?? "[]").map((r) => `${r.id}:${r.state}`);

// Play it on the page.
item()?.querySelector('[data-action="play"]')?.click();
// The player takes the place of the page's own video element once it has mounted.
const video = await waitFor(() => [...document.querySelectorAll('[data-role="player"] video')].find((v) => v.currentSrc), 20000);
out.played = video
  ? await new Promise((resolve) => {
      const done = (v) => { clearTimeout(timer); resolve(v); };
      const timer = setTimeout(() => done({ ok: false, at: video.currentTime, rs: video.readyState, src: video.currentSrc }), 30000);
      video.muted = true;
      const check = () => { if (video.currentTime > 0.5) done({ ok: true }); };
      video.addEventListener("timeupdate", check);
      check();
    })
  : { ok: false, why: "no video" };
out.playedFrom = /^(blob:|http:\/\/127\.0\.0\.1:)/.test(video?.currentSrc ?? "");
document.querySelector('[data-action="close-player"]')?.click();
await waitFor(() => !document.querySelector('[data-role="player"]'));

// Delete it, answering the question.
item()?.querySelector('[data-action="delete"]')?.click();
const confirm = await waitFor(() => document.querySelector("#nk-confirm-dialog[open] [data-role='confirm']"));
out.asked = document.querySelector("#nk-confirm-dialog [data-role='title']")?.textContent ?? null;
confirm?.click();
await waitFor(() => !item());
await sleep(300);
out.gone = !item();
out.listed = await B.invoke("vault_list", {});
out.emptyAfter = !!document.querySelector('[data-island="DownloadsView"] [data-role="empty"]');
return out;
