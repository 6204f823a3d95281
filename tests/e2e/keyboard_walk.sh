#!/usr/bin/env bash
# The main jobs by keyboard and remote alone, in the real program (run under
# tests/fixtures/with-keyring.sh): sign in, a channel picked with the arrows and played, the
# whole guide opened from the live screen, a film found with Ctrl+K and played from its page,
# a player menu left with Escape, back with Escape and with the remote's Back key, a
# setting switched, and the profile panel opened and closed; no pointer event at all. After
# each step the focus is where the step put it, and drawn.
source "$(dirname "$0")/lib.sh"
serve_long_film 60
export NK_WALK_CATALOGUE='{"seed":7,"live":30,"vod":40,"series":2}'
signed_in_world --mirrors 1 --seed 7 --live 30 --vod 40 --series 2 --media "$E2E_TMP/fake-media"

# A step's focus: on the element the step names, seen by the user (:focus-visible, a ring,
# in the window).
drawn() { echo "[r.steps.$1.focusVisible, r.steps.$1.ringed, r.steps.$1.inView].join(' ')"; }
# walk LOCALE DIR GUIDE_LINK: the walk in a language, from a fresh profile, judged.
walk() {
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  NK_WALK_LOCALE="$1" NK_ARTIFACTS="$ARTIFACTS" run_driver keyboard-walk-driver.mjs NK_WALK "to start" "nk:detail|nk:livetv|nk:player|nk:focus"
  cp "$R" "$ARTIFACTS/keyboard-walk-$1-result.json"
  expect_eq "$1: the page's direction" "$(json_get "$R" r.dir)" "$2"
  expect_table "$R" <<TABLE
$1: sign-in: the code field has the focus|r.steps.signIn.id|code
$1: sign-in: drawn|$(drawn signIn)|true true true
$1: the rail's Live TV link|r.steps.railLiveTv.href|/livetv
$1: the rail's Live TV link: drawn|$(drawn railLiveTv)|true true true
$1: a channel row has the focus|r.steps.listFirst.row !== null|true
$1: one arrow down, one row down|r.steps.listDown1.rowIndex - r.steps.listFirst.rowIndex|1
$1: two arrows down, two rows down|r.steps.listDown2.rowIndex - r.steps.listFirst.rowIndex|2
$1: one arrow up, one row up|r.steps.listUp.rowIndex - r.steps.listFirst.rowIndex|1
$1: the row: drawn|$(drawn listUp)|true true true
$1: Enter plays the focused channel|[r.tuned.ctx.id === r.steps.listUp.row, r.tuned.t > 0].join(" ")|true true
$1: the picked channel has no programmes: no side guide|r.guide.sideGuide|false
$1: the guide's link shows once the guide has loaded|r.guide.guideLinks|1
$1: the guide's link has the focus|[r.steps.guideLink.id, r.steps.guideLink.href].join(" ")|livetv-guide-link /epg
$1: the guide's link in the page's language|r.steps.guideLink.text|$3
$1: the guide's link: drawn|$(drawn guideLink)|true true true
$1: the guide's grid|r.grid > 0|true
$1: the guide page: the first arrow goes to its content|[r.steps.guidePage.path, r.steps.guidePage.inMain].join(" ")|/epg true
$1: the guide page: drawn|$(drawn guidePage)|true true true
$1: Ctrl+K: the search field has the focus|[r.steps.search.path, r.steps.search.tag].join(" ")|/search input
$1: the film's card has the focus|r.steps.card.href.startsWith("/movies/detail")|true
$1: the card: drawn|$(drawn card)|true true true
$1: the film's page|r.opened.id === String(r.film.id)|true
$1: one arrow to Play|r.steps.detailPlay.id|movie-detail-play
$1: Play: drawn|$(drawn detailPlay)|true true true
$1: Enter plays the film|r.played.t > 0 && !r.played.paused|true
$1: the player menu takes the focus|r.menuOpen.focusInside|true
$1: Escape closes the menu, the focus back on its button|[r.menuClosedOpen, r.steps.menuClosed.cls.includes("shaka-overflow-menu-button"), r.steps.menuClosed.path].join(" ")|false true /movies/detail
$1: the menu's button: drawn|$(drawn menuClosed)|true true true
$1: Escape goes back|r.steps.escapeBack.path|/search
$1: the remote's Back goes back|r.steps.remoteBack.path|/search
$1: the page took both keys|r.backKeys.map((k) => [k.key, k.code, k.taken].join(" ")).join(", ")|Escape 27 true, BrowserBack 166 true
$1: the rail's settings link|r.steps.railSettings.href|/settings
$1: the settings link: drawn|$(drawn railSettings)|true true true
$1: Space switches the setting|[r.monoAfter.stored !== r.monoBefore, r.monoAfter.checked === (r.monoAfter.stored === "1")].join(" ")|true true
$1: the switch keeps the focus, drawn|[r.steps.setting.id, $(drawn setting)].join(" ")|settings-mono-audio true true true
$1: the profile panel takes the focus|[r.profileOpen.focusInside, r.steps.profilePanel.cls.includes("pg-")].join(" ")|true true
$1: the profile panel's focus: drawn|$(drawn profilePanel)|true true true
$1: closed, the focus back on the profile button|r.steps.profileClosed.cls.includes("nk-profile-button")|true
$1: the profile button: drawn|$(drawn profileClosed)|true true true
TABLE
  echo "keyboard_walk $1: tabs to the live TV link $(json_get "$R" r.tabsToLiveTv), to the list $(json_get "$R" r.tabsToList), to the guide link $(json_get "$R" r.tabsToGuide), to the card $(json_get "$R" r.tabsToCard), to the switch $(json_get "$R" r.tabsToSwitch)"
}
walk en ltr "Full guide"
# Right to left: the same keys do the same jobs.
walk ar rtl "الدليل الكامل"
echo "keyboard_walk: ok"
