// A loopback origin for the offline HLS copy's end-to-end test: the files of the
// folder NK_E2E_HLS_DIR under /t/, each request noted with its time in
// NK_E2E_HLS_LOG, so that the test can tell whether playing the saved copy
// reached the origin.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const root = fs.realpathSync(process.env.NK_E2E_HLS_DIR);
const log = process.env.NK_E2E_HLS_LOG;
const TYPES = { '.m3u8': 'application/vnd.apple.mpegurl', '.mp4': 'video/mp4', '.m4s': 'video/iso.segment' };

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  fs.appendFileSync(log, `${Date.now()} ${url.pathname}\n`);
  const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^\/t\//, '/'));
  if (!url.pathname.startsWith('/t/') || !file.startsWith(root + path.sep) || !fs.existsSync(file)) {
    res.writeHead(404);
    res.end('not here');
    return;
  }
  const body = fs.readFileSync(file);
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Length': body.length });
  res.end(body);
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
