#!/usr/bin/env bash
# A season's download from a series' page and an offline episode's player, in the real
# program signed in against the fake operator (run under tests/fixtures/with-keyring.sh).
# The provider sends episodes slowly, so that the season can be watched while it downloads
# and its last episode still waits its turn when the downloads page loads again.
source "$(dirname "$0")/lib.sh"
export NK_FAKE_EPISODE_RATE=80000
signed_in_world --mirrors 1 --seed 11 --live 3 --vod 3 --series 2 --media "$E2E_TMP/fake-media"
run_driver downloads-season-driver.mjs NK_SEASON "" "nk:downloads|nk:detail|vault"

echo "downloads_season: seen on the series page $(json_get "$R" 'JSON.stringify(r.running)')"
echo "downloads_season: listed $(json_get "$R" 'JSON.stringify(r.listed)'); after the load $(json_get "$R" 'JSON.stringify(r.afterLoad)')"
echo "downloads_season: player $(json_get "$R" 'JSON.stringify(r.player)')"
expect_table "$R" <<'TABLE'
the season's button before|r.before|Download
pressed: a notice says the season started|r.running.some((s) => s === "toast:Downloading 3 episodes")|true
pressed: the button stops the season while it runs|r.running.includes("button:Stop downloading this season")|true
the season's line shows its progress|r.running.some((s) => /^status:Downloading… · \d+% · /.test(s))|true
each episode shows its own|r.running.some((s) => /^episode:Downloading… \d+% · /.test(s)) && r.running.includes("episode:Waiting…")|true
the downloads page lists every episode at once, titled|r.listed.length === 3 && r.listed.every((i) => i.title === r.expected[i.id])|true
an episode still waited its turn when the page loaded again|r.waitingAtLoad.length > 0|true
after the load every episode is still there, titled|r.afterLoad.length === 3 && r.afterLoad.every((i) => i.title === r.expected[i.id])|true
every episode saved, with its title, without another load|r.saved.every((i) => i.state === "done") && r.saved.length === 3 && r.saved.every((i) => i.title === r.expected[i.id])|true
the series' page says the season is saved|[r.after.label, r.after.marks.join(",")].join(" / ")|Season downloaded / Ready to watch,Ready to watch,Ready to watch
offline player: its heading lies below the title bar|r.player.header.top >= r.player.titleBar.bottom - 0.5|true
offline player: Close can be pressed there|r.player.closeOnTop|true
offline player: the picture fills the room below the heading|[Math.abs(r.player.frame.top - r.player.header.bottom) < 1, Math.abs(r.player.video.top - r.player.frame.top) < 1, Math.abs(r.player.video.bottom - r.player.window.height) < 1].join(" ")|true true true
offline player: the picture is centred there|Math.abs((r.player.picture.top - r.player.frame.top) - (r.player.frame.bottom - r.player.picture.bottom)) < 2 && r.player.picture.top >= r.player.titleBar.bottom|true
Close, pressed, closes the player|r.closed|true
TABLE
echo "downloads_season: ok"
