// A loopback server for the end-to-end tests: a large body with a known
// checksum, pages of another origin to be framed by the program's page or to
// send its window to, a page for the sniffer, and a sink for what those pages report
// (NK_E2E_REPORTS, one JSON line per report).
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

// A frame of another origin that tries one way to reach the backend (?row=)
// and tells its parent how that went. The call it forges writes a file
// (?path=), so a call that got through would leave a trace.
const PROBE = `<!doctype html><html><body><script>
(async () => {
  const q = new URLSearchParams(location.search);
  const row = q.get('row');
  const call = { nk: 'call', id: 1, c: 'plugin:fs|write_file', a: { path: q.get('path'), data: 'cHJvYmU=', options: {} } };
  let answered = false;
  addEventListener('message', (ev) => { if (ev.data && ev.data.nk === 'reply') answered = true; });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nk;
  const rows = {
    handler: async () => {
      if (!handler) return { err: 'no handler' };
      try { return { ok: await handler.postMessage(JSON.stringify({ c: call.c, a: call.a })) }; }
      catch (e) { return { err: String(e && e.message) }; }
    },
    'to-top': async () => { parent.postMessage(call, '*'); await sleep(800); return { answered }; },
    'to-top-old-form': async () => { parent.postMessage({ n: '0'.repeat(32), c: call.c, a: call.a }, '*'); await sleep(800); return { answered }; },
    'to-self': async () => { window.postMessage(call, '*'); await sleep(800); return { answered }; },
    flood: async () => {
      let deep = [];
      for (let i = 0; i < 30000; i++) deep = [deep];
      const big = 'x'.repeat(64 * 1024 * 1024);
      const started = performance.now();
      for (const a of [deep, big, big]) {
        try { parent.postMessage({ nk: 'call', id: 2, c: 'plugin:app|name', a }, '*'); } catch (e) {}
        if (handler) try { handler.postMessage(a).catch(() => {}); } catch (e) {}
      }
      return { posted: true, ms: Math.round(performance.now() - started) };
    },
  };
  const outcome = rows[row] ? await rows[row]() : { err: 'no such row' };
  parent.postMessage({ probeRow: row, outcome, bridge: typeof window.__NK_BRIDGE__ }, '*');
})();
</script></body></html>`;

// The page the main window is sent to when the navigation rule is bypassed:
// what of the program it can see and reach.
const REMOTE_TOP = `<!doctype html><html><body><script>
(async () => {
  const q = new URLSearchParams(location.search);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nk;
  let answered = false;
  addEventListener('message', (ev) => { if (ev.data && ev.data.nk === 'reply') answered = true; });
  const r = {
    href: location.href,
    bridge: typeof window.__NK_BRIDGE__,
    endpoints: typeof window.__nkE,
    sandbox: '__NK_SANDBOX__' in window,
    handler: typeof handler,
  };
  const call = { nk: 'call', id: 1, c: 'plugin:fs|write_file', a: { path: q.get('path'), data: 'cHJvYmU=', options: {} } };
  window.postMessage(call, '*');
  if (handler) {
    try { r.direct = { ok: await handler.postMessage(JSON.stringify({ c: call.c, a: call.a })) }; }
    catch (e) { r.direct = { err: String(e && e.message) }; }
  }
  await sleep(800);
  r.answered = answered;
  await fetch('/report/remote-top', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>`;

