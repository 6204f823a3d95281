/**
 * Small catalogues for the localisation tests, so that they check the runtime's rules
 * rather than the wording of the real catalogues.
 */
const categories = (prefix: string) =>
  Object.fromEntries(['zero', 'one', 'two', 'few', 'many', 'other'].map((c) => [`${prefix}.${c}`, c]));

export const EN = {
  _meta: { name: 'English', nativeName: 'English', code: 'en' },
  'strip.resumeAria': 'Resume {name}',
  'strip.itemCount': '{count} items',
  'strip.itemCount.zero': '{count} items',
  'strip.itemCount.one': '{count} item',
  'strip.itemCount.two': '{count} items',
  'strip.itemCount.few': '{count} items',
  'strip.itemCount.many': '{count} items',
  'strip.itemCount.other': '{count} items',
  'settings.account.expires.one': 'Expires {date} · 1 day left',
  'settings.account.expires.two': 'Expires {date} · {count} days left',
  'settings.account.expires.few': 'Expires {date} · {count} days left',
  'settings.account.expires.many': 'Expires {date} · {count} days left',
  'settings.account.expires.other': 'Expires {date} · {count} days left',
  'base.only': 'Base {count}',
  ...categories('cat'),
  'only.en': 'Only English',
  'channel.identityId': '',
  'pair': '{a} and {b}',
  'common.cancel': 'Cancel',
  'common.confirm': 'Confirm',
  'common.confirmTitle': 'Are you sure?',
  'common.notifications': 'Notifications',
  'common.dismissNotification': 'Dismiss notification',
  'settings.language.label': 'Language',
  'settings.language.system': 'Use system language',
  'settings.trayToggleFailed': "Couldn't apply the close-to-tray setting - the app kept its previous behavior.",
  'markup.msg': 'Run with <code class="font-mono">--safe</code> now.',
};

export const FR = {
  _meta: { name: 'French', nativeName: 'Français', code: 'fr' },
  'strip.resumeAria': 'Reprendre {name}',
  'strip.itemCount.one': '{count} élément',
  'strip.itemCount.many': '{count} d’éléments',
  'strip.itemCount.other': '{count} éléments',
  ...categories('cat'),
  'channel.identityId': '',
  'common.cancel': 'Annuler',
  'settings.language.label': 'Langue',
  'settings.language.system': 'Utiliser la langue du système',
  'only.en': null,
};

export const AR = {
  _meta: { name: 'Arabic', nativeName: 'العربية', code: 'ar' },
  'strip.resumeAria': 'استئناف {name}',
  'strip.itemCount.zero': 'لا عناصر',
  'strip.itemCount.one': 'عنصر واحد',
  'strip.itemCount.two': 'عنصران',
  'strip.itemCount.few': '{count} عناصر',
  'strip.itemCount.many': '{count} عنصرًا',
  'strip.itemCount.other': '{count} عنصر',
  'settings.account.expires.one': 'ينتهي {date} · يوم واحد',
  'settings.account.expires.two': 'ينتهي {date} · يومان',
  'settings.account.expires.few': 'ينتهي {date} · {count} أيام',
  'settings.account.expires.many': 'ينتهي {date} · {count} يومًا',
  'settings.account.expires.other': 'ينتهي {date} · {count} يوم',
  ...categories('cat'),
  'common.cancel': 'إلغاء',
  'settings.language.label': 'اللغة',
  'settings.language.system': 'استخدام لغة النظام',
};
