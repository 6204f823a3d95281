#!/usr/bin/env bash
# The guide's category choice per profile and its Arabic layout, in the real program built
# for the fake operator (run under tests/fixtures/with-keyring.sh, as sign-in needs): a
# category picked with the pointer leaves only its channels, survives a reload and a return,
# and stays Ann's alone; in Arabic the toolbar mirrors while the time grid reads left to
# right, the arrow keys follow what the eye sees, and vowelled titles keep to their line.
bus="${DBUS_SESSION_BUS_ADDRESS:?run under tests/fixtures/with-keyring.sh}"
source "$(dirname "$0")/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
# A full navigation of the top page with compositing off crashes WebKitGTK 2.50's UI process.
unset WEBKIT_DISABLE_COMPOSITING_MODE

# The driver rebuilds the same catalogue from the seed and the channel count.
seed=17 live=60
start_fakes --mirrors 0 --seed "$seed" --live "$live" --vod 5 --series 2
build_fake_operator_program

NK_ARTIFACTS="$ARTIFACTS" NK_E2E_RUN_TIMEOUT=300 run_webdriver guide-views-driver.mjs "$seed" "$live"
marker_json NK_GUIDE_VIEWS "$E2E_TMP/out" >"$E2E_TMP/g.json"
G="$E2E_TMP/g.json"
[[ -s "$G" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
if [[ "$(json_get "$G" 'r.error || ""')" != "" ]]; then
  json_get "$G" 'JSON.stringify({ steps: r.steps, page: r.page })'; echo
  tail -30 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$G" r.error)"
fi
cp "$G" "$ARTIFACTS/guide-views.json"

expect_table "$G" <<'TABLE'
the whole guide shows several categories|r.all.categories.length > 1|true
the dialog closes on the pick|r.dialogClosed|true
only the picked category's channels are left|JSON.stringify(r.one.categories) === JSON.stringify([r.picked])|true
all of them, fewer than before|[r.one.channels === r.pickedWithGuide, r.one.channels < r.all.channels].join(" ")|true true
the trigger names the category|r.one.label === r.picked|true
kept after a reload|[JSON.stringify(r.reloaded.categories) === JSON.stringify([r.picked]), r.reloaded.label === r.picked].join(" ")|true true
kept on return from another page|[JSON.stringify(r.returned.categories) === JSON.stringify([r.picked]), r.returned.channels === r.one.channels].join(" ")|true true
kept under Ann's key alone|[r.stored.ann === r.picked, String(r.stored.bob), String(r.bobStored)].join(" ")|true null null
Bob sees every category|[r.bob.categories.length > 1, r.bob.channels === r.all.channels, r.bob.label].join(" ")|true true All categories
TABLE

# Arabic: the page mirrors, the time grid does not (time axes read left to right there too).
expect_table "$G" <<'TABLE'
the page is Arabic and right to left|[r.arabic.lang, r.arabic.dir].join(" ")|ar rtl
the grid stays left to right|r.arabic.gridDir|ltr
the toolbar starts at the right|r.arabic.trigger.left > r.arabic.prev.right|true
the next-day arrow is left of the previous-day one|r.arabic.next.right <= r.arabic.prev.left|true
the arrows point the way they lead|[r.arrows.next, r.arrows.prev].join(" ")|left right
the time header reads left to right|r.arabic.times[0] < r.arabic.times[1] && r.arabic.times[1] < r.arabic.times[2]|true
a later programme lies right of an earlier one|r.arabic.cells.length > 3 && r.arabic.cells.every((c, i, a) => i === 0 ? true : c.left > a[i - 1].left)|true
the channel column is at the left|r.arabic.channelColumn.right <= r.arabic.cells[0].left + 1|true
Left from the previous-day arrow goes to the control on its left|r.keys.fromPrev.id|epg-next-day
Right in the grid goes to the later programme, Left back|[Number(r.keys.right.start) > Number(r.keys.live.start), r.keys.right.left > r.keys.live.left, r.keys.left.start === r.keys.live.start].join(" ")|true true true
vowelled titles on screen|r.inkTops.length > 0|true
each word of a vowelled title drawn on its line|JSON.stringify(r.inkTops.map((t) => t.map((w) => w.top)).filter((tops) => tops.includes(null) ? true : Math.max(...tops) - Math.min(...tops) > 6))|[]
TABLE
echo "guide_views: ok (pictures: $ARTIFACTS/guide-category.png, $ARTIFACTS/guide-arabic.png)"
