#!/usr/bin/env bash
# The interface in English, French and Arabic as a viewer reads it (run under
# tests/fixtures/with-keyring.sh): the settings page's expiry dates and a notification's date
# in the active language, not the system's; an 8-second film's line of facts reads seconds,
# not "0 min", and keeps its order in Arabic; the player's speed menu writes numbers as the
# language does ("1.25" in English, "1,25" in French); the captions menu names a French ASS
# track by its language, and one that gives no language by the name it carries, never
# "Undetermined".
source "$(dirname "$0")/lib.sh"

# make_clip DIR: an 8-second film as DIR/clip.mkv with an English SRT, a French ASS track and an
# ASS track without a language that names itself "Français (commentaire)".
make_clip() {
  local lang
  for lang in eng fre; do
    python3 -c "print(''.join(f'{i + 1}\n00:00:0{i * 2},200 --> 00:00:0{i * 2 + 1},800\n$lang {i + 1}\n\n' for i in range(4)))" >"$1/$lang.srt"
  done
  # The French text is written as ASS by ffmpeg, which converts it on the way in.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25:duration=8" -f lavfi -i "sine=frequency=440:duration=8" \
    -i "$1/eng.srt" -i "$1/fre.srt" -map 0:v -map 1:a -map 2 -map 3 -map 3 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
    -c:a aac -c:s:0 srt -c:s:1 ass -c:s:2 ass -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre \
    -metadata:s:s:2 title="Français (commentaire)" "$1/clip.mkv"
}
MEDIA_DIR="$(made_once clip-8s-srt-ass "$(declare -f make_clip)" make_clip)"
export NK_FAKE_FILM_FORMATS="{\"5001\":{\"ext\":\"mkv\",\"file\":\"$MEDIA_DIR/clip.mkv\"}}"
export NK_LANG_FILM=5001
export NK_FAKE_FILM_SECONDS=8
# A notification from the operator, sent at a fixed time.
export NK_FAKE_NOTIFICATION_AT=2026-03-05T14:30:00Z
signed_in_world --mirrors 1 --seed 7 --live 3 --vod 3 --series 1 --media "$E2E_TMP/fake-media"
run_driver languages-driver.mjs NK_LANGUAGES "to play" "nk:detail|nk:player|nk:subtitles|nk:i18n"

for l in en fr ar; do
  echo "languages: $l $(json_get "$R" "JSON.stringify(r.$l)")"
done
expect_table "$R" <<'TABLE'
the page speaks each language|[r.en.lang, r.fr.lang, r.ar.lang, r.ar.dir].join(" ")|en fr ar rtl
the expiry date is written in the active language|[r.en.expiryInLanguage, r.fr.expiryInLanguage, r.ar.expiryInLanguage].join(" ")|true true true
the health panel's expiry too|[r.en.health, r.fr.health, r.ar.health].every((h) => h && !h.startsWith("not in"))|true
a notification's date too|[r.en.notifiedInLanguage, r.fr.notifiedInLanguage, r.ar.notifiedInLanguage].join(" ")|true true true
French and Arabic show no US date|[r.fr.expiry, r.ar.expiry, r.fr.notified, r.ar.notified].some((s) => /[A-Z][a-z]{2} \d{1,2}, \d{4}/.test(s))|false
the 8-second film reads seconds, never "0 min"|[r.en.meta[1], r.fr.meta[1]].join(" / ")|8 sec / 8 s
in Arabic too|[r.ar.meta[1] === r.ar.eightSeconds, /ث$/.test(r.ar.meta[1])].join(" ")|true true
the runtime fact reads the same|[r.en.runtimeFact, r.fr.runtimeFact, r.ar.runtimeFact === r.ar.eightSeconds].join(" / ")|8 sec / 8 s / true
the facts of the line, each isolated, in order|[r.en.meta.length, r.fr.meta[2], r.ar.meta[2]].join(" ")|4 Drame دراما
Arabic lays the facts out from the right, in their order|r.ar.rightToLeft|true
English lays them out from the left|r.en.leftToRight|true
the speed menu in English writes points|r.en.speeds|1.0 1.25 1.5 2.0 3.0
the speed menu in French writes commas|r.fr.speeds|1,0 1,25 1,5 2,0 3,0
the speed menu in Arabic writes numbers as Arabic does|r.ar.speeds === r.ar.speedsWanted|true
the captions menu names the French ASS track by its language, the other by its name|[r.en.captions, r.fr.captions].join(" / ")|English,French,Français (commentaire),Off / English,Français,Français (commentaire),Désactivée
the Arabic captions menu too|r.ar.captions.includes("Français (commentaire)") && r.ar.captions.length === 4|true
TABLE
echo "languages: ok"
