#!/usr/bin/env bash
# A kids profile on the live TV screen, in the real program built for the fake operator,
# with a real Secret Service (run under tests/fixtures/with-keyring.sh): the operator marks
# its kids categories; the grown-up profile lists every channel, the kids profile only the
# channels of the marked categories, and no other channel is reachable there by search,
# channel number, deep link, favourites or recents. The kids profile cannot open Settings or
# reach the activation code, leaving it asks for the account code in a masked field, and with
# no category marked for kids its home page says so in each language.
source "$(dirname "$0")/lib.sh"
use_keyring_bus

start_fakes --mirrors 0 --seed 13 --live 40 --vod 10 --series 4
build_fake_operator_program

NK_E2E_RUN_TIMEOUT=300 run_webdriver profiles-kids-driver.mjs
marker_json NK_PROFILES_KIDS "$E2E_TMP/out" >"$E2E_TMP/k.json"
K="$E2E_TMP/k.json"
[[ -s "$K" ]] || { tail -30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
cp "$K" "$ARTIFACTS/profiles-kids-result.json"
if [[ "$(json_get "$K" 'r.error || ""')" != "" ]]; then
  json_get "$K" 'JSON.stringify({ steps: r.steps, page: r.page })'; echo
  grep -h "nk:livetv\|nk:catalog\|nk:panel\|nk:profiles" "$LOG_DIR"/*.log 2>/dev/null | tail -30 || true
  fail "driver: $(json_get "$K" r.error)"
fi

expect_table "$K" <<'TABLE'
the operator's kids categories are kept|String(JSON.parse(r.kidsStored).sort().join(",") === r.expected.categories.join(","))|true
the grown-up profile lists every channel|String(r.ann.all === r.expected.all && !r.ann.kidsMarked)|true
the kids profile marks its page|String(r.kid.kidsMarked)|true
it lists the channels of the marked categories only|r.kid.all.join(",") === r.expected.kids.join(",")|true
and shows no other row|r.kid.rows.every((id) => r.expected.kids.includes(id)) && r.kid.rows.length > 0|true
its categories are the marked ones|r.kid.categories.join(",") === r.expected.categories.join(",")|true
a category named Kids but not marked is hidden|String(r.kid.all.includes(r.expected.other))|false
a favourite it may not see is not counted|r.kid.favouritesChip|1
nor listed among the favourites|r.kid.favourites.join(",") === String(r.expected.kid)|true
a recent it may not see is not listed|r.kid.recents.join(",")|
nor offered to resume|String(r.kid.resume)|null
searching a hidden channel's name finds no hidden channel|r.search.other.concat(r.search.grownUp).join(",")|
searching a kids channel's name finds it|String(r.search.kid)|true
a hidden channel's number tunes none of them|String([null].concat(r.expected.kids).includes(r.number.other))|true
a kids channel's number tunes it|String(r.number.kid === r.expected.kid)|true
a deep link to a hidden channel tunes nothing|[r.deepLink.other, r.deepLink.otherLater].join(",")|,
a deep link to a kids channel tunes it|String(r.deepLink.kid === r.expected.kid2)|true
an address of Settings shows the grown-ups note|r.kidSettings.lock|Settings are for grown-ups. Switch to a grown-up profile to change them.
and none of its rows|String(r.kidSettings.settingsShown)|false
no link leads to Settings or the activation code|r.kidSettings.links|0
leaving asks for the account code|r.kidExit.title|Leave the kids profile
in a masked field|r.kidExit.type|password
no kids category: the home says so|r.kidHome.en|Nothing to watch here yet. Ask a grown-up to choose what kids can watch.
in French|r.kidHome.fr|Rien à regarder ici pour l’instant. Demande à un adulte de choisir ce que les enfants peuvent regarder.
in Arabic|r.kidHome.ar|لا يوجد ما تشاهده هنا بعد. اطلب من أحد الكبار اختيار ما يمكن للأطفال مشاهدته.
TABLE
echo "profiles_kids: ok"