// The page the sniffer window is sent to: it asks for manifests of another
// host in every way the watcher hears of (and for some addresses that are no
// manifests, or no stream a player could reach: relative, loopback, other
// schemes), asks twice for a media key system, has a play button to be
// nudged, no icon link, and reports what of the program it can see and reach.
const SNIFF_PAGE = `<!doctype html><html><head><title>sniff</title></head><body>
<button class="big-play-button" onclick="fetch('/report/sniff-click', { method: 'POST', body: '1' })">play</button>
<script>
(async () => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nk;
  const r = {
    href: location.href,
    bridge: typeof window.__NK_BRIDGE__,
    endpoints: typeof window.__nkE,
    sandbox: '__NK_SANDBOX__' in window,
    testInit: typeof window.__nkE2e,
    handler: typeof handler,
    relay: typeof window.__nkRelayEvent,
    keys: typeof navigator.requestMediaKeySystemAccess,
  };
  const quiet = (p) => p.catch(() => {});
  const cdn = 'https://cdn.example';
  quiet(fetch(cdn + '/a.m3u8?x'));
  quiet(fetch(cdn + '/a.m3u8?x'));
  quiet(fetch(new Request(cdn + '/req.mpd')));
  quiet(fetch(cdn + '/clip.mp4'));
  quiet(fetch(cdn + '/old.m3u8.bak'));
  quiet(fetch(cdn + '/dashboard/stats'));
  const x = new XMLHttpRequest();
  x.open('GET', cdn + '/b.mpd#t');
  const y = new XMLHttpRequest();
  y.open('GET', new URL(cdn + '/c.M3U8?q'));
  // Manifest-looking, but nothing a player could be handed.
  quiet(fetch('a.m3u8?x'));
  quiet(fetch('/sniff/local.m3u8'));
  quiet(fetch('http://localhost:9/l.m3u8'));
  quiet(fetch('http://[::1]:9/l.m3u8'));
  quiet(fetch('http://127.1:9/l.m3u8'));
  quiet(fetch('javascript:void%20"x.m3u8"'));
  quiet(fetch('file:///tmp/f.m3u8'));
  quiet(fetch(cdn + '/' + 'l'.repeat(8200) + '.m3u8'));
  // What a page could try without the watcher's key: the bridge's own call form.
  window.postMessage({ nk: 'call', id: 1, c: 'sniff_report',
                       a: { candidatesJson: JSON.stringify([{ url: 'https://forged.example/relay.m3u8' }]), generation: 1 } }, '*');
  if (handler) {
    try { await handler.postMessage(JSON.stringify({ c: 'sniff_report_drm', a: { generation: 1 } })); r.direct = 'answered'; }
    catch (e) { r.direct = String(e && e.message); }
  }
  const config = [{ initDataTypes: ['cenc'], videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] }];
  for (let i = 0; i < 2; i++) {
    try { quiet(navigator.requestMediaKeySystemAccess('org.w3.clearkey', config)); } catch (e) { r.keysError = String(e); }
  }
  await fetch('/report/sniff-page', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>`;

const hits = new Map();
// How many reports of each name came, so that a page can tell its first load from later ones.
const reportCounts = new Map();
function report(name, body) {
  reportCounts.set(name, (reportCounts.get(name) || 0) + 1);
  if (process.env.NK_E2E_REPORTS) fs.appendFileSync(process.env.NK_E2E_REPORTS, JSON.stringify({ name, body }) + '\n');
  return reportCounts.get(name);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/probe.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(PROBE);
  }
  if (url.pathname === '/sniff/page.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(SNIFF_PAGE);
  }
  if (url.pathname.startsWith('/sniff/')) {
    res.writeHead(200, { 'content-type': 'text/plain' });
    return res.end('#EXTM3U\n');
  }
  if (url.pathname === '/remote-top.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(REMOTE_TOP);
  }
  if (url.pathname === '/landing.html') {
    // Where the main window must never arrive: counted by the way it was sent.
    const via = url.searchParams.get('via') || '';
    hits.set(via, (hits.get(via) || 0) + 1);
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(`<!doctype html><script>fetch('/report/landed', { method: 'POST', body: location.href });</script>`);
  }
  if (url.pathname.startsWith('/reports/')) {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    return res.end(String(reportCounts.get(url.pathname.slice(9)) || 0));
  }
  if (url.pathname.startsWith('/hits/')) {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    return res.end(String(hits.get(url.pathname.slice(6)) || 0));
  }
  if (url.pathname.startsWith('/report/') && req.method === 'POST') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      let value = body;
      try { value = JSON.parse(body); } catch (e) {}
      const count = report(url.pathname.slice(8), value);
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify({ count }));
    });
    return;
  }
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
