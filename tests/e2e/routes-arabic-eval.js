// Switches the interface to Arabic through the language picker and reports what changed.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const picker = document.querySelector("#welcome select");
if (!picker) return { error: "no language picker" };
// The picker answers once its island has hydrated (the island drops "ssr" then).
const island = picker.closest("astro-island");
for (let i = 0; i < 200 && island && island.hasAttribute("ssr"); i++) await sleep(25);
picker.value = "ar";
picker.dispatchEvent(new Event("change", { bubbles: true }));
const end = Date.now() + 5000;
while (document.documentElement.getAttribute("lang") !== "ar" && Date.now() < end) await sleep(25);
await sleep(300);
const text = (sel) => document.querySelector(sel)?.textContent?.trim() ?? null;
return {
  lang: document.documentElement.getAttribute("lang"),
  dir: document.documentElement.getAttribute("dir"),
  heading: text("#welcome-heading"),
  navHome: text('a[data-nav-link="rail"][href="/"] [data-i18n]'),
  cta: text("#welcome a.btn-primary"),
  title: document.title,
  stored: localStorage.getItem("nk_locale"),
};
