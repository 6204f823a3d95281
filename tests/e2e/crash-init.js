// Every load of the program's page tells the loopback server whether the
// bridge answers there (window.__nkE2e holds the server's port).
(async () => {
  let answer;
  try {
    answer = { ok: await window.__NK_BRIDGE__.invoke("plugin:app|name", {}) };
  } catch (e) {
    answer = { err: String(e && e.message) };
  }
  await fetch(`http://127.0.0.1:${window.__nkE2e.port}/report/load`, {
    method: "POST",
    body: JSON.stringify({ answer, href: location.href }),
  });
})();
