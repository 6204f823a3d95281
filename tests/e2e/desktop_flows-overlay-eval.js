// The required-update overlay: it is there, Escape leaves it, the focus cannot leave it.
// What was seen is written to overlay.json in the local data folder before the button is
// pressed, because a press that installs ends the program. With window.__nkFlow.waitButton
// the script then waits for the button to come back and answers with its state.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const B = window.__NK_BRIDGE__;
let overlay = null;
for (let t = 0; t < 20000 && !overlay; t += 100) {
  overlay = document.getElementById('nk-required-update');
  if (!overlay) await sleep(100);
}
if (!overlay) return { overlay: false };
const button = overlay.querySelector('button');
const seen = {
  overlay: true,
  parentIsRoot: overlay.parentElement === document.documentElement,
  role: overlay.getAttribute('role'),
  modal: overlay.getAttribute('aria-modal'),
  title: document.getElementById(overlay.getAttribute('aria-labelledby'))?.textContent ?? null,
  button: button.textContent,
  focused: document.activeElement === button,
};
const esc = new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true });
document.activeElement.dispatchEvent(esc);
await sleep(500);
seen.afterEscape = !!document.getElementById('nk-required-update');
const outside = [...document.querySelectorAll('a[href], button, input')].find((e) => !overlay.contains(e));
outside?.focus();
seen.focusStayed = document.activeElement === button;
seen.covers = (() => {
  const r = overlay.getBoundingClientRect();
  return r.width >= innerWidth && r.height >= innerHeight && getComputedStyle(overlay).zIndex === '2147483647';
})();
const local = await B.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' });
await B.invoke('plugin:fs|write_file', { path: `${local}/overlay.json`, data: btoa(JSON.stringify(seen)), options: {} });
button.click();
// The press marks the button before its first wait.
const busy = { disabled: button.disabled, text: button.textContent };
if (!window.__nkFlow.waitButton) {
  await sleep(60000);
  return { stillRunning: true };
}
for (let t = 0; t < 20000 && button.disabled; t += 100) await sleep(100);
return { ...seen, busy, after: { disabled: button.disabled, text: button.textContent }, still: overlay.isConnected };
