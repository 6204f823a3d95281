// The body of an async function evaluated in the main window: what a script that got into
// one of the program's pages could try (an inline script, eval, the Function constructor, a
// plug-in object) and what the page reports of it as policy violations; and that the
// page's own inline head script ran.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective || e.violatedDirective));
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
await sleep(800);
return {
  policy: (await fetch(location.href)).headers.get("content-security-policy"),
  injectedRan: window.__nkInjected,
  evalOutcome,
  functionOutcome,
  violations: [...new Set(violations)].sort(),
  headScriptRan: document.documentElement.hasAttribute("data-desktop-shell"),
};
