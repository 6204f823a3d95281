#!/usr/bin/env bash
# Zapping between live MPEG-TS channels in the real program (run under
# tests/fixtures/with-keyring.sh): on a freshly opened live TV screen a channel pressed, the
# next one, and back to the first, each joined between keyframes where the channel's clock
# is; every tune shows moving picture within a few seconds, by itself, without the screen's
# start time-out tuning again.
source "$(dirname "$0")/lib.sh"
signed_in_world --mirrors 1 --seed 5 --live 12 --vod 4 --series 2

run_driver livetv-zap-driver.mjs NK_LIVETV_ZAP
expect_table "$R" <<TABLE
the channels play as MPEG-TS, from the provider's address|r.src.endsWith(".ts")|true
every tune reached moving picture|r.tunes.map((t) => t.what + ": " + (t.ms === null ? "none, the element held " + JSON.stringify(t.held) : "yes")).join("; ")|start on A: yes; zap to B: yes; back to A: yes
every tune within 6 s of the press|r.tunes.every((t) => t.ms !== null && t.ms <= 6000)|true
TABLE
echo "livetv_zap: ok"
