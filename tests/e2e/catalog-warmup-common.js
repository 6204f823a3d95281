// Reads of what the page keeps, shared by the driver and the restart check (prepended to both).
const nkRows = (db, id, kind) =>
  new Promise((resolve) => {
    const open = indexedDB.open(db);
    open.onerror = () => resolve(null);
    open.onsuccess = () => {
      const d = open.result;
      try {
        const store = d.transaction("entries").objectStore("entries");
        const get = store.get(db === "nk_cache" ? `nk_cache:${id}:${kind}` : id);
        get.onsuccess = () => (d.close(), resolve(get.result ?? null));
        get.onerror = () => (d.close(), resolve(null));
      } catch {
        d.close();
        resolve(null);
      }
    };
  });
const nkSelected = () => {
  const state = JSON.parse(localStorage.getItem("nk_playlists") || "null");
  return state && state.selectedId;
};
const nkCounts = async (id) => {
  const out = {};
  for (const kind of ["live", "vod", "series", "m3u"]) {
    const r = await nkRows("nk_cache", id, kind);
    out[kind] = r && Array.isArray(r.data) ? r.data.length : 0;
  }
  return out;
};
const nkLiveName = async (id, streamId) => {
  const r = await nkRows("nk_cache", id, "live");
  const row = r && Array.isArray(r.data) ? r.data.find((x) => x.id === streamId) : null;
  return row ? row.name : null;
};
