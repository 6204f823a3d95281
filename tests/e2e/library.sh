#!/usr/bin/env bash
# The film and series pages in the real program, signed in against the fake operator (run
# under tests/fixtures/with-keyring.sh): the library lists every film, a card opens the
# film's page, play starts the film and its picture advances; left part-way, the page
# offers to resume at that point and the resumed film starts there and plays; a series'
# page lists its episodes and plays one. The provider serves one generated film for every
# title.
source "$(dirname "$0")/lib.sh"
# A film long enough to leave part-way and come back to.
serve_long_film 90
signed_in_world --mirrors 1 --seed 11 --live 10 --vod 400 --series 6 --media "$E2E_TMP/fake-media"
# A film start that WebKitGTK leaves stuck under load is run once more (logged), as the
# player check does.
run_driver library-driver.mjs NK_LIBRARY "to play" "nk:detail|nk:library|nk:player"

# Where the resumed film started, with what its element did on the way (shown when it fails).
echo "library: left at $(json_get "$R" r.left) s, resumed at $(json_get "$R" r.resumed.start) s; media: $(json_get "$R" 'JSON.stringify(r.resumedLog)')"

expect_table "$R" <<TABLE
the library lists every film|r.library.all|400
the grid holds cards, not every film|r.library.cards > 0 && r.library.cards < 400|true
a card opens the film's page|[r.opened.path, r.opened.id === r.library.firstId].join(" ")|/movies/detail true
the page shows the film's title|r.opened.title === r.library.firstName|true
play: the film plays from the provider's film address|[r.played.advanced, r.played.src.includes("/movie/")].join(" ")|true true
left part-way: the resume line shows|r.back.resumeShown|true
left part-way: the line names the position|r.back.sub.includes(r.back.expectClock)|true
resume: the film started near the saved position|r.resumed.start >= r.left - 3 && r.resumed.start <= r.left + 3|true
resume: the film plays on|r.resumed.advanced|true
the series page lists its episodes|r.series.episodes|3
the play button names the episode it plays|r.series.label.length > 0 && r.series.label !== "Play"|true
an episode plays from the provider's series address|[r.episode.advanced, r.episode.src.includes("/series/")].join(" ")|true true
TABLE
echo "library: ok"
