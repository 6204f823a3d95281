#!/usr/bin/env bash
# A first sign-in to a catalogue of 200,000 live channels in the real program, against the
# least it can take: curl downloading the same answers plus JavaScriptCore parsing them,
# measured in this one run. Also prints how many times the provider was asked each answer,
# and, with a 1,000,000-entry M3U playlist selected, the longest the page's main thread was
# held while the list loaded.
#   NK_BINARY_DIR=build NK_SOURCE_DIR=. bash bench/signin_bench.sh [live] [m3u entries]
# Targets: at most 1.5x curl plus parse; each answer fetched once; no main-thread task over
# 50 ms while the M3U loads.
source "$(dirname "$0")/in-program.sh"
LIVE="${1:-200000}" M3U="${2:-1000000}"
BENCH="$NK_SOURCE_DIR/bench"

start_fakes --mirrors 1 --seed 5 --live "$LIVE" --vod 20000 --series 4000 --guide-channels 2000
build_fake_operator_program

# The M3U playlist, from a server of its own.
node --input-type=module -e '
  import http from "node:http";
  const { generateM3U } = await import(process.argv[1]);
  const body = Buffer.from(generateM3U({ seed: 9, entries: Number(process.argv[2]) }));
  const s = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "audio/x-mpegurl", "content-length": body.length });
    res.end(body);
  }).listen(0, "127.0.0.1", () => console.log(`http://127.0.0.1:${s.address().port}/playlist.m3u`));' \
  "$NK_SOURCE_DIR/tests/fixtures/catalogue.mjs" "$M3U" >"$E2E_TMP/m3u.url" &
SERVER=$!
for _ in $(seq 600); do [[ -s "$E2E_TMP/m3u.url" ]] && break; sleep 0.1; done
[[ -s "$E2E_TMP/m3u.url" ]] || fail "the M3U server did not start"

NK_E2E_RUN_TIMEOUT=1800 run_webdriver "$BENCH/signin-driver.mjs" "$BENCH/signin-gaps-init.js" "$(cat "$E2E_TMP/m3u.url")" "$M3U"
marker_json NK_SIGNIN_BENCH "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { tail -n 30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
[[ "$(json_get "$E2E_TMP/r.json" 'r.error || ""')" == "" ]] || {
  json_get "$E2E_TMP/r.json" 'JSON.stringify(r.page)'; echo; fail "driver: $(json_get "$E2E_TMP/r.json" r.error)"; }

# The reference: every answer the program asked for, once each, with the account it used,
# downloaded by curl one after the other and parsed by JavaScriptCore's shell.
CATALOGUE='["get_live_categories", "get_live_streams", "get_vod_categories", "get_vod_streams", "get_series_categories", "get_series"]'
json_get "$E2E_TMP/r.json" '[...new Map(r.log.filter((l) => '"$CATALOGUE"'.includes(l.what)).map((l) => [l.what, l])).values()].map((l) => [l.what, l.username, l.password].join(" ")).join("\n")' >"$E2E_TMP/answers"
base="$OPERATOR/player_api.php"
mkdir -p "$E2E_TMP/ref"
t0=$(date +%s%N)
# The list's last line has no newline of its own: read still hands it over.
while read -r what user pass || [[ -n "$what" ]]; do
  curl -sS -o "$E2E_TMP/ref/$what.json" "$base?username=$user&password=$pass&action=$what"
done <"$E2E_TMP/answers"
curl_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
cat >"$E2E_TMP/parse.js" <<'JS'
let ms = 0;
for (const f of arguments) {
  const text = readFile(f);
  const t = preciseTime();
  JSON.parse(text);
  ms += (preciseTime() - t) * 1000;
}
print(Math.round(ms));
JS
parse_ms=$(jsc "$E2E_TMP/parse.js" -- "$E2E_TMP"/ref/*.json)

json_get "$E2E_TMP/r.json" "
const ref = $curl_ms + $parse_ms;
const lines = [
  'sign-in bench: ' + r.live.all + ' live channels, ' + $CATALOGUE.length + ' catalogue answers',
  '  sign-in to a listed live TV screen ' + r.usable + ' ms (home page ' + r.home + ' ms); curl ' + $curl_ms + ' ms + parse ' + $parse_ms + ' ms = ' + ref + ' ms',
  '  ratio ' + (r.usable / ref).toFixed(2) + ' (target at most 1.50)',
  '  fetches per answer: ' + $CATALOGUE.map((k) => k + ' ' + (r.hitsAfter[k] || 0)).join(', ') + ' (target 1 each)',
];
const at = (t) => Math.round(t - r.t0);
const before = r.live.marks.filter(([, t]) => t < r.live.start), there = r.live.marks.filter(([, t]) => t >= r.live.start);
lines.push('  pages before it: ' + before.map(([w, t]) => w + ' ' + at(t)).join(', '));
lines.push('  live TV screen from ' + at(r.live.start) + ' ms: ' + there.map(([w, t]) => w + ' ' + at(t)).join(', '));
lines.push('  longest main-thread hold there ' + Math.round(r.live.gaps.max) + ' ms, ' + r.live.gaps.over50 + ' over 50 ms; worst [from ms, held ms]: ' + JSON.stringify(r.live.gaps.worst.map(([a, m]) => [at(r.live.start + a), m])));
if (r.m3u) lines.push('  M3U of ' + r.m3u.all + ' entries listed in ' + r.m3uMs + ' ms; longest main-thread hold ' + Math.round(r.m3u.gaps.max) + ' ms, ' + r.m3u.gaps.over50 + ' over 50 ms (target none); worst [at, ms]: ' + JSON.stringify(r.m3u.gaps.worst));
if (r.m3uUnlisted) lines.push('  M3U of $M3U entries not listed within ' + r.m3uUnlisted.after + ' ms; pages the window ended for not answering: ' + $(grep -c "has not answered for" "$E2E_TMP/driver.log" || true));
lines.join('\n')"
echo
