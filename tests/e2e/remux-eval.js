// A title's second audio track, re-encoded by the remux and read through the
// forward route (the IPv6 form of 127.0.0.1 is not read by ffmpeg directly).
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const errors = [];
await B.listen("nk:vodaudio-error", (p) => errors.push(p));
const available = await B.invoke("vod_audio_remux_available", { ffmpegPath: null });
const reg = await B.invoke("register_vod_audio_remux", {
  url: `http://[::ffff:127.0.0.1]:${cfg.port}/live.ts`, userAgent: "e2e", authorization: "Bearer e2e",
  audioStreamIndex: 1, startSeconds: 0, transcodeAudio: true, ffmpegPath: null,
});
const resp = await fetch(reg.playbackUrl);
const reader = resp.body.getReader();
let bytes = 0, first = -1;
while (bytes < 188 * 200) {
  const { value, done } = await reader.read();
  if (done) break;
  if (first < 0 && value.length) first = value[0];
  bytes += value.length;
}
return {
  available: available.available, customPathIgnored: available.customPathIgnored,
  sessionId: reg.sessionId, playbackUrl: reg.playbackUrl,
  status: resp.status, type: resp.headers.get("content-type"), first, bytes, errors,
};
