#!/usr/bin/env bash
# The home page in the real program, signed in against the fake operator (run under
# tests/fixtures/with-keyring.sh): its doors and rows fill from the catalogue, a card opens
# its film's page, and a film played part-way comes back in continue watching, as the hero
# to resume and on the personal page. The provider serves one generated film for every title.
source "$(dirname "$0")/lib.sh"
serve_long_film 90
signed_in_world --mirrors 1 --seed 5 --live 8 --vod 40 --series 5 --media "$E2E_TMP/fake-media"
# A film start that WebKitGTK leaves stuck under load is run once more (logged), as the
# library check does.
run_driver hub-driver.mjs NK_HUB "to reach" "nk:hub|nk:detail|nk:player"
echo "hub: rows $(json_get "$R" 'r.first.order.join(",")'); after the film: $(json_get "$R" 'r.back.order.join(",")')"

expect_table "$R" <<TABLE
the doors count the catalogue|r.first.tiles.join(",")|live 8 items,vod 40 items,series 5 items
nothing is left part-way at first|r.first.order.includes("continue")|false
the new films row holds the newest films|r.first.rows["new-vod"].length|20
the new series row holds every series|r.first.rows["new-series"].length|5
a card opens its film's page|[r.opened.path, r.opened.id === r.first.rows["new-vod"][0].id].join(" ")|/movies/detail true
the page is the card's film|r.opened.title === r.first.rows["new-vod"][0].name|true
the film left part-way comes first on the home page|r.back.order[0]|continue
continue watching holds that film alone|r.back.rows.continue.map((c) => c.id).join(",") === r.opened.id|true
its card resumes the film|r.back.rows.continue[0].href === "/movies/detail?id=" + r.opened.id + "&autoplay=1"|true
its card says what is left|/min left$/.test(r.back.rows.continue[0].meta)|true
the hero resumes it|[r.back.hero.mode, r.back.hero.title === r.opened.title].join(" ")|resume true
the personal page shows it in continue watching|r.my.rows.continue.map((c) => c.id).join(",") === r.opened.id|true
the personal page shows no other row|r.my.order.join(",")|continue
the personal page leads to downloads, requests, notifications and settings|["/downloads", "/requests", "/notifications", "/settings"].every((h) => r.my.links.includes(h))|true
TABLE
echo "hub: ok"
