#!/usr/bin/env bash
# axe-core on the screens that only a signed-in account fills (run under
# tests/fixtures/with-keyring.sh): live TV with its channels and with one playing, the guide
# grid, a film's page and its film playing, a series' page, the downloads page holding a
# finished download, and the settings, in English and in Arabic. Any critical or serious
# finding fails it, named by rule and node.
source "$(dirname "$0")/lib.sh"
export NK_AXE_SOURCE="$NK_SOURCE_DIR/ui/node_modules/axe-core/axe.min.js"
[[ -s "$NK_AXE_SOURCE" ]] || fail "axe-core is not installed in ui/node_modules"
# A film that plays on while the page is checked.
serve_long_film 90
signed_in_world --mirrors 1 --seed 11 --live 40 --vod 12 --series 3 --media "$E2E_TMP/fake-media"
NK_E2E_RUN_TIMEOUT=600 run_driver axe-signed-in-driver.mjs NK_AXE_SIGNED_IN

# What axe-core found on each page, for the log.
json_get "$R" 'r.pages.map((p) => `${p.lang} ${p.route}: ${p.found.length} finding(s)${p.filled ? "" : " (its data never came)"}`).join("\n")'; echo
expect_table "$R" <<'TABLE'
pages judged|r.pages.length|16
pages whose data never came|r.pages.filter((p) => !p.filled).map((p) => p.lang + " " + p.route).join(", ")|
players the pointer could not reach|r.pages.filter((p) => p.hovered).map((p) => p.lang + " " + p.route + ": " + JSON.stringify(p.hovered)).join("; ")|
pages where axe-core failed|r.pages.filter((p) => p.error).map((p) => p.lang + " " + p.route + ": " + p.error).join("; ")|
Arabic pages right to left|r.pages.filter((p) => p.lang === "ar" && p.dir !== "rtl").map((p) => p.route).join(", ")|
critical or serious findings|r.pages.flatMap((p) => p.found.map((f) => `${p.lang} ${p.route}: ${f.rule} at ${f.node}${f.colours ? " (" + f.colours.join(" ") + ")" : ""}`)).join("; ")|
TABLE
echo "axe_signed_in: ok"
