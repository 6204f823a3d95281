// Every route from the embedded files, a few real navigations through the client router
// and in full, and the arrow keys on the rail.
const ROUTES = [
  ["/", "Pelu TV", "welcome.heading"],
  ["/livetv", "Live TV | Pelu TV", "welcome.heading"],
  ["/epg", "EPG | Pelu TV", "page.epg.title"],
  ["/library", "Movies | Pelu TV", null],
  ["/library/series", "Series | Pelu TV", null],
  ["/movies/detail", "Movie | Pelu TV", "#movie-detail-title"],
  ["/series/detail", "Series | Pelu TV", "#series-detail-title"],
  ["/person", "Cast | Pelu TV", "#person-name"],
  ["/search", "Search | Pelu TV", "page.search.heading"],
  ["/explore", "Explore | Pelu TV", "nav.explore"],
  ["/favorites", "Favorites | Pelu TV", "page.favorites.heading"],
  ["/watchlist", "Watchlist | Pelu TV", "page.watchlist.heading"],
  ["/recently-added", "Recently added | Pelu TV", "page.recentlyAdded.heading"],
  ["/top-rated", "Top rated | Pelu TV", "strip.topRated"],
  ["/collection", "Collections | Pelu TV", "page.collections.title"],
  ["/mood", "Moods | Pelu TV", "mood.title"],
  ["/my", "My Pelu | Pelu TV", "nav.my"],
  ["/downloads", "Downloads | Pelu TV", "downloads.title"],
  ["/notifications", "Notifications | Pelu TV", "notifications.title"],
  ["/requests", "Request content | Pelu TV", "requests.title"],
  ["/reels", "Reels | Pelu TV", null],
  ["/settings", "Settings | Pelu TV", "settings.title"],
  ["/login", "Activation code | Pelu TV", "login.title.add"],
  ["/docs", "Documentation | Pelu TV", null],
  ["/movies", "Redirecting to: /library", null],
  ["/series", "Redirecting to: /library/series", null],
];
const NO_ROUTER = new Set(["/livetv", "/login", "/docs"]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitFor = async (fn, ms = 5000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(25);
  }
};

const problems = [];
const routes = [];
for (const [route, title, heading] of ROUTES) {
  const res = await fetch(route);
  const html = await res.text();
  const doc = new DOMParser().parseFromString(html, "text/html");
  const ids = Array.from(doc.querySelectorAll("[id]"), (e) => e.id);
  const dupes = ids.filter((id, i) => ids.indexOf(id) !== i);
  let headingOk = true;
  if (heading && heading.startsWith("#")) headingOk = !!doc.querySelector(`h1${heading}`);
  else if (heading) headingOk = doc.querySelector("main h1, h1")?.getAttribute("data-i18n") === heading;
  const router = !!doc.querySelector('meta[name="astro-view-transitions-enabled"]');
  const stub = route === "/movies" || route === "/series";
  if (doc.title !== title) problems.push(`${route}: title "${doc.title}"`);
  if (dupes.length) problems.push(`${route}: repeated ids ${dupes.join(",")}`);
  if (!headingOk) problems.push(`${route}: heading`);
  if (!stub && router === NO_ROUTER.has(route)) problems.push(`${route}: router ${router}`);
  if (!stub && !html.includes("headShellStep")) problems.push(`${route}: no head script`);
  if (html.includes("/local-playlist")) problems.push(`${route}: leads to the playlist file import`);
  routes.push(route);
}
// Only the operator's account can be added: the page that imported a playlist file is gone,
// and its address gets what every unknown address gets, the home page.
const fileImport = await fetch("/local-playlist").then(async (res) => {
  const doc = new DOMParser().parseFromString(await res.text(), "text/html");
  return { title: doc.title, importer: !!doc.querySelector('[id^="local-playlist"], input[type="file"]') };
}, (e) => String(e));

