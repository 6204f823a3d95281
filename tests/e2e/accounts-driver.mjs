// The account switcher's card as a subscriber meets it, in the real program, in English, French
// and Arabic (picked on the sign-in page): signed in, the side bar's profile row
// names what it does; the card's health panel, opened from the switcher's popover, is
// refreshed while the provider cannot be reached and says so; and a sign-out from that panel
// that could not clear everything says what is left. Prints one JSON line; accounts.sh judges it.
import { driverArgs, homeAfterSignIn, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const initFile = new URL('./accounts-init.js', import.meta.url).pathname;
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
// Every server of the account: the operator's player API (0) and its mirrors.
const SERVERS = fakes.mirrors.map((_, i) => i);
const setFaults = (mode) => Promise.all(SERVERS.map((server) => control('fault', { server, mode })));
const toasts = () => wd.run(`return [...document.querySelectorAll('#_nk_toast_container .nk-toast:not(.is-leaving) .nk-toast__title')].map((t) => t.textContent);`);
const toastWith = (what, part) =>
  wd.until(what, async () => (await toasts()).find((t) => t.includes(part)) ?? null, 30_000);

// The switcher renders its list again when the entries or the catalogue change (a sign-in's
// first minutes do both), which closes a card's health panel: what is closed is opened again,
// as a user would, and the press made on the panel as it then stands.
async function pressInHealthPanel(css) {
  const end = Date.now() + 30_000;
  for (;;) {
    try {
      const state = await wd.run(`const t = document.querySelector('#ps-popover .nk-pl-card__toggle');
        return { open: document.querySelector('.nk-playlist-switcher')?.dataset.open === 'true', expanded: t?.getAttribute('aria-expanded') === 'true' };`);
      if (!state.open) await wd.click(await wd.find('.ps-trigger'));
      else if (!state.expanded) await wd.click(await wd.find('#ps-popover .nk-pl-card__toggle'));
      else return await wd.click(await wd.find(css));
    } catch (e) {
      if (!/stale element|not interactable|click intercepted/.test(String(e)) || Date.now() > end) throw e;
    }
    await sleep(300);
  }
}

const out = { rounds: {} };
let round = null;
try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  for (const [lang, switchText, refreshPart, signOutPart] of [
    ['en', 'Switch profile', "Couldn't refresh", 'Signed out, but'],
    ['fr', 'Changer de profil', 'Actualisation impossible', 'Déconnecté, mais'],
    ['ar', 'تبديل الملف الشخصي', 'تعذّر التحديث', 'سُجّل الخروج، لكن'],
  ]) {
    round = out.rounds[lang] = {};
    await wd.navigate('app://localhost/login');
    const field = await wd.find('#code');
    await wd.splashGone();
    if (lang !== 'en') {
      // The sign-in page's own language picker, with the pointer.
      await wd.clickWhenReady('#login-locale');
      await wd.clickWhenReady(`.nk-locale li[data-value="${lang}"]`);
      await wd.until(`the page in ${lang}`, () => wd.run(`return document.documentElement.lang === args[0];`, lang));
    }
    await wd.type(field, fakes.code);
    await wd.clickWhenReady('#submitBtn');
    await homeAfterSignIn(wd);
    round.lang = await wd.run(`return document.documentElement.lang;`);
    round.dir = await wd.run(`return document.documentElement.dir;`);
    // The page's texts come with its language's catalogue, a moment after the page.
    const profileRow = () =>
      wd.run(`const b = document.querySelector('.nk-profile-button--row'); return b ? { label: b.getAttribute('aria-label'), title: b.title } : null;`);
    round.profileRow = await wd
      .until('the profile row in the language', async () => {
        const row = await profileRow();
        return row && row.title === switchText ? row : null;
      }, 15_000)
      .catch(profileRow);

    // The warm-up the sign-in started is over (its end renders the switcher's list again).
    await wd.until('the warm-up to end', () => wd.run(`return window.__nkE2eWarmed === true;`), 60_000).catch(() => {});

    // Refresh the card's health panel, opened from the switcher's popover, while no server of
    // the account answers.
    await setFaults('reset');
    await pressInHealthPanel('#ps-popover .nk-health__refresh');
    round.refreshToast = await toastWith('the refresh-failed toast', refreshPart);
    round.refreshEnabledAgain = await wd.until('the refresh button back', () =>
      wd.run(`const b = document.querySelector('#ps-popover .nk-health__refresh'); return b && !b.disabled ? true : null;`),
    );
    await setFaults('ok');

    // A sign-out that cannot clear the session storage (the init script makes it refuse).
    await wd.run(`window.__nkE2eSessionClearFails = true; return true;`);
    await pressInHealthPanel('#ps-popover .nk-pl-remove');
    round.confirm = await wd.until('the confirm dialog', () =>
      wd.run(`const d = document.getElementById('nk-confirm-dialog'); return d && d.open ? d.querySelector('.nk-confirm__confirm').textContent : null;`),
    );
    await wd.clickWhenReady('#nk-confirm-dialog .nk-confirm__confirm');
    round.signOutToast = await toastWith('the sign-out toast', signOutPart);
    round.markupInToasts = await wd.run(`return document.querySelectorAll('#_nk_toast_container .nk-toast__title *').length;`);
    round.path = await wd.run(`return location.pathname;`);
    await wd.run(`window.__nkE2eSessionClearFails = false; return true;`);
  }
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.last = await wd
    .run(`return { url: location.href, toasts: [...document.querySelectorAll('.nk-toast')].map((t) => t.textContent), popover: document.getElementById('ps-popover')?.outerHTML.slice(0, 600) };`)
    .catch((x) => String(x));
} finally {
  await sleep(300);
  await wd.stop();
}
console.log(`NK_ACCOUNTS ${JSON.stringify(out)}`);
