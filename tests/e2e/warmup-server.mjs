// A stand-in provider for the warm-up end-to-end test and benchmark: category
// lists and stream lists of any size, as JSON text with non-ASCII names.
import http from 'node:http';

const cache = new Map();
// A stream list of about `mb` MiB: the same records each time for a size.
function catalogue(mb) {
  if (cache.has(mb)) return cache.get(mb);
  const target = mb * 1024 * 1024;
  const parts = ['['];
  let size = 1;
  for (let i = 0; size < target; i++) {
    const rec = JSON.stringify({ num: i, name: `Chaîne ${i} — Ñandú ✓`, stream_id: 100000 + i,
                                 category_id: String(i % 40), epg_channel_id: `ch${i}.fr` });
    const piece = (i ? ',' : '') + rec;
    parts.push(piece);
    size += Buffer.byteLength(piece);
  }
  parts.push(']');
  const body = Buffer.from(parts.join(''));
  cache.set(mb, body);
  return body;
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const m = /^\/catalog\/(\d+)$/.exec(url.pathname);
  if (m) {
    const body = catalogue(Number(m[1]));
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length,
                         'access-control-allow-origin': '*' });
    res.end(body);
  } else if (url.pathname === '/cats') {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify([{ category_id: '1', category_name: 'Général' }]));
  } else if (url.pathname === '/moved') {
    res.writeHead(302, { location: '/cats' });
    res.end();
  } else {
    res.writeHead(404);
    res.end();
  }
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
