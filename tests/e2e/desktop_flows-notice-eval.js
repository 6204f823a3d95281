// The start-up check's notice: waits for the version badge to show the offer (the shared
// check is then answered), then for the start-up check to be done with the feed, and says
// which update notices the page shows. window.__nkFlow.waitMs bounds the wait for a notice.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms) => {
  for (let t = 0; t < ms; t += 100) {
    const v = test();
    if (v) return v;
    await sleep(100);
  }
  return null;
};
const notices = () =>
  [...document.querySelectorAll('.nk-toast__title')].map((e) => e.textContent).filter((t) => t.startsWith('Update available'));
const badge = await until(() => document.querySelector('#app-version a')?.textContent, 20000);
await until(() => notices().length > 0, window.__nkFlow.waitMs);
return {
  badge,
  badgeHref: document.querySelector('#app-version a')?.getAttribute('href') ?? null,
  notices: notices(),
  notified: localStorage.getItem('nk_update_notified'),
  checked: sessionStorage.getItem('nk_updater_checked'),
};
