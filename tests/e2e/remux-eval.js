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
const read = await window.__nkE2eReadStream(reg.playbackUrl, 188 * 200);
return {
  available: available.available, customPathIgnored: available.customPathIgnored,
  sessionId: reg.sessionId, playbackUrl: reg.playbackUrl, ...read, errors,
};
