// A loopback server for the end-to-end tests: a large body with a known
// checksum, and a page of another origin to be framed by the program's page.
import fs from 'node:fs';
import http from 'node:http';

const BIG = 50 * 1024 * 1024;
function byteAt(i) {
  return (i * 31 + (i >>> 11)) & 0xff;
}
// Adler-32 over the body, as the page computes it.
function expectedChecksum() {
  let a = 1, b = 0;
  for (let i = 0; i < BIG; i++) {
    a = (a + byteAt(i)) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

const FRAME = `<!doctype html><html><body><script>
(async () => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nk;
  let outcome;
  if (!port) outcome = { err: 'no handler' };
  else {
    try { outcome = { ok: await port.postMessage({ c: 'sandbox_runtime', a: {} }) }; }
    catch (e) { outcome = { err: String(e && e.message) }; }
  }
  parent.postMessage({ frame: outcome, hasBridge: typeof window.__NK_BRIDGE__ }, '*');
})();
</script></body></html>`;

const server = http.createServer((req, res) => {
  if (req.url === '/big') {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': BIG });
    const chunk = 256 * 1024;
    let sent = 0;
    const pump = () => {
      while (sent < BIG) {
        const n = Math.min(chunk, BIG - sent);
        const buf = Buffer.allocUnsafe(n);
        for (let j = 0; j < n; j++) buf[j] = byteAt(sent + j);
        sent += n;
        if (!res.write(buf)) return res.once('drain', pump);
      }
      res.end();
    };
    pump();
  } else if (req.url === '/live.ts' && process.env.NK_E2E_TS) {
    // A live channel: the file at a steady pace, so it is still playing when
    // the program exits.
    const data = fs.readFileSync(process.env.NK_E2E_TS);
    res.writeHead(200, { 'content-type': 'video/mp2t' });
    let off = 0;
    const timer = setInterval(() => {
      if (off >= data.length) off = 0;
      res.write(data.subarray(off, off + 32 * 1024));
      off += 32 * 1024;
    }, 50);
    res.on('close', () => clearInterval(timer));
  } else if (req.url === '/frame.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(FRAME);
  } else {
    res.writeHead(404);
    res.end();
  }
});
server.listen(0, '127.0.0.1', () => {
  console.log(JSON.stringify({ port: server.address().port, checksum: expectedChecksum() }));
});
