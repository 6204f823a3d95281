// @vitest-environment node
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import {
  CATALOGUE_DIR,
  CHECKS,
  LOCALE_CODES,
  MARKUP_ELEMENT,
  checkCatalogueTexts,
  checkCatalogues,
  loadCatalogues,
  TEMPLATES_WITH_PLACEHOLDERS,
  readCatalogueTexts,
  topLevelKeys,
  type Catalogues,
  type LocaleCode,
} from './check-catalogues.mjs';

const committed = loadCatalogues();
const text = (code: LocaleCode, key: string) => committed[code][key] as string;

function mutated(change: (cats: Catalogues) => void): Catalogues {
  const cats = structuredClone(committed);
  change(cats);
  return cats;
}

describe('the committed catalogues', () => {
  it.each(Object.keys(CHECKS))('pass the %s check', (name) => {
    expect(CHECKS[name](committed)).toEqual([]);
  });

  it('parse from their files without duplicate members', () => {
    expect(checkCatalogueTexts(readCatalogueTexts())).toEqual([]);
  });

  it.each([
    ['common.loading', 'Loading…'],
    ['nav.my', 'My Pelu'],
    ['sidebar.brandHome', 'Pelu TV - Home'],
    ['channel.identityNumbered', 'Ch {number}'],
    ['channel.identityId', ''],
    ['login.status.expiresOn', ' Expires {date}.'],
    ['page.search.subPress', ' Press '],
    ['page.search.subSuffix', ' from anywhere to jump back here.'],
    ['providerError.classify.server_error', 'The server returned an error (HTTP {status}).'],
    ['settings.account.expires.one', 'Expires {date} · 1 day left'],
    ['settings.account.expires.other', 'Expires {date} · {count} days left'],
    ['collections.films.zero', 'No films'],
    ['livetv.channelsShown.one', '{shown} of {count} channel'],
    ['downloads.state.busy', 'Waiting: another device is downloading'],
    [
      'settings.rendering.escapeHatches',
      `If the app becomes unusable, run it once with ${MARKUP_ELEMENT} from a terminal to switch back to safe rendering permanently.`,
    ],
  ])('keep the English text of %s that other parts rely on', (key, english) => {
    expect(text('en', key)).toBe(english);
  });

  it.each(LOCALE_CODES)('read the %s search subheading as one sentence around the key element', (code) => {
    const sentence = `${text(code, 'page.search.subPrefix')}${text(code, 'page.search.subPress')}Ctrl K${text(code, 'page.search.subSuffix')}`;
    expect(sentence).toMatch(/\S Ctrl K \S/);
    expect(sentence).not.toMatch(/\s{2}/);
  });

  it('answer an Arabic zero for the expiry family through its "other" form', () => {
    // The family has no zero form on purpose; the lookup falls back to "other", which must exist.
    expect(committed.ar['settings.account.expires.zero']).toBeUndefined();
    expect(text('ar', 'settings.account.expires.other')).toContain('{count}');
  });
});

