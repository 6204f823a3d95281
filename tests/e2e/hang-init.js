// The first load of the program's page reports and then freezes its main thread
// for good, as a page caught in a media-stack deadlock does; later loads report
// whether the bridge answers there.
(async () => {
  let answer;
  try {
    answer = { ok: await window.__NK_BRIDGE__.invoke("plugin:app|name", {}) };
  } catch (e) {
    answer = { err: String(e && e.message) };
  }
  const reply = await fetch(`http://127.0.0.1:${window.__nkE2e.port}/report/hang`, {
    method: "POST",
    body: JSON.stringify({ answer, href: location.href }),
  });
  const { count } = await reply.json();
  if (count !== 1) return;
  // Frozen once the load has finished: the window watches a page only from then on.
  if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
  setTimeout(() => {
    for (;;) {}
  }, 1000);
})();
