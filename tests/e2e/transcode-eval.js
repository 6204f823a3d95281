// A channel whose audio the webview cannot decode, through the transcoder.
const cfg = window.__nkE2e;
const B = window.__NK_BRIDGE__;
const available = await B.invoke("audio_transcode_available", {});
const reg = await B.invoke("register_audio_transcode", {
  url: `http://127.0.0.1:${cfg.port}/live.ts`, userAgent: "e2e", authorization: null, ffmpegPath: null,
});
const resp = await fetch(reg.localUrl);
const reader = resp.body.getReader();
let bytes = 0, first = -1;
while (bytes < 188 * 200) {
  const { value, done } = await reader.read();
  if (done) break;
  if (first < 0 && value.length) first = value[0];
  bytes += value.length;
}
return {
  available: available.available, source: available.source,
  sessionId: reg.sessionId, localUrl: reg.localUrl,
  status: resp.status, type: resp.headers.get("content-type"), first, bytes,
};