describe('the checker', () => {
  it.each<[string, (cats: Catalogues) => void, RegExp]>([
    ['a key missing from French', (c) => delete c.fr['strip.viewAll'], /^fr: missing 1 key\(s\): strip\.viewAll$/m],
    ['a key only Arabic has', (c) => (c.ar['strip.extra'] = 'x'), /^ar: 1 key\(s\) not in English: strip\.extra$/m],
    ['a namespace of the wrong size', (c) => delete c.en['sort.label'], /en: namespace sort has 7 keys, expected 8/],
    ['a "_meta" that is not the first member', (c) => {
      const { _meta, ...rest } = c.fr;
      c.fr = { ...rest, _meta };
    }, /fr: the first member is "common\.cancel"/],
    ['a "_meta" with the wrong code', (c) => ((c.ar._meta as { code: string }).code = 'en'), /ar: _meta\.code is "en"/],
    ['a placeholder dropped in French', (c) => (c.fr['strip.resumeAria'] = 'Reprendre'), /fr: strip\.resumeAria lacks \{name\}/],
    ['a placeholder invented in Arabic', (c) => (c.ar['common.close'] = 'إغلاق {what}'), /en: common\.close lacks \{what\} used by ar/],
    ['an English plural form without its count', (c) => (c.en['strip.itemCount.other'] = 'items'), /en: strip\.itemCount\.other lacks \{count\}/],
    ['a French one form without its count', (c) => (c.fr['topRated.votes.one'] = 'un avis'), /fr: topRated\.votes\.one lacks \{count\}/],
    ['an Arabic few form without its count', (c) => (c.ar['livetv.channelCount.few'] = 'قنوات'), /ar: livetv\.channelCount\.few lacks \{count\}/],
    ['an Arabic two form without {shown}', (c) => (c.ar['livetv.channelsShown.two'] = 'قناتان'), /ar: livetv\.channelsShown\.two lacks \{shown\}/],
    ['a malformed placeholder', (c) => (c.fr['hub.channelCount'] = 'Chaînes : {count} {'), /fr: hub\.channelCount has a malformed placeholder/],
    ['a plural category missing everywhere', (c) => {
      for (const code of LOCALE_CODES) delete c[code]['topRated.votes.few'];
    }, /ar: plural family topRated\.votes lacks "few", which ar plural rules select/],
    ['an empty message', (c) => (c.ar['nav.home'] = ''), /ar: nav\.home is empty/],
    ['a channel identity that is not empty', (c) => (c.fr['channel.identityId'] = 'Chaîne'), /fr: channel\.identityId must be empty/],
    ['a joined message that lost its blank', (c) => (c.fr['page.search.subPress'] = 'Appuyez sur '), /fr: page\.search\.subPress should have exactly one blank/],
    ['a stray trailing blank', (c) => (c.en['nav.home'] = 'Home '), /en: nav\.home should have no blank at either end/],
    ['the code element with other classes', (c) => {
      c.ar['settings.rendering.escapeHatches'] = text('ar', 'settings.rendering.escapeHatches').replace('font-mono ', '');
    }, /ar: settings\.rendering\.escapeHatches must hold the element/],
    ['markup in a plain-text message', (c) => (c.fr['nav.home'] = '<b>Accueil</b>'), /fr: nav\.home contains markup/],
    ['a translation without the product name', (c) => (c.fr['docs.frameTitle'] = 'Documentation'), /fr: docs\.frameTitle must name the product/],
    ['a French text left in English', (c) => (c.fr['nav.home'] = 'Home'), /fr: nav\.home is still the English text/],
    ['a direction mark typed into a template', (c) => (c.ar['nav.home'] = '\u200Fالرئيسية'), /ar: nav\.home contains a direction control/],
    ['a lone kasratan the Arabic face draws off the line', (c) => (c.ar['common.loading'] = 'جارٍ التحميل…'), /ar: common\.loading has a kasratan without shadda/],
    ['a placeholder lost in every language', (c) => {
      for (const code of LOCALE_CODES) c[code]['my.unread'] = text(code, 'my.unread').replace(/ · \{body\}/, '');
    }, /no template uses the placeholder\(s\) \{body\}/],
    ['a template that lost its only placeholder everywhere', (c) => {
      for (const code of LOCALE_CODES) {
        c[code]['settings.playback.ffmpegCustomPathIgnored'] = text(code, 'settings.playback.ffmpegCustomPathIgnored').replace(/ \(\{reason\}\)/, '');
      }
    }, new RegExp(`^en: ${TEMPLATES_WITH_PLACEHOLDERS.en - 1} templates carry a placeholder, expected ${TEMPLATES_WITH_PLACEHOLDERS.en}$`, 'm')],
    ['a placeholder name nobody knows', (c) => {
      for (const code of LOCALE_CODES) c[code]['nav.home'] += ' {where}';
    }, /unknown placeholder name\(s\) \{where\}/],
  ])('reports %s', (_name, change, problem) => {
    expect(checkCatalogues(mutated(change)).join('\n')).toMatch(problem);
  });

  it.each<[string, (cats: Catalogues) => void]>([
    ['an Arabic one form that names the number in words', (c) => (c.ar['strip.itemCount.one'] = 'عنصر واحد')],
    ['an Arabic zero form without {n}', (c) => (c.ar['person.count.zero'] = 'لا عناوين في باقتك')],
    ['a text without words shared with English', (c) => (c.ar['stream.scale.ratio169'] = '16:9')],
    ['a kasratan carried by a shadda', (c) => (c.ar['strip.timeLeft'] = 'متبقٍّ {remaining}')],
  ])('accepts %s', (_name, change) => {
    expect(checkCatalogues(mutated(change))).toEqual([]);
  });

  it('reports a member that appears twice in a file', () => {
    const texts = readCatalogueTexts();
    texts.fr = texts.fr.replace('"nav.home": "Accueil",', '"nav.home": "Accueil",\n  "nav.home": "Début",');
    expect(checkCatalogueTexts(texts)).toContain('fr: nav.home appears more than once');
  });

  it('lists top-level members only, in file order', () => {
    expect(topLevelKeys('{"_meta": {"code": "en"}, "a.b": "x: {n}", "c": "\\"q\\""}')).toEqual(['_meta', 'a.b', 'c']);
  });
});

describe('the checker run as a script', () => {
  const script = join(CATALOGUE_DIR, 'check-catalogues.mjs');
  const dirs: string[] = [];
  afterAll(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

  it('exits 0 on the committed catalogues', () => {
    const run = spawnSync(process.execPath, [script], { encoding: 'utf8' });
    expect(run.status).toBe(0);
  });

  it('exits 1 and lists the problems of a broken copy', () => {
    const dir = mkdtempSync(join(tmpdir(), 'catalogues-'));
    dirs.push(dir);
    const texts = readCatalogueTexts();
    const fr = JSON.parse(texts.fr);
    delete fr['strip.viewAll'];
    writeFileSync(join(dir, 'en.json'), texts.en);
    writeFileSync(join(dir, 'fr.json'), JSON.stringify(fr));
    writeFileSync(join(dir, 'ar.json'), texts.ar);
    const run = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
    expect(run.status).toBe(1);
    expect(run.stderr).toContain('- fr: missing 1 key(s): strip.viewAll');
  });
});
