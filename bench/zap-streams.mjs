#!/usr/bin/env node
// The zapping benchmark's live channels: one clip with a 1 s GOP, made with ffmpeg, served
// on loopback as a live MPEG-TS stream paced at its own bit rate and as a live HLS playlist
// of 1 s segments that slides with the clock. Each channel joins where "now" is, so a viewer
// (or ffmpeg) lands mid-GOP as with a real channel.
//
//   node zap-streams.mjs DIR   prints {"port"} once it listens
//
//   /ts/{name}.ts           the live MPEG-TS stream
//   /hls/{name}/live.m3u8   the live playlist; /hls/{name}/seg_NNN.ts its segments
//   /_log                   [{path, at}] of every request (at: Date.now() on arrival)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const dir = process.argv[2];
const SECONDS = 600;
const SEGMENT = 1;
const WINDOW = 4;
const BURST = 1;

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error(`ffmpeg ${args.join(' ')} failed`);
}
fs.mkdirSync(path.join(dir, 'hls'), { recursive: true });
const source = [
  '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
  '-t', String(SECONDS), '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'baseline', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0',
  '-pix_fmt', 'yuv420p', '-b:v', '1500k', '-c:a', 'aac', '-b:a', '96k', '-ac', '2',
];
if (!fs.existsSync(path.join(dir, 'clip.ts'))) ffmpeg([...source, '-f', 'mpegts', 'clip.ts']);
if (!fs.existsSync(path.join(dir, 'hls', 'index.m3u8'))) {
  ffmpeg(['-i', 'clip.ts', '-c', 'copy', '-f', 'hls', '-hls_time', String(SEGMENT), '-hls_playlist_type', 'vod',
    '-hls_segment_filename', 'hls/seg_%03d.ts', 'hls/index.m3u8']);
}
const clip = fs.readFileSync(path.join(dir, 'clip.ts'));
const rate = clip.length / SECONDS;
const segments = fs.readFileSync(path.join(dir, 'hls', 'index.m3u8'), 'utf8').split('\n')
  .reduce((acc, line, i, all) => {
    if (line.startsWith('#EXTINF:')) acc.push({ duration: parseFloat(line.slice(8)), file: all[i + 1].trim() });
    return acc;
  }, []);
const t0 = Date.now();
const log = [];
const elapsed = () => (Date.now() - t0) / 1000;

function livePlaylist() {
  // The segments whose end has passed, the last WINDOW of them.
  let end = 0;
  let last = -1;
  for (let i = 0; i < segments.length && end + segments[i].duration <= elapsed() + WINDOW * SEGMENT; i++) {
    end += segments[i].duration;
    last = i;
  }
  const first = Math.max(0, last - WINDOW + 1);
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', `#EXT-X-TARGETDURATION:${SEGMENT}`, `#EXT-X-MEDIA-SEQUENCE:${first}`];
  for (let i = first; i <= last; i++) lines.push(`#EXTINF:${segments[i].duration.toFixed(6)},`, segments[i].file.replace(/^hls\//, ''));
  return lines.join('\n') + '\n';
}

function paced(res) {
  // From where the channel is now, on a packet boundary, at the clip's own bit rate after a
  // burst of its last BURST seconds, as a live server sends from what it holds.
  let at = Math.floor(Math.max(0, elapsed() - BURST) * rate / 188) * 188 % clip.length;
  const started = Date.now();
  let sent = 0;
  const tick = () => {
    if (res.destroyed) return;
    const due = Math.min(clip.length - at, Math.ceil(((Date.now() - started) / 1000 + BURST) * rate) - sent);
    if (due > 0) {
      res.write(clip.subarray(at, at + due));
      at = (at + due) % clip.length;
      sent += due;
    }
    setTimeout(tick, 20);
  };
  tick();
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/_log') log.push({ path: url.pathname, at: Date.now() });
  res.setHeader('access-control-allow-origin', '*');
  if (url.pathname === '/_log') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(log));
  }
  if (/^\/ts\/[\w-]+\.ts$/.test(url.pathname)) {
    res.writeHead(200, { 'content-type': 'video/mp2t', 'cache-control': 'no-store' });
    if (req.method === 'HEAD') return res.end();
    return paced(res);
  }
  if (/^\/hls\/[\w-]+\/live\.m3u8$/.test(url.pathname)) {
    const body = livePlaylist();
    res.writeHead(200, { 'content-type': 'application/vnd.apple.mpegurl', 'content-length': Buffer.byteLength(body), 'cache-control': 'no-cache' });
    return res.end(body);
  }
  const seg = /^\/hls\/[\w-]+\/(seg_\d+\.ts)$/.exec(url.pathname);
  if (seg && fs.existsSync(path.join(dir, 'hls', seg[1]))) {
    const body = fs.readFileSync(path.join(dir, 'hls', seg[1]));
    res.writeHead(200, { 'content-type': 'video/mp2t', 'content-length': body.length });
    return res.end(body);
  }
  res.writeHead(404);
  res.end();
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
