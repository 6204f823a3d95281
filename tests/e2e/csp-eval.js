// The body of an async function evaluated in the main window: what a script that got into
// one of the program's pages could try (an inline script, eval, the Function constructor, a
// plug-in object, a frame of another origin or of the program's own, a read of a local file)
// and what the page reports of it as policy violations; that the page's own inline head
// script ran and that it still reaches the loopback servers. window.__nkE2e holds the
// loopback server's port.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const origin = `http://127.0.0.1:${window.__nkE2e.port}`;
const violations = [];
const blocked = {};
document.addEventListener("securitypolicyviolation", (e) => {
  const directive = e.effectiveDirective || e.violatedDirective;
  violations.push(directive);
  (blocked[directive] ||= []).push(e.blockedURI);
});
const outcomeOf = (p) => p.then((res) => `status ${res.status}`, (e) => e && e.name);
const attempt = (f) => {
  try {
    f();
    return "ran";
  } catch (e) {
    return e && e.name;
  }
};
window.__nkInjected = 0;
const injected = document.createElement("script");
injected.textContent = "window.__nkInjected = 1;";
document.body.append(injected);
const evalOutcome = attempt(() => (0, eval)("1 + 1"));
const functionOutcome = attempt(() => new Function("return 1")());
const object = document.createElement("object");
object.data = "/favicon.svg";
object.type = "image/svg+xml";
document.body.append(object);
const frameOf = (src) => {
  const frame = document.createElement("iframe");
  frame.src = src;
  document.body.append(frame);
};
frameOf(`${origin}/landing.html?via=csp-frame`);
frameOf("/login");
const fileOutcome = await outcomeOf(fetch("file:///etc/hostname"));
const loopbackOutcome = await outcomeOf(fetch(`${origin}/hits/csp-frame`));
await sleep(800);
return {
  fileOutcome,
  loopbackOutcome,
  framedHits: Number(await (await fetch(`${origin}/hits/csp-frame`)).text()),
  blocked,
  policy: (await fetch(location.href)).headers.get("content-security-policy"),
  injectedRan: window.__nkInjected,
  evalOutcome,
  functionOutcome,
  violations: [...new Set(violations)].sort(),
  headScriptRan: document.documentElement.hasAttribute("data-desktop-shell"),
};
