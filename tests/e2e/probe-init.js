// Runs at document start after the program's own scripts and before any
// script of the page: records what the page's first script will see.
window.__nkProbe = {
  nkEType: typeof window.__nkE,
  nkEFrozen: Object.isFrozen(window.__nkE),
  nkEKeys: window.__nkE ? Object.keys(window.__nkE) : [],
  sandboxDefined: Object.prototype.hasOwnProperty.call(window, "__NK_SANDBOX__"),
  sandboxIsNull: window.__NK_SANDBOX__ === null,
  bridge: typeof window.__NK_BRIDGE__,
  scriptsBefore: document.scripts.length,
};
