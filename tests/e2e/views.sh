#!/usr/bin/env bash
# The library's list pages in the real program, signed in against the fake operator (run
# under tests/fixtures/with-keyring.sh): a film starred on its page is on /favorites, the
# best-rated titles lead /top-rated, a mood shows the titles that fit it, and a cast name of
# the film's page opens the person's page with the titles the operator names for the person
# and the package holds. What the page should show is worked out here from the same seeded
# catalogue the fakes serve.
source "$(dirname "$0")/lib.sh"
SEED=11 VOD=120 SERIES=12
signed_in_world --mirrors 1 --seed "$SEED" --live 10 --vod "$VOD" --series "$SERIES"

# The catalogue's facts the checks need: the first film, the best score, the old films of the
# Arabic-films categories, and the titles the fake operator gives its "Ann Actor".
E="$E2E_TMP/expected.json"
node --input-type=module -e '
  const [dir, seed, vod, series] = process.argv.slice(1);
  const { generateCatalogue } = await import(dir + "/catalogue.mjs");
  const c = generateCatalogue({ seed: Number(seed), live: 10, vod: Number(vod), series: Number(series) });
  const category = new Map(c.vodCategories.map((x) => [x.category_id, x.category_name]));
  const scores = [...c.vodStreams, ...c.series].map((t) => Number(t.rating)).filter((n) => n > 0);
  const classics = c.vodStreams.filter((t) => category.get(t.category_id).startsWith("أفلام عربية") && Number(t.year) < 2000);
  process.stdout.write(JSON.stringify({
    film: c.vodStreams[0].stream_id,
    filmName: c.vodStreams[0].name,
    rated: scores.length,
    bestScore: Math.max(...scores),
    classics: classics.map((t) => String(t.stream_id)).sort(),
    personMovies: c.vodStreams.slice(0, 3).map((t) => String(t.stream_id)),
    personSeries: [String(c.series[0].series_id)],
  }));' "$NK_SOURCE_DIR/tests/fixtures" "$SEED" "$VOD" "$SERIES" >"$E"
[[ "$(json_get "$E" 'r.classics.length > 0')" == true ]] || fail "the seeded catalogue has no Arabic classics to look for"

export NK_VIEWS_FILM="$(json_get "$E" r.film)" NK_VIEWS_MOOD=arabicClassics
NK_E2E_RUN_TIMEOUT=300 run_driver views-driver.mjs NK_VIEWS

# The expectations joined into the result, so each row reads both.
node -e 'const fs = require("fs"); const [r, e] = process.argv.slice(1);
  const o = JSON.parse(fs.readFileSync(r, "utf8")); o.want = JSON.parse(fs.readFileSync(e, "utf8"));
  fs.writeFileSync(r, JSON.stringify(o));' "$R" "$E"

expect_table "$R" <<'TABLE'
the star stays given once the profile sync of the fresh page has pulled|r.starKept|true
the film page says the film is starred|r.detail.starred|Remove from favorites
the film page links its cast to the person page|r.detail.cast.map((c) => c.href).join(" ")|/person?name=Ann+Actor /person?name=Bob+Actor
a film record without a trailer leaves the trailer button hidden|r.detail.trailerHidden|true
/favorites shows the starred film, and only it|r.favorites.map((c) => c.kind + ":" + c.id).join(" ") === "movie:" + r.want.film|true
its card opens the film's page|r.favorites[0].href === "/movies/detail?id=" + r.want.film && r.favorites[0].title === r.want.filmName|true
/top-rated leads with the best score|r.topRated[0].meta.startsWith("★ " + r.want.bestScore)|true
/top-rated shows its first page of rated titles|r.topRated.length === Math.min(60, r.want.rated)|true
/top-rated is in score order|r.topRated.every((c, i, a) => (i === 0 ? true : parseFloat(a[i - 1].meta.slice(2)) >= parseFloat(c.meta.slice(2))))|true
the mood page heads with the mood's name|r.mood.heading|Arabic classics
the mood shows exactly the old films of the Arabic-films categories|r.mood.cards.map((c) => c.id).sort().join(" ") === r.want.classics.join(" ")|true
opening the mood was recorded|r.mood.events.length === 1 && r.mood.events[0].props.mood === "arabicClassics"|true
the cast link opened the person page by name|r.person.search|?name=Ann+Actor
the person page shows the operator's name and biography|[r.person.name, r.person.bioHidden, r.person.bio.length > 0].join(" ")|Ann Actor false true
the person's films, the one the package lacks left out|r.person.movies.join(" ") === r.want.personMovies.join(" ")|true
the person's series|r.person.series.join(" ") === r.want.personSeries.join(" ")|true
the count counts the titles the package holds|r.person.count|4 titles in your package
the status line lost its translation mark when written|r.person.statusMarked|false
TABLE
echo "views: ok"
