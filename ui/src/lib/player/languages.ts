/** Language codes as tracks and preferences spell them, brought to one form for comparing. */

const ISO_639_2: Record<string, string> = {
  ara: 'ar', eng: 'en', spa: 'es', ita: 'it', por: 'pt', rus: 'ru', tur: 'tr', urd: 'ur',
  hin: 'hi', kor: 'ko', jpn: 'ja', pol: 'pl', swe: 'sv', nor: 'no', fin: 'fi', dan: 'da',
  ell: 'el', gre: 'el', heb: 'he', tha: 'th', vie: 'vi', ind: 'id', msa: 'ms', may: 'ms',
  ron: 'ro', rum: 'ro', ces: 'cs', cze: 'cs', deu: 'de', ger: 'de', fra: 'fr', fre: 'fr',
  nld: 'nl', dut: 'nl', zho: 'zh', chi: 'zh', fas: 'fa', per: 'fa', hye: 'hy', arm: 'hy',
};

/** "fre", "fr-CA" and "FR_fr" all become "fr", so a preference and a track can be compared. */
export function normalizeLanguage(code: string | null | undefined): string {
  const base = (code ?? '').split(/[-_]/)[0].toLowerCase();
  return ISO_639_2[base] ?? base;
}
