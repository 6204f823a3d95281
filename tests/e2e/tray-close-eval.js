// Closes the main window the way its title-bar button does, then reports what
// the page saw. It first gives the tray host time to take the icon's
// registration: the close hides the window only once the host shows the icon.
await new Promise((r) => setTimeout(r, 2500));
const events = [];
await window.__NK_BRIDGE__.listen("nk:tray:hidden-to-tray", (p) => events.push(p === null ? "hidden" : p));
let closeError = null;
try {
  await window.__NK_BRIDGE__.invoke("plugin:window|close", {});
} catch (e) {
  closeError = String(e && e.message);
}
await new Promise((r) => setTimeout(r, 400));
return { events, closeError };
