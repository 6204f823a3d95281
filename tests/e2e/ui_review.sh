#!/usr/bin/env bash
# Every route in English, French and Arabic at the default window size: axe-core (in English
# and Arabic) finds nothing critical or serious but the accepted findings the page script
# lists with their reasons, no English is left where the language has
# its own text, icon buttons keep their icons, toolbars share one height, back arrows
# mirror in Arabic, the keyboard help's last row is reached by keys, the language picker
# and the detail tabs work by keys, and sign-in puts the focus in the code field. Pictures
# of the guide, the search page and a detail page in the three languages; the page log
# names its caller.
source "$(dirname "$0")/lib.sh"
# axe-core is evaluated in every page it reviews.
export NK_TEST_SCRIPT_SOURCES="'unsafe-eval'"
# Pages outside the client router are reviewed in a frame of the program's own.
export NK_TEST_FRAME_SOURCES="'self'"
# The review walks every route in one run; a slow machine needs more than the usual bound.
NK_E2E_RUN_TIMEOUT=420
HERE="$NK_SOURCE_DIR/tests/e2e"
UI="$NK_SOURCE_DIR/ui"
AXE="$UI/node_modules/axe-core/axe.min.js"
[[ -s "$AXE" ]] || fail "axe-core is not installed in ui/node_modules"

# init LANG SHOT REVIEW: a document-start script that chooses the language, skips the
# splash and brings axe-core and the catalogues along.
init_for() {
  node -e '
    const fs = require("fs");
    const [axe, ui, lang, shot, review] = process.argv.slice(1);
    const cat = (c) => JSON.parse(fs.readFileSync(`${ui}/src/locales/${c}.json`, "utf8"));
    const axeSource = fs.readFileSync(axe, "utf8");
    process.stdout.write(`
      try { localStorage.setItem("nk_locale", ${JSON.stringify(lang)}); sessionStorage.setItem("nk_splash_done", "1"); } catch (e) {}
      window.__nkReview = ${JSON.stringify({ lang, shot, review: review === "1", axe: lang !== "fr" })};
      window.__nkCatalogues = ${JSON.stringify({ en: cat("en"), [lang]: cat(lang) })};
      window.__nkAxeSource = ${JSON.stringify(axeSource)};
      if (window === window.top) (0, eval)(window.__nkAxeSource);
    `);' "$AXE" "$UI" "$@"
}

# At least this many colours, and the dark look (as the home pictures are checked).
laid_out() {
  local shot="$1" colours mean
  [[ -s "$shot" ]] || fail "no screenshot $shot"
  read -r colours mean < <(convert "$shot" -format '%k ' -write info: -colorspace Gray -format '%[fx:int(mean*100)]\n' info:)
  (( colours > 40 )) || fail "$(basename "$shot") is not a laid-out page ($colours colours)"
  (( mean < 50 )) || fail "$(basename "$shot") is not the dark look (mean $mean%)"
}

declare -A SHOTS=([epg]=/epg [search]=/search [detail]=/movies/detail)
for lang in en fr ar; do
  review=1
  for name in epg search detail; do
    shot="$ARTIFACTS/$name-$lang.png"
    rm -f "$shot"
    init_for "$lang" "${SHOTS[$name]}" "$review" >"$E2E_TMP/init.js"
    run_program "$E2E_TMP/out" "$E2E_TMP/err" \
      --nk-test-init "$E2E_TMP/init.js" --nk-test-eval "$HERE/ui-review-eval.js" --nk-test-snapshot "$shot"
    [[ $RC -eq 0 ]] || { tail -20 "$E2E_TMP/out" "$E2E_TMP/err"; fail "exit code $RC ($lang, $name)"; }
    R="$E2E_TMP/r-$lang-$name.json"
    marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$R"
    [[ -s "$R" ]] || { grep NK_TEST "$E2E_TMP/out"; fail "no evaluation result ($lang, $name)"; }
    expect_table "$R" <<TABLE
