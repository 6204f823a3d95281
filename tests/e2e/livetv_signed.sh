#!/usr/bin/env bash
# A live channel of the operator's playlist played from the address the operator signed for
# it, in the real program signed in against the fake operator (run under
# tests/fixtures/with-keyring.sh): the operator's TLS stream edge plays only what it signed,
# with a certificate made for the test that the test program accepts from 127.0.0.1 alone.
# The focused row's address is asked for ahead, a pointer press plays it, the edge refuses
# the address unsigned or forged, a press on another signed channel releases the first
# address at the operator, and leaving the screen releases the second.
source "$(dirname "$0")/lib.sh"
signed_in_world --mirrors 1 --seed 5 --live 40 --vod 10 --series 4 --media "$E2E_TMP/media" --signed-edge 1
NK_TEST_TLS_CERT="$(json_get "$F" r.edge.cert)"
export NK_TEST_TLS_CERT

NK_ARTIFACTS="$ARTIFACTS" run_driver livetv-signed-driver.mjs NK_LIVETV_SIGNED "" "nk:livetv|nk:player|nk:play\]|nk:p2p"

expect_table "$R" <<TABLE
the focused row's address is asked for ahead, before any press|[r.prefetch.calls, r.prefetch.tuned === null].join(" ")|1 true
the press plays the channel, signed|[r.played.ctx.id === r.channel.id, r.played.ctx.started, r.played.ctx.signed, r.played.advanced].join(" ")|true true true true
from the https address of the edge|[r.played.ctx.src.startsWith(r.edgeOrigin + "/hls/" + r.channel.id + "/"), r.played.ctx.src.includes("token=")].join(" ")|true true
a picture of the test clip|[r.played.size.join("x"), r.picture.colours > 3, r.picture.lit > 100].join(" ")|640x360 true true
the prefetched address served the press|r.playCallsAfterPress|1
the edge served the signed playlist and segments|[r.edgeSigned.playlists > 0, r.edgeSigned.segments > 0, r.edgeSigned.refused].join(" ")|true true 0
the address unsigned: refused|JSON.stringify(r.plain)|{"status":403}
the address with a forged signature: refused|JSON.stringify(r.forged)|{"status":403}
the edge logged both refusals for what they were|r.refusals.join(" ")|missing bad
the certificate is accepted from 127.0.0.1 only|[r.otherHost.status === undefined, !!r.otherHost.error].join(" ")|true true
nothing released while the channel plays|r.releasedBeforeZap.length|0
a press on another signed channel: it plays, signed|[r.zapped.ctx.id === r.next.id, r.zapped.ctx.signed, r.zapped.ctx.src.includes("/hls/" + r.next.id + "/"), r.zapped.advanced].join(" ")|true true true true
a press on another signed channel: the first address released|JSON.stringify(r.zapReleased) === JSON.stringify([r.played.ctx.src])|true
leaving the screen releases the second at the operator, nothing left queued|[r.left, JSON.stringify(r.released) === JSON.stringify([r.played.ctx.src, r.zapped.ctx.src]), r.queued.length].join(" ")|true true 0
TABLE
echo "livetv_signed: ok"
