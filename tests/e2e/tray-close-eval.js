// Closes the main window the way its title-bar button does, then reports what
// the page saw. It closes only once the program has said what became of its
// icon (the test's watch of the log reports it to the loopback server): shown
// by the tray host, or unavailable. A fixed wait would close before a slow
// host had taken the icon on a loaded machine, and prove nothing.
const base = `http://127.0.0.1:${window.__nkE2e.port}/reports/`;
const said = async (word) => Number(await (await fetch(`${base}tray-${word}-${window.__nkE2e.step}`)).text()) > 0;
let tray = "no word";
for (let i = 0; i < 1200 && tray === "no word"; i++) {
  if (await said("shown")) tray = "shown";
  else if (await said("unavailable")) tray = "unavailable";
  else await new Promise((r) => setTimeout(r, 100));
}
const events = [];
await window.__NK_BRIDGE__.listen("nk:tray:hidden-to-tray", (p) => events.push(p === null ? "hidden" : p));
let closeError = null;
try {
  await window.__NK_BRIDGE__.invoke("plugin:window|close", {});
} catch (e) {
  closeError = String(e && e.message);
}
await new Promise((r) => setTimeout(r, 400));
return { tray, events, closeError };
