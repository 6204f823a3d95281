// The body of an async function evaluated in the main window, which the test lets frame the
// program's own pages: the documentation page, loaded whole in a frame, may frame the
// documentation site its own script points its frame at, and nothing else.
// window.__nkE2e holds the loopback server's port.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const origin = `http://127.0.0.1:${window.__nkE2e.port}`;
const page = document.createElement("iframe");
const loaded = new Promise((r) => page.addEventListener("load", r, { once: true }));
page.src = "/docs?p=getting-started";
document.body.append(page);
await Promise.race([loaded, sleep(8000)]);
const docs = page.contentDocument;
const site = docs?.getElementById("nk-docs-frame")?.src ?? null;
const blocked = {};
docs?.addEventListener("securitypolicyviolation", (e) => {
  (blocked[e.effectiveDirective || e.violatedDirective] ||= []).push(e.blockedURI);
});
// Under the documentation page's own policy: a frame of the address its script chose, and
// one of another origin.
for (const src of [site, `${origin}/landing.html?via=csp-docs`]) {
  if (!src) continue;
  const frame = docs.createElement("iframe");
  frame.src = src;
  docs.body.append(frame);
}
await sleep(1000);
return {
  site,
  policy: (await fetch("/docs")).headers.get("content-security-policy"),
  blocked,
  framedHits: Number(await (await fetch(`${origin}/hits/csp-docs`)).text()),
};