$lang: language|r.lang|$lang
$lang: picture of|r.shotAt|${SHOTS[$name]}
TABLE
    laid_out "$shot"

    if [[ $review == 1 ]]; then
      rtl=$([[ $lang == ar ]] && echo rtl || echo ltr)
      mirrored=$([[ $lang == ar ]] && echo true || echo false)
      expect_table "$R" <<TABLE
$lang: direction|r.dir|$rtl
$lang: routes reviewed|r.pages.filter((p) => !p.error).length|24
$lang: pages whose islands never hydrated|r.pages.filter((p) => !p.error && !p.hydrated).map((p) => p.route).join(", ")|
$lang: critical or serious axe-core findings not accepted|r.pages.flatMap((p) => p.axe.failed.map((a) => p.route + ": " + a)).join("; ")|
$lang: English left on the page|r.pages.flatMap((p) => p.english.map((a) => p.route + ": " + a)).join("; ")|
$lang: icon buttons and toolbars|r.pages.flatMap((p) => p.icons.map((a) => p.route + ": " + a)).join("; ")|
$lang: placeholders that do not fit|r.pages.flatMap((p) => p.placeholders.map((a) => p.route + ": " + a)).join("; ")|
$lang: language pickers on the home, sign-in and settings pages|["/", "/login", "/settings"].map((route) => r.pages.find((p) => p.route === route).pickers.length).join(",")|1,1,1
$lang: one look for the language picker|new Set(r.pages.flatMap((p) => p.pickers)).size|1
$lang: back links found|r.pages.filter((p) => p.backs.length).length >= 4|true
$lang: back arrows mirrored|[...new Set(r.pages.flatMap((p) => p.backs.map((b) => b.mirrored)))].join(",")|$mirrored
$lang: sign-in focuses the code field|r.pages.find((p) => p.route === "/login").focused|code
$lang: keyboard help at ${lang}|[r.checks.help.opened, r.checks.help.fits, r.checks.help.windowHeight, r.checks.help.lastReached, r.checks.help.focusInside].join(" ")|true true 850 true true
$lang: help list needs the keys|r.checks.help.lastVisibleAtOpen === false && r.checks.help.presses > 0|true
$lang: digit chips follow the page|r.checks.help.digitsDir|$rtl
$lang: language picker by keys|["opened", "uncut", "moved", "stayed", "closedByEscape", "sameLanguage"].map((k) => k + "=" + r.checks.picker[k]).join(" ")|opened=true uncut=true moved=true stayed=true closedByEscape=true sameLanguage=true
$lang: settings switches and search styled|[r.checks.controls.switches > 5, r.checks.controls.bareSwitches.join(","), r.checks.controls.searchHeight >= 40, r.checks.controls.searchRadius !== "0px"].join(" ")|true  true true
$lang: detail tabs by keys|[r.checks.tabs.initial, r.checks.tabs.afterArrow, r.checks.tabs.focusedTab, r.checks.tabs.afterEnter, r.checks.tabs.selected].join(" ")|episodes similar similar details false,false,true
$lang: focus ring apart from the pink fill|r.checks.cta.outline !== "none" && parseFloat(r.checks.cta.offset) > 0|true
TABLE
    fi
    review=0
  done
done

for name in epg search detail; do
  cmp -s "$ARTIFACTS/$name-en.png" "$ARTIFACTS/$name-ar.png" && fail "the Arabic $name picture is the English one"
  cmp -s "$ARTIFACTS/$name-en.png" "$ARTIFACTS/$name-fr.png" && fail "the French $name picture is the English one"
done

# The uncaught error of the review reached the log with its caller's place.
grep -E '\[webview:[^]@]*@app://localhost/[^]]+:[0-9]+:[0-9]+\]\[ERROR\] \[nk:uncaught\].*ui review probe' "$LOG_DIR/Pelu TV.log" >/dev/null ||
  { grep -a 'webview' "$LOG_DIR/Pelu TV.log" | tail -5 >&2; fail "no page log record with its caller's place"; }
echo "ui review: ok"
