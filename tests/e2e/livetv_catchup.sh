#!/usr/bin/env bash
# Replay on the live TV screen in the real program, signed in against the fake operator (run
# under tests/fixtures/with-keyring.sh): a channel with an archive plays live with now and
# next in its side guide (a programme titled like markup shown as text), a past programme
# from the guide plays from the provider's timeshift address and goes on where it was after the
# network to the stream is cut for 3 s, "Back to live" returns, "j"
# goes back in time while live and returns again, and a programme handed over from the
# guide page lands in replay. The live and archive streams come from the stream fixture.
source "$(dirname "$0")/lib.sh"
signed_in_world --mirrors 1 --seed 5 --live 40 --vod 10 --series 4

NK_ARTIFACTS="$ARTIFACTS" NK_E2E_RUN_TIMEOUT=400 run_webdriver livetv-catchup-driver.mjs
marker_json NK_LIVETV_CATCHUP "$E2E_TMP/out" >"$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
cp "$R" "$ARTIFACTS/livetv-catchup-result.json"
if [[ "$(json_get "$R" 'r.error || ""')" != "" ]]; then
  json_get "$R" 'JSON.stringify(r.last)'; echo
  grep -h "nk:livetv\|nk:catchup\|nk:player" "$LOG_DIR"/*.log 2>/dev/null | tail -40 || true
  fail "driver: $(json_get "$R" r.error)"
fi

expect_table "$R" <<TABLE
live: plays with the live badge state|[r.live.ctx.live, r.live.advanced, r.live.header.state, r.live.header.backLive].join(" ")|true true playing false
panel: shown with its toggle|[r.panel.panel.shown, r.panel.panel.toggle].join(" ")|true true
panel: the airing entry is the one playing|r.panel.panel.entries.filter((e) => e.airing && e.playing).length|1
panel: the next entry follows it, its markup title as text|(() => { const e = r.panel.panel.entries; const i = e.findIndex((x) => x.airing); return e[i + 1].title; })()|<script>window.__nkPwned = 1</script>
panel: no markup, nothing ran|[r.panel.panel.markup, String(r.panel.pwned)].join(" ")|0 null
panel: past programmes offer the replay|r.panel.panel.entries.filter((e) => e.replay).length >= 2|true
header: the programme on air|r.live.header.sub.startsWith("Now: ")|true
replay: the dialog offers it|JSON.stringify(r.dialog)|["catchup"]
replay: plays the picked programme from its start (or a moment in, gone on after a stall)|[r.replay.ctx.live, r.replay.advanced, r.replay.catchup.kind, r.replay.catchup.start >= r.picked.start && r.replay.catchup.start - r.picked.start < 10000].join(" ")|false true programme true
replay: from the provider's timeshift address, as MPEG-TS|[r.replay.ctx.src.includes("/timeshift/"), r.replay.ctx.src.endsWith(".ts"), r.replayHits.length > 0, r.archiveAsked > 0].join(" ")|true true true true
replay: the header says so|[r.replay.header.state, r.replay.header.backLive, r.replay.header.more].join(" ")|catchup true false
replay: the guide marks the programme that plays|r.replay.panel.entries.filter((e) => e.playing).map((e) => e.start === r.picked.start).join(" ")|true
a 3 s cut of the network: the replay goes on, not live|[r.blip.ctx.live, r.blip.advanced, r.blipCutRequests > 0].join(" ")|false true true
a 3 s cut of the network: within 5 s of where it was|[r.blipAfter.live, r.blipBackMs >= -5000 && r.blipJumpMs <= 5000].join(" ")|false true
back to live: the live stream again|[r.backLive.ctx.live, r.backLive.advanced, r.backLive.ctx.src.includes("/live/"), r.backLive.header.backLive].join(" ")|true true true false
"j" while live: a timeshift about two minutes back|[r.shifted.ctx.live, r.shifted.advanced, r.shiftedBehindMs > 110000 && r.shiftedBehindMs < 200000].join(" ")|false true true
"j" while live: and back to live|[r.returned.ctx.live, r.returned.advanced].join(" ")|true true
hand-over from the guide: lands in replay, the range leaves the address|[r.handOver.ctx.live, r.handOver.advanced, r.handOver.catchup.kind, r.handOverUrl.includes("cstart")].join(" ")|false true programme false
audio-only: the radio card names the programme on air, as the header did|[r.radio.programme !== "", r.live.header.sub.startsWith("Now: " + r.radio.programme + " ·")].join(" ")|true true
TABLE
echo "livetv_catchup: ok"
