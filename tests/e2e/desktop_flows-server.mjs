// The outside world of the desktop flows test, on loopback: the update feed, its bundle
// and the operator's minimum-version document over HTTP (what they answer is read from
// the scene file at every request, so the test changes it between runs), and a fake
// Discord client on the Unix socket discord-ipc-0 in $XDG_RUNTIME_DIR.
// Prints {"port": N} once both listen; every request and every Discord frame is appended
// as one JSON line to the log file.
//   node desktop_flows-server.mjs SCENE.json LOG.jsonl [PORT]
// PORT, when free, is the one the program under test was built for (else any free one).
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

const [scenePath, logPath, wantedPort] = process.argv.slice(2);
const log = (entry) => fs.appendFileSync(logPath, JSON.stringify(entry) + '\n');
const scene = () => JSON.parse(fs.readFileSync(scenePath, 'utf8'));

const server = http.createServer((req, res) => {
  try {
    answer(req, res);
  } catch (e) {
    log({ error: String(e) });
    res.writeHead(500).end();
  }
});

function answer(req, res) {
  const s = scene();
  const url = new URL(req.url, 'http://127.0.0.1');
  log({ http: url.pathname });
  const send = (status, body, type = 'application/json') => {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(body);
  };
  if (url.pathname === '/feed.json') {
    const { port } = server.address();
    const offer = s.offer
      ? {
          version: s.offer.version,
          notes: 'What is new',
          pub_date: '2026-12-01T00:00:00Z',
          platforms: {
            [s.platform]: { url: `http://127.0.0.1:${port}/bundle`, signature: s.offer.signature },
          },
        }
      : { version: '0.0.1', platforms: {} };
    return send(200, JSON.stringify(offer));
  }
  if (url.pathname === '/bundle' && s.offer) return send(200, fs.readFileSync(s.offer.bundle), 'application/octet-stream');
  if (url.pathname === '/min.json' && s.minimum) return send(200, JSON.stringify({ desktop: s.minimum }));
  send(404, '{}');
}

// Discord's frames: op and length as 32-bit little-endian numbers, then JSON.
function frame(op, body) {
  const json = Buffer.from(JSON.stringify(body));
  const head = Buffer.alloc(8);
  head.writeUInt32LE(op, 0);
  head.writeUInt32LE(json.length, 4);
  return Buffer.concat([head, json]);
}

const discord = net.createServer((sock) => {
  let buf = Buffer.alloc(0);
  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    while (buf.length >= 8) {
      const op = buf.readUInt32LE(0);
      const len = buf.readUInt32LE(4);
      if (buf.length < 8 + len) break;
      const body = JSON.parse(buf.subarray(8, 8 + len).toString('utf8'));
      buf = buf.subarray(8 + len);
      log({ discord: op, body });
      if (op === 0) sock.write(frame(1, { cmd: 'DISPATCH', evt: 'READY', data: { v: 1 } }));
      else if (op === 1) sock.write(frame(1, { cmd: body.cmd, nonce: body.nonce, data: {} }));
    }
  });
  sock.on('error', () => {});
});

const socketPath = path.join(process.env.XDG_RUNTIME_DIR, 'discord-ipc-0');
fs.rmSync(socketPath, { force: true });
discord.listen(socketPath, () => {
  server.once('error', (e) => {
    if (e.code !== 'EADDRINUSE' || !Number(wantedPort)) throw e;
    server.listen(0, '127.0.0.1');
  });
  server.once('listening', () => console.log(JSON.stringify({ port: server.address().port })));
  server.listen(Number(wantedPort) || 0, '127.0.0.1');
});
