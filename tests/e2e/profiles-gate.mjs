// The profile gate and the pages of a profile as the profile drivers meet them: what the
// gate shows, clicks on its tiles and buttons, the PIN field, and the wait for a page of a
// given profile with its preferences loaded (the page exposes them when the program's test
// init script set window.__nkE2e = { profiles: true }; INIT is that script).

/** The drivers' init script: it also notes whether the page loaded in remote profile mode. */
export const INIT = "window.__nkE2e = { profiles: true, remoteAtLoad: localStorage.getItem('nk_profiles_mode') === 'remote' };\n";

const GATE = `const g = document.getElementById('nk-profile-gate');`;

export const gateView = (wd) =>
  wd.run(`${GATE}
    if (!g) return { open: false };
    return {
      open: true,
      names: [...g.querySelectorAll('.pg-tile:not(.pg-tile--add) .pg-name')].map((e) => e.textContent),
      closable: !!g.querySelector('.pg-close'),
      error: g.querySelector('.pg-error') ? g.querySelector('.pg-error').textContent : '',
      pinField: !!g.querySelector('.pg-pin'),
    };`);

/** Marks the element the page script `find` (a function body over `args`) returns, and clicks it. */
export async function clickFound(wd, what, find, ...args) {
  await wd.until(what, () =>
    wd.run(
      `const el = (() => { ${find} })();
       if (!el || el.disabled) return null;
       document.querySelectorAll('[data-e2e-click]').forEach((e) => e.removeAttribute('data-e2e-click'));
       el.setAttribute('data-e2e-click', '1');
       return true;`,
      ...args,
    ),
  );
  await wd.clickWhenReady('[data-e2e-click]');
}

/** Clicks the first element for a selector whose text (when given) is `text`. */
export const clickOn = (wd, selector, text = null) =>
  clickFound(
    wd,
    `${selector} ${text ?? ''}`,
    `const [sel, text] = args;
     return [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.trim() === text);`,
    selector,
    text,
  );

export const clickTile = (wd, name) =>
  clickFound(
    wd,
    `the tile ${name}`,
    `const [n] = args;
     return [...document.querySelectorAll('#nk-profile-gate .pg-tile')].find((e) => e.querySelector('.pg-name') && e.querySelector('.pg-name').textContent === n);`,
    name,
  );

export async function typePin(wd, pin) {
  await wd.until('the PIN field', () => wd.run(`return !!document.querySelector('#nk-profile-gate .pg-pin:not([disabled])');`));
  await wd.type(await wd.find('#nk-profile-gate .pg-pin'), pin);
}

/** Waits for a page of the given profile with its preferences loaded. */
export const pageOf = (wd, profile) =>
  wd.until(`a page of ${profile}`, () =>
    wd.run(
      `const [want] = args;
       if (document.readyState !== 'complete' || localStorage.getItem('nk_active_profile') !== want) return null;
       const e2e = window.__nkE2e;
       // The page the switch marked the profile active on is still up until its reload.
       if (!e2e || !e2e.prefs || e2e.pageProfile !== want) return null;
       await e2e.prefs.prefsReady();
       return { playlist: JSON.parse(localStorage.getItem('nk_playlists')).selectedId, at: Date.now() };`,
      profile,
    ),
  );

// The gate listens once its island has mounted, which may come after the page's load.
export const openGate = (wd, mode) =>
  wd.until(`the gate in ${mode}`, () =>
    wd.run(
      `if (document.getElementById('nk-profile-gate')) return true;
       document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: args[0] } }));
       await new Promise((r) => setTimeout(r, 100));
       return !!document.getElementById('nk-profile-gate');`,
      mode,
    ),
  );

/** After sign-in: the first page adopts the operator's profiles and reloads, and the gate asks. */
export const gateOverOperatorProfiles = (wd, count) =>
  wd.until(
    'the gate over the operator profiles',
    async () => {
      // The page that adopts the operator's profiles opens its gate over them too, just
      // before it reloads: only the page loaded after the move counts.
      const reloaded = await wd.run(`return !!(window.__nkE2e && window.__nkE2e.remoteAtLoad);`);
      const g = await gateView(wd);
      return reloaded && g.open && g.names.length === count ? g : null;
    },
    45_000,
  );
