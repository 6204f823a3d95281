// A loopback origin for the vault's end-to-end test: the files under
// NK_E2E_VAULT_DIR, with byte ranges, and a count of requests per path.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const root = process.env.NK_E2E_VAULT_DIR;
const counts = {};
const types = { '.m3u8': 'application/vnd.apple.mpegurl', '.mp4': 'video/mp4', '.m4s': 'video/iso.segment' };

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/counts') {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify(counts));
    return;
  }
  counts[url.pathname] = (counts[url.pathname] || 0) + 1;
  const file = path.join(root, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
    res.end('not here');
    return;
  }
  const body = fs.readFileSync(file);
  const headers = {
    'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Access-Control-Allow-Origin': '*',
    ETag: '"e2e"',
  };
  const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
  if (m && Number(m[1]) < body.length) {
    const first = Number(m[1]);
    const last = m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
    headers['Content-Range'] = `bytes ${first}-${last}/${body.length}`;
    res.writeHead(206, headers);
    res.end(body.subarray(first, last + 1));
    return;
  }
  res.writeHead(200, headers);
  res.end(body);
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
