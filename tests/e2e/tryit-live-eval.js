// The demo's live channel (window.__nkLive, the fake provider's HLS address of one channel)
// in the program's own player, as the live TV screen plays an HLS channel.
const base = `http://127.0.0.1:${window.__nkE2e.port}`;
const V = await import(`${base}/media/page/vod.js`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(test, ms) {
  const end = performance.now() + ms;
  while (!test() && performance.now() < end) await sleep(100);
  return test();
}
const r = {};
const text = await (await fetch(window.__nkLive)).text();
r.playlist = `${text.split("\n")[0]}:${/#EXT-X-ENDLIST/.test(text) ? "vod" : "live"}`;

const { box, handle: h, video: v } = await V.mountTestPlayer();
let error = "";
v.addEventListener("error", () => (error = `media error ${v.error?.code ?? ""}`));
h.src({ src: window.__nkLive, type: "application/x-mpegURL", isLive: true });
h.play().catch(() => {});
r.plays = await until(() => !v.paused && v.currentTime > 1, 45000);
const at = v.currentTime;
r.goesOn = await until(() => v.currentTime > at + 4, 20000);
r.state = `t=${v.currentTime.toFixed(2)} paused=${v.paused} rs=${v.readyState}`;
r.error = error;
await h.dispose();
box.remove();
return r;
