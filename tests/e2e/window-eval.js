// The body of an async function evaluated in the main window once loaded.
const outcome = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: String(e && e.message) }; }
};
const e = window.__nkE;
let assigned = "unchanged";
try { e.edge = "https://changed.example"; } catch (err) { assigned = "threw"; }
return {
  probe: window.__nkProbe,
  title: document.title,
  href: location.href,
  heading: (document.querySelector("h1") || {}).textContent || "",
  edgeAfterAssign: e.edge,
  assigned,
  endpoints: e,
  loopCommand: await outcome(window.__NK_BRIDGE__.invoke("sandbox_runtime", {})),
  asyncCommand: await outcome(window.__NK_BRIDGE__.invoke("is_store_build", {})),
  unknownCommand: await outcome(window.__NK_BRIDGE__.invoke("no_such_command", {})),
  background: getComputedStyle(document.body).backgroundColor,
  secure: window.isSecureContext,
};
