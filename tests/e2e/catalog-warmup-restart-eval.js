// After a restart: the catalogues come from the cache, the warm-up of the idle page (the
// operator's delta sync) starts no backend job and shows no strip, and the renamed channel
// keeps its new name. Runs after catalog-warmup-common.js.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await sleep(5000);
const id = nkSelected();
const rec = window.__nkWarmRec;
return {
  id,
  counts: await nkCounts(id),
  renamed: await nkLiveName(id, 1001),
  events: rec.events.map((e) => e.type),
  stripShown: rec.stripShown,
  kindDone: rec.kindDone,
  job: await window.__NK_BRIDGE__.invoke("warmup_status", {}).catch((e) => String(e)),
};
