/**
 * Genre names as the provider sends them (English) in the interface's language: a fixed
 * table for French and Arabic; names it lacks are shown as they came.
 */
import { getActiveLocale } from '../i18n/index';

const GENRES: Record<string, { fr: string; ar: string }> = {
  action: { fr: 'Action', ar: 'أكشن' },
  adventure: { fr: 'Aventure', ar: 'مغامرة' },
  animation: { fr: 'Animation', ar: 'رسوم متحركة' },
  biography: { fr: 'Biographie', ar: 'سيرة ذاتية' },
  comedy: { fr: 'Comédie', ar: 'كوميديا' },
  crime: { fr: 'Policier', ar: 'جريمة' },
  documentary: { fr: 'Documentaire', ar: 'وثائقي' },
  drama: { fr: 'Drame', ar: 'دراما' },
  family: { fr: 'Famille', ar: 'عائلي' },
  fantasy: { fr: 'Fantastique', ar: 'فانتازيا' },
  history: { fr: 'Histoire', ar: 'تاريخي' },
  horror: { fr: 'Horreur', ar: 'رعب' },
  kids: { fr: 'Enfants', ar: 'أطفال' },
  music: { fr: 'Musique', ar: 'موسيقى' },
  musical: { fr: 'Comédie musicale', ar: 'موسيقي' },
  mystery: { fr: 'Mystère', ar: 'غموض' },
  news: { fr: 'Actualités', ar: 'أخبار' },
  reality: { fr: 'Téléréalité', ar: 'تلفزيون الواقع' },
  romance: { fr: 'Romance', ar: 'رومانسي' },
  'science fiction': { fr: 'Science-fiction', ar: 'خيال علمي' },
  'sci-fi': { fr: 'Science-fiction', ar: 'خيال علمي' },
  sport: { fr: 'Sport', ar: 'رياضة' },
  thriller: { fr: 'Thriller', ar: 'إثارة' },
  war: { fr: 'Guerre', ar: 'حرب' },
  western: { fr: 'Western', ar: 'غرب أمريكي' },
};

/** A genre list ("Drama, Crime") in the active language, joined as the language joins lists. */
export function genreDisplayName(genres: string | null | undefined, locale: string = getActiveLocale()): string {
  const names = (genres ?? '').split(',').map((g) => g.trim()).filter(Boolean);
  const lang = locale === 'fr' || locale === 'ar' ? locale : null;
  const shown = names.map((g) => (lang ? GENRES[g.toLowerCase()]?.[lang] ?? g : g));
  return shown.join(lang === 'ar' ? '، ' : ', ');
}
