#!/usr/bin/env bash
# The account switcher's card in the real program, signed in against the fake operator (run
# under tests/fixtures/with-keyring.sh), in English, French and Arabic: the side bar's profile row
# names what it does; a refresh of the card's health panel while no server of the account
# answers shows the refresh-failed toast; a sign-out from the card that cannot clear
# everything says so with its own text, naming what is left.
source "$(dirname "$0")/lib.sh"
signed_in_world --mirrors 1 --seed 3 --live 6 --vod 6 --series 2
run_driver accounts-driver.mjs NK_ACCOUNTS "" "nk:creds|nk:playlist-health|nk:account-info"

expect_table "$R" <<'TABLE'
English: the page|r.rounds.en.lang|en
English: the profile row's label|/^Switch profile: .+/.test(r.rounds.en.profileRow.label)|true
English: the profile row's title|r.rounds.en.profileRow.title|Switch profile
English: refresh with the provider unreachable|r.rounds.en.refreshToast|Couldn't refresh - provider unreachable. Shown data may be stale.
English: the refresh button usable again|r.rounds.en.refreshEnabledAgain|true
English: the sign-out asks first|r.rounds.en.confirm|Sign out
English: a sign-out that left something says what|r.rounds.en.signOutToast|Signed out, but some data couldn't be cleared: session storage. Try again.
French: the page|r.rounds.fr.lang|fr
French: the profile row's label|/^Changer de profil: .+/.test(r.rounds.fr.profileRow.label)|true
French: refresh with the provider unreachable|r.rounds.fr.refreshToast|Actualisation impossible - fournisseur injoignable. Les données affichées peuvent être anciennes.
French: the sign-out asks first|r.rounds.fr.confirm|Se déconnecter
French: a sign-out that left something says what|r.rounds.fr.signOutToast.replace(/\u00a0/g, " ")|Déconnecté, mais certaines données n'ont pas pu être effacées : session storage. Réessayez.
Arabic: the page|[r.rounds.ar.lang, r.rounds.ar.dir].join(" ")|ar rtl
Arabic: the profile row's label|/^تبديل الملف الشخصي: .+/.test(r.rounds.ar.profileRow.label)|true
Arabic: refresh with the provider unreachable|r.rounds.ar.refreshToast|تعذّر التحديث - لا يمكن الوصول إلى المزوّد. قد تكون البيانات المعروضة قديمة.
Arabic: the sign-out asks first|r.rounds.ar.confirm|تسجيل الخروج
Arabic: a sign-out that left something says what|r.rounds.ar.signOutToast.replace(/[\u2068\u2069]/g, "")|سُجّل الخروج، لكن تعذّر مسح بعض البيانات: session storage. أعد المحاولة.
Arabic: the Latin part keeps its own direction|r.rounds.ar.signOutToast.includes("\u2068session storage\u2069")|true
no markup in the toasts|r.rounds.en.markupInToasts + r.rounds.fr.markupInToasts + r.rounds.ar.markupInToasts|0
TABLE
echo "accounts: ok"
