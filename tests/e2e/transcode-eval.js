// A channel whose audio the webview cannot decode, through the transcoder.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const available = await B.invoke("audio_transcode_available", {});
const reg = await B.invoke("register_audio_transcode", {
  url: `http://127.0.0.1:${cfg.port}/live.ts`, userAgent: "e2e", authorization: null, ffmpegPath: null,
});
const read = await window.__nkE2eReadStream(reg.localUrl, 188 * 200);
return {
  available: available.available, source: available.source,
  sessionId: reg.sessionId, localUrl: reg.localUrl, ...read,
};
