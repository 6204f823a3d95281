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
NK_ARTIFACTS="$ARTIFACTS" run_driver keyboard-walk-driver.mjs NK_WALK "to start" "nk:detail|nk:livetv|nk:player|nk:focus"

# A step's focus: on the element the step names, seen by the user (:focus-visible, a ring,
# in the window).
drawn() { echo "[r.steps.$1.focusVisible, r.steps.$1.ringed, r.steps.$1.inView].join(' ')"; }
expect_table "$R" <<TABLE
sign-in: the code field has the focus|r.steps.signIn.id|code
sign-in: drawn|$(drawn signIn)|true true true
the rail's Live TV link|r.steps.railLiveTv.href|/livetv
the rail's Live TV link: drawn|$(drawn railLiveTv)|true true true
a channel row has the focus|r.steps.listFirst.row !== null|true
one arrow down, one row down|r.steps.listDown1.rowIndex - r.steps.listFirst.rowIndex|1
two arrows down, two rows down|r.steps.listDown2.rowIndex - r.steps.listFirst.rowIndex|2
one arrow up, one row up|r.steps.listUp.rowIndex - r.steps.listFirst.rowIndex|1
the row: drawn|$(drawn listUp)|true true true
Enter plays the focused channel|[r.tuned.ctx.id === r.steps.listUp.row, r.tuned.t > 0].join(" ")|true true
the picked channel has no programmes: no side guide|r.guide.sideGuide|false
the guide's link shows once the guide has loaded|r.guide.guideLinks|1
the guide's link has the focus|[r.steps.guideLink.id, r.steps.guideLink.href].join(" ")|livetv-guide-link /epg
the guide's link: drawn|$(drawn guideLink)|true true true
the guide's grid|r.grid > 0|true
the guide page: the first arrow goes to its content|[r.steps.guidePage.path, r.steps.guidePage.inMain].join(" ")|/epg true
the guide page: drawn|$(drawn guidePage)|true true true
Ctrl+K: the search field has the focus|[r.steps.search.path, r.steps.search.tag].join(" ")|/search input
the film's card has the focus|r.steps.card.href.startsWith("/movies/detail")|true
the card: drawn|$(drawn card)|true true true
the film's page|r.opened.id === String(r.film.id)|true
one arrow to Play|r.steps.detailPlay.id|movie-detail-play
Play: drawn|$(drawn detailPlay)|true true true
Enter plays the film|r.played.t > 0 && !r.played.paused|true
the player menu takes the focus|r.menuOpen.focusInside|true
Escape closes the menu, the focus back on its button|[r.menuClosedOpen, r.steps.menuClosed.cls.includes("shaka-overflow-menu-button"), r.steps.menuClosed.path].join(" ")|false true /movies/detail
the menu's button: drawn|$(drawn menuClosed)|true true true
Escape goes back|r.steps.escapeBack.path|/search
the remote's Back goes back|r.steps.remoteBack.path|/search
the page took both keys|r.backKeys.map((k) => [k.key, k.code, k.taken].join(" ")).join(", ")|Escape 27 true, BrowserBack 166 true
the rail's settings link|r.steps.railSettings.href|/settings
the settings link: drawn|$(drawn railSettings)|true true true
Space switches the setting|[r.monoBefore, r.monoAfter.stored, r.monoAfter.checked].join(" ")| 1 true
the switch keeps the focus, drawn|[r.steps.setting.id, $(drawn setting)].join(" ")|settings-mono-audio true true true
the profile panel takes the focus|[r.profileOpen.focusInside, r.steps.profilePanel.cls.includes("pg-")].join(" ")|true true
the profile panel's focus: drawn|$(drawn profilePanel)|true true true
closed, the focus back on the profile button|r.steps.profileClosed.cls.includes("nk-profile-button")|true
the profile button: drawn|$(drawn profileClosed)|true true true
TABLE
echo "keyboard_walk: tabs to the live TV link $(json_get "$R" r.tabsToLiveTv), to the list $(json_get "$R" r.tabsToList), to the guide link $(json_get "$R" r.tabsToGuide), to the card $(json_get "$R" r.tabsToCard), to the switch $(json_get "$R" r.tabsToSwitch)"
echo "keyboard_walk: ok"