// Real navigations through the client router: titles, kept elements, carried marks.
const gate = document.querySelector('[data-astro-transition-persist="nk-profile-gate"]');
const titlebar = document.getElementById("nk-titlebar");
const swaps = [];
const follow = async (selector) => {
  const link = document.querySelector(selector);
  if (!link) return { selector, missing: true };
  let loaded = false;
  document.addEventListener("astro:page-load", () => (loaded = true), { once: true });
  link.click();
  await waitFor(() => loaded);
  await sleep(50);
  return {
    path: location.pathname,
    title: document.title,
    current: document.querySelector('a[data-nav-link="rail"][aria-current="page"]')?.getAttribute("href") ?? null,
    shell: document.documentElement.getAttribute("data-desktop-shell"),
    platform: document.documentElement.getAttribute("data-platform"),
    sameGate: document.querySelector('[data-astro-transition-persist="nk-profile-gate"]') === gate,
    sameTitlebar: document.getElementById("nk-titlebar") === titlebar,
  };
};
swaps.push(await follow('a[data-nav-link="rail"][href="/my"]'));
swaps.push(await follow('a[data-nav-link="rail"][href="/settings"]'));
// A scrolled page: the offset of its scroll container must survive going away and back.
// Its content arrives only after the swap back, as a page script's list would.
const tall = () => {
  const filler = document.createElement("div");
  filler.style.height = "4000px";
  document.querySelector("[data-scroll-restore] main").append(filler);
};
tall();
document.querySelector("[data-scroll-restore]").scrollTop = 420;
await sleep(50);
swaps.push(await follow('a[data-nav-link="rail"][href="/explore"]'));
{
  let loaded = false;
  document.addEventListener("astro:after-swap", () => setTimeout(tall, 120), { once: true });
  document.addEventListener("astro:page-load", () => (loaded = true), { once: true });
  history.back();
  await waitFor(() => loaded);
  await sleep(400);
  swaps.push({
    path: location.pathname,
    title: document.title,
    back: true,
    scrollTop: Math.round(document.querySelector("[data-scroll-restore]").scrollTop),
  });
}

// The title bar's buttons reach the window commands without a failure.
const warnings = [];
const warn = console.warn;
console.warn = (...a) => {
  warnings.push(a.map(String).join(" "));
  warn.apply(console, a);
};
for (let i = 0; i < 2; i++) {
  document.querySelector('#nk-titlebar [data-action="maximize"]').click();
  await sleep(150);
}
console.warn = warn;
const titlebarWarnings = warnings.filter((w) => w.startsWith("[nk:titlebar]"));

// Pages outside the router, loaded in full in a frame of their own.
const full = [];
for (const route of ["/livetv", "/login"]) {
  const frame = document.createElement("iframe");
  frame.style.cssText = "position:fixed;width:800px;height:600px;left:-9999px";
  const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
  frame.src = route;
  document.body.append(frame);
  await Promise.race([loaded, sleep(8000)]);
  full.push({ route, title: frame.contentDocument?.title ?? null, lang: frame.contentDocument?.documentElement.lang ?? null });
  frame.remove();
}

// Arrow keys move the focus between rail items.
const arrow = async (key, keyCode) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  Object.defineProperty(e, "keyCode", { get: () => keyCode });
  Object.defineProperty(e, "which", { get: () => keyCode });
  (document.activeElement || document.body).dispatchEvent(e);
  await sleep(80);
  return document.activeElement?.getAttribute("href") ?? document.activeElement?.tagName ?? null;
};
await waitFor(() => window.SpatialNavigation, 3000);
const start = document.querySelector('a[data-nav-link="rail"][href="/livetv"]');
start?.focus();
const focusMoves = { start: document.activeElement?.getAttribute("href") ?? null };
focusMoves.down = await arrow("ArrowDown", 40);
focusMoves.up = await arrow("ArrowUp", 38);
document.activeElement?.blur();

// Home again through the router, for the picture: the welcome card of a first run.
const home = await follow('a[data-nav-link="rail"][href="/"]');
home.firstRun = document.documentElement.getAttribute("data-first-run");
home.welcomeShown = getComputedStyle(document.getElementById("welcome")).display !== "none";

return {
  probe: window.__nkRoutesProbe,
  problems,
  routes,
  fileImport,
  swaps,
  full,
  focusMoves,
  home,
  titlebarWarnings,
  engine: typeof window.SpatialNavigation,
};
