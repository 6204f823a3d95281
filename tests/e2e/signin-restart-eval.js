// After a restart with every server of the account down: still signed in, and the
// catalogue comes from the cache.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const state = JSON.parse(localStorage.getItem("nk_playlists") || "null");
const id = state && state.selectedId;
const count = (kind) =>
  new Promise((resolve) => {
    const open = indexedDB.open("nk_cache");
    open.onerror = () => resolve(-1);
    open.onsuccess = () => {
      const db = open.result;
      try {
        const get = db.transaction("entries").objectStore("entries").get(`nk_cache:${id}:${kind}`);
        get.onsuccess = () => {
          db.close();
          resolve(Array.isArray(get.result && get.result.data) ? get.result.data.length : 0);
        };
        get.onerror = () => (db.close(), resolve(-2));
      } catch {
        db.close();
        resolve(-3);
      }
    };
  });
// The shell warms the catalogue once the page is idle; give it the time to have tried.
await sleep(4000);
let record = null;
try {
  record = JSON.parse(await window.__NK_BRIDGE__.invoke("credential_read", { key: `nk_playlist:${id}` }));
} catch (e) {
  record = { error: String(e.message || e) };
}
return {
  id,
  live: await count("live"),
  vod: await count("vod"),
  series: await count("series"),
  firstRun: document.documentElement.getAttribute("data-first-run"),
  mirrors: (state.entries[0].mirrors || []).length,
  recordHasPassword: !!(record && record.password),
  storage: JSON.stringify(Object.assign({}, localStorage)) + " " + document.cookie,
};
