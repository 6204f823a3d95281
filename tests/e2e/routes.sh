#!/usr/bin/env bash
# Every route is served from the embedded files with its title; the head script marks the
# document before the first paint; the client router swaps pages; the arrow keys move
# along the rail; Arabic turns the page right to left; and the home page is laid out.
source "$(dirname "$0")/lib.sh"
HERE="$NK_SOURCE_DIR/tests/e2e"
# The full loads are pages in a frame of the program's own.
export NK_TEST_FRAME_SOURCES="'self'"
AR="$NK_SOURCE_DIR/ui/src/locales/ar.json"

# At least this many colours: an unstyled page is black text on white, a few shades.
laid_out() {
  local shot="$1" colours
  [[ -s "$shot" ]] || fail "no screenshot $shot"
  colours=$(convert "$shot" -format %k info:)
  (( colours > 40 )) || fail "$(basename "$shot") is not a laid-out page ($colours colours)"
  # The dark look: the average of the picture is dark.
  local mean
  mean=$(convert "$shot" -colorspace Gray -format '%[fx:int(mean*100)]' info:)
  (( mean < 50 )) || fail "$(basename "$shot") is not the dark look (mean $mean%)"
}

# 1. English: routes, swaps, full loads, focus; picture of the home page.
shot_en="$ARTIFACTS/home-en.png"
rm -f "$shot_en"
run_program "$E2E_TMP/out" "$E2E_TMP/err" \
  --nk-test-init "$HERE/routes-init.js" \
  --nk-test-eval "$HERE/routes-eval.js" \
  --nk-test-snapshot "$shot_en"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "no evaluation result"; }
R="$E2E_TMP/r.json"

expect_table "$R" <<'TABLE'
routes checked|r.routes.length|26
route problems|r.problems.join("; ")|
no playlist file import page|[r.fileImport.title, r.fileImport.importer].join(" ")|Pelu TV false
desktop mark before the body|r.probe.atBody.attrs["data-desktop-shell"]|1
platform mark before the body|r.probe.atBody.attrs["data-platform"]|linux
font scale before the body|r.probe.atBody.fontScale|1
no guide yet|"data-epg-empty" in r.probe.atBody.attrs|true
first run before the module scripts|r.probe.atInteractive.attrs["data-first-run"]|true
TABLE

expect_table "$R" <<'TABLE'
swap to /my|[r.swaps[0].path, r.swaps[0].title, r.swaps[0].current].join(" ")|/my My Pelu | Pelu TV /my
swap to /settings|[r.swaps[1].path, r.swaps[1].title].join(" ")|/settings Settings | Pelu TV
swap to /explore|[r.swaps[2].title, r.swaps[2].current].join(" ")|Explore | Pelu TV /explore
marks carried across swaps|r.swaps.slice(0,3).map((s) => s.shell + s.platform).join(",")|1linux,1linux,1linux
kept across swaps|r.swaps.slice(0,3).every((s) => s.sameGate && s.sameTitlebar)|true
back|[r.swaps[3].path, r.swaps[3].title].join(" ")|/settings Settings | Pelu TV
scroll position after back|Math.abs(r.swaps[3].scrollTop - 420) <= 1|true
title bar buttons|r.titlebarWarnings.join("; ")|
full loads|r.full.map((f) => f.title).join(",")|Live TV | Pelu TV,Activation code | Pelu TV
TABLE

expect_table "$R" <<'TABLE'
focus engine|r.engine|object
focus start|r.focusMoves.start|/livetv
ArrowDown moves along the rail|r.focusMoves.down|/reels
ArrowUp moves back|r.focusMoves.up|/livetv
home again|[r.home.title, r.home.firstRun, r.home.welcomeShown].join(" ")|Pelu TV true true
TABLE
laid_out "$shot_en"

# 2. Arabic through the language picker; picture of the home page in Arabic.
shot_ar="$ARTIFACTS/home-ar.png"
rm -f "$shot_ar"
run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-eval "$HERE/routes-arabic-eval.js" --nk-test-snapshot "$shot_ar"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "exit code $RC (Arabic)"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/ar.json"
A="$E2E_TMP/ar.json"
want() { node -e 'process.stdout.write(require(process.argv[1])[process.argv[2]])' "$AR" "$1"; }
expect_table "$A" <<'TABLE'
Arabic lang|r.lang|ar
Arabic direction|r.dir|rtl
TABLE
expect_eq "Arabic heading" "$(json_get "$A" r.heading)" "$(want welcome.heading)"
expect_eq "Arabic rail" "$(json_get "$A" r.navHome)" "$(want nav.home)"
expect_eq "Arabic call to action" "$(json_get "$A" r.cta)" "$(want playlist.addCta)"
expect_eq "titles stay English" "$(json_get "$A" r.title)" "Pelu TV"
laid_out "$shot_ar"
cmp -s "$shot_en" "$shot_ar" && fail "the Arabic picture is the English one"

# 3. The next start is right to left before the first paint.
run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$HERE/routes-init.js" --nk-test-eval "$HERE/routes-probe-eval.js"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "exit code $RC (restart)"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/p.json"
expect_eq "Arabic before the body on restart" \
  "$(json_get "$E2E_TMP/p.json" '[r.probe.atBody.attrs.lang, r.probe.atBody.attrs.dir].join(" ")')" "ar rtl"
echo "routes: ok"
