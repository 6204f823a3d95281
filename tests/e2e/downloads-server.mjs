// A loopback origin for the downloads page's end-to-end test: the one file
// NK_E2E_DOWNLOADS_FILE at /film.mp4, sent in slices slowly enough that the
// page can show the download progressing before it is done.
import fs from 'node:fs';
import http from 'node:http';

const body = fs.readFileSync(process.env.NK_E2E_DOWNLOADS_FILE);
const SLICE = 16 * 1024;
const EVERY_MS = 100;

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname !== '/film.mp4') {
    res.writeHead(404);
    res.end('not here');
    return;
  }
  const m = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  const first = m && Number(m[1]) < body.length ? Number(m[1]) : 0;
  const headers = { 'Content-Type': 'video/mp4', 'Content-Length': body.length - first, ETag: '"e2e"' };
  if (first > 0) headers['Content-Range'] = `bytes ${first}-${body.length - 1}/${body.length}`;
  res.writeHead(first > 0 ? 206 : 200, headers);
  let at = first;
  const timer = setInterval(() => {
    if (res.destroyed) return clearInterval(timer);
    const next = Math.min(body.length, at + SLICE);
    res.write(body.subarray(at, next));
    at = next;
    if (at >= body.length) {
      clearInterval(timer);
      res.end();
    }
  }, EVERY_MS);
  req.on('close', () => clearInterval(timer));
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port, size: body.length })));
