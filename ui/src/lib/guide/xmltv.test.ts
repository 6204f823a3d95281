import { describe, expect, it } from 'vitest';
import {
  FORBIDDEN_DECLARATION,
  NO_TV_ROOT,
  hasExplicitTimezone,
  isPackedGuide,
  packedBuffers,
  parseXmltv,
  parseXmltvMainThread,
  parseXmltvTime,
  readAttributes,
  scanXmltv,
  unpackGuide,
  type PackedGuide,
  type XmltvResult,
} from './xmltv';
import { generateCatalogue, generateXmltv, random } from '../../../../tests/fixtures/catalogue.mjs';

const NOW = Date.UTC(2024, 2, 1, 12, 0, 0);

function doc(body: string, head = ''): string {
  return `<?xml version="1.0" encoding="UTF-8"?>${head}\n<tv generator-info-name="t">\n${body}\n</tv>\n`;
}
const prog = (channel: string, start: string, stop: string, inner = '<title>T</title>', extra = '') =>
  `<programme start="${start}" stop="${stop}" channel="${channel}"${extra}>${inner}</programme>`;

function plain(r: XmltvResult) {
  return {
    programmes: Object.fromEntries([...r.programmes].map(([k, v]) => [k, v.map((p) => ({ ...p }))])),
    names: Object.fromEntries(r.channelNames),
    explicit: r.hasExplicitTimezones,
  };
}

describe('parseXmltvTime and hasExplicitTimezone', () => {
  it.each([
    ['20240301120000', Date.UTC(2024, 2, 1, 12), false],
    ['20240301120000 +0100', Date.UTC(2024, 2, 1, 11), true],
    ['20240301120000+0100', Date.UTC(2024, 2, 1, 11), true],
    ['20240301120000 -0230', Date.UTC(2024, 2, 1, 14, 30), true],
    ['  20240301120000 +0000  ', Date.UTC(2024, 2, 1, 12), true],
    ['202403011200', 0, false],
    ['202403011200 +0100', 0, false],
    ['20240301120000 +01', 0, false],
    ['2024-03-01 12:00:00', 0, false],
    ['20240301120a00', 0, false],
    ['2024030112000x +0100', 0, false],
    ['20240301120000 +01x0', 0, false],
    ['20240301120000 +0100 ', Date.UTC(2024, 2, 1, 11), true],
    ['\u00a0\t20240301120000\ufeff', Date.UTC(2024, 2, 1, 12), false],
    ['\u200320240301120000', 0, false],
    ['', 0, false],
    // Out-of-range fields roll over as the calendar does.
    ['20240230120000', Date.UTC(2024, 2, 1, 12), false],
  ])('%j', (text, ms, explicit) => {
    expect(parseXmltvTime(text)).toBe(ms);
    expect(hasExplicitTimezone(text)).toBe(explicit);
  });
});

describe('the worker scanner', () => {
  const cases: [string, string, (r: XmltvResult) => void][] = [
    [
      'a plain DOCTYPE line parses',
      doc(prog('a', '20240301100000', '20240301110000'), '\n<!DOCTYPE tv SYSTEM "xmltv.dtd">'),
      (r) => expect(r.programmes.get('a')).toHaveLength(1),
    ],
    [
      'CDATA holding a comment opener is kept literally',
      doc(prog('a', '20240301100000', '20240301110000', '<title><![CDATA[Tom & <!-- Jerry]]></title><desc>x<!-- gone -->y</desc>')),
      (r) => expect(r.programmes.get('a')![0]).toMatchObject({ title: 'Tom & <!-- Jerry', desc: 'xy' }),
    ],
    [
      'an unterminated comment hides the rest',
      doc(prog('a', '20240301100000', '20240301110000') + '<!-- open ' + prog('b', '20240301100000', '20240301110000')),
      (r) => expect([...r.programmes.keys()]).toEqual(['a']),
    ],
    [
      'a programme without stop is skipped',
      doc('<programme start="20240301100000" channel="a"><title>x</title></programme>' + prog('a', '20240301110000', '20240301120000')),
      (r) => expect(r.programmes.get('a')!.map((p) => p.start)).toEqual([Date.UTC(2024, 2, 1, 11)]),
    ],
    [
      'an overlapping later programme is dropped, an adjoining one kept',
      doc(
        prog('a', '20240301100000', '20240301110000', '<title>one</title>') +
          prog('a', '20240301103000', '20240301113000', '<title>overlap</title>') +
          prog('a', '20240301110000', '20240301120000', '<title>two</title>'),
      ),
      (r) => expect(r.programmes.get('a')!.map((p) => p.title)).toEqual(['one', 'two']),
    ],
    [
      'programmes are sorted by start',
      doc(prog('a', '20240301110000', '20240301120000', '<title>two</title>') + prog('a', '20240301100000', '20240301110000', '<title>one</title>')),
      (r) => expect(r.programmes.get('a')!.map((p) => p.title)).toEqual(['one', 'two']),
    ],
    [
      'channel ids in mixed case are one channel',
      doc(
        '<channel id="News.TV"><display-name>News</display-name></channel>' +
          prog('NEWS.tv', '20240301100000', '20240301110000') +
          prog('news.TV', '20240301110000', '20240301120000'),
      ),
      (r) => {
        expect(r.programmes.get('news.tv')).toHaveLength(2);
        expect(r.channelNames.get('news.tv')).toBe('News');
      },
    ],
    [
      'empty title, double escaping and unknown references',
      doc(
        prog('a', '20240301100000', '20240301110000', '<title></title>') +
          prog('a', '20240301110000', '20240301120000', '<title>Tom &amp;amp; Jerry&nbsp;&#65;&#x42;&#x110000;</title>'),
      ),
      (r) => expect(r.programmes.get('a')!.map((p) => p.title)).toEqual(['Untitled', 'Tom &amp; Jerry&nbsp;AB&#x110000;']),
    ],
    [
      'the window: eight days back and forty hours ahead are out',
      doc(
        prog('a', '20240222100000', '20240222110000') +
          prog('a', '20240303040000', '20240303050000') +
          prog('a', '20240301100000', '20240301110000'),
      ),
      (r) => expect(r.programmes.get('a')).toHaveLength(1),
    ],
    [
      'two explicit offsets of four are not more than half',
      doc(prog('a', '20240301100000 +0000', '20240301110000 +0000') + prog('a', '20240301110000', '20240301120000')),
      (r) => expect(r.hasExplicitTimezones).toBe(false),
    ],
    [
      'three of four are',
      doc(prog('a', '20240301100000 +0000', '20240301110000 +0000') + prog('a', '20240301110000 +0000', '20240301120000')),
      (r) => expect(r.hasExplicitTimezones).toBe(true),
    ],
    [
      'catchup-id is kept, also when empty; attributes in single quotes decode',
      doc(
        `<programme start='20240301100000' stop='20240301110000' channel='a' catchup-id='x&amp;1'><title>t</title></programme>` +
          prog('a', '20240301110000', '20240301120000', '<title>u</title>', ' catchup-id=""'),
      ),
      (r) => expect(r.programmes.get('a')!.map((p) => p.catchupId)).toEqual(['x&1', '']),
    ],
    [
      'each programme has its own channel, also next to one written alike or one without any',
      doc(
        prog('ab', '20240301100000', '20240301110000') +
          prog('cd', '20240301100000', '20240301110000') +
          '<programme start="20240301110000" stop="20240301120000"><title>none</title></programme>' +
          prog('cd', '20240301110000', '20240301120000') +
          prog('x&amp;y', '20240301100000', '20240301110000') +
          prog('X&amp;Y', '20240301110000', '20240301120000'),
      ),
      (r) => expect([...r.programmes].map(([k, v]) => [k, v.length])).toEqual([['ab', 1], ['cd', 2], ['x&y', 2]]),
    ],
    [
      'a description before its title, references in both, a tag whose name starts like a title',
      doc(
        prog('a', '20240301100000', '20240301110000', '<desc>d &amp; e</desc><titles>no</titles><title>t &lt; u</title>') +
          prog('a', '20240301110000', '20240301120000', '<title>v &gt; w</title><desc>x & y</desc>') +
          prog('a', '20240301120000', '20240301130000', '<desc>&quot;q&quot;</desc>'),
      ),
      (r) =>
        expect(r.programmes.get('a')!.map((p) => [p.title, p.desc])).toEqual([
          ['t < u', 'd & e'],
          ['v > w', 'x & y'],
          ['Untitled', '"q"'],
        ]),
    ],
    [
      'channels without id or name are not named',
      doc('<channel id=""><display-name>X</display-name></channel><channel id="b"><display-name> </display-name></channel><channel id="c"/>'),
      (r) => expect(r.channelNames.size).toBe(0),
    ],
  ];
  it.each(cases)('%s', (_name, xml, check) => check(parseXmltv(xml, NOW)));

  it.each([
    ['an internal subset', doc('', '<!DOCTYPE tv [ <!ELEMENT tv ANY> ]>')],
    ['an entity declaration', doc('', '<!ENTITY boom "xxxxxxxx">')],
    ['a second DOCTYPE', doc('', '<!DOCTYPE tv SYSTEM "a.dtd"><!doctype tv SYSTEM "b.dtd">')],
    ['a billion laughs', doc('<programme>&lol9;</programme>', '<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol9 "&lol;&lol;">]>')],
  ])('refuses %s before parsing', (_name, xml) => {
    expect(() => parseXmltv(xml, NOW)).toThrow(FORBIDDEN_DECLARATION);
    expect(() => parseXmltvMainThread(xml, NOW)).toThrow(FORBIDDEN_DECLARATION);
  });

  it('needs a tv root', () => {
    expect(() => parseXmltv('<?xml version="1.0"?><guide></guide>', NOW)).toThrow(NO_TV_ROOT);
  });
});

describe('the main-thread reader', () => {
  it('gives what the scanner gives on the same document', () => {
    const xml = doc(
      '<channel id="A.tv"><display-name>Chaîne A</display-name><display-name>second</display-name></channel>' +
        '<channel id="b"><display-name>B &amp; co</display-name></channel>' +
        prog('A.tv', '20240301100000 +0100', '20240301110000 +0100', '<title lang="fr">Le &quot;film&quot;</title><desc>Une\nhistoire</desc>', ' catchup-id="42"') +
        prog('a.TV', '20240301103000 +0100', '20240301113000 +0100') +
        prog('b', '20240301110000', '20240301120000', '<title>&lt;b&gt;bold&lt;/b&gt;</title>'),
    );
    const scanned = plain(parseXmltv(xml, NOW));
    expect(plain(parseXmltvMainThread(xml, NOW))).toEqual(scanned);
    expect(scanned.programmes['a.tv'][0]).toMatchObject({ title: 'Le "film"', desc: 'Une\nhistoire', catchupId: '42' });
    expect(scanned.programmes.b[0].title).toBe('<b>bold</b>');
  });

  it('reports malformed markup and refuses documents past its size bound', () => {
    expect(() => parseXmltvMainThread('<tv><programme></tv>', NOW)).toThrow(/^XMLTV parse error: /);
    expect(() => parseXmltvMainThread(' '.repeat(8_388_609), NOW)).toThrow('EPG source too large to parse without a worker (8 MB)');
  });
});

describe('the packed form', () => {
  const odd = doc(
    '<channel id="A.tv"><display-name>Chaîne A</display-name></channel><channel id="z"><display-name>الأخبار</display-name></channel>' +
      prog('A.tv', '20240301110000', '20240301120000', '<title>two</title><desc>ثانية</desc>', ' catchup-id=""') +
      prog('a.TV', '20240301100000', '20240301110000', '<title>one &amp; <![CDATA[<b>]]></title>', ' catchup-id="c1"') +
      prog('a.tv', '20240301103000', '20240301113000', '<title>overlap</title>') +
      prog('z', '20240301100000', '20240301110000', '<desc>no title</desc>') +
      prog('b', '20240222100000', '20240222110000', '<title>out of the window</title>'),
  );
  const fixture: string = generateXmltv(generateCatalogue({ seed: 3, live: 40, vod: 0, series: 0 }), { now: NOW });

  // The test environment's XML parser reads no CDATA: the odd programmes are the scanner's alone.
  it.each([
    ['odd programmes', odd, false],
    ['a guide of the fixtures', fixture, true],
  ])('%s cross a structured clone with their buffers moved and unpack as the readers read them', (_name, xml, both) => {
    const packed = scanXmltv(xml, NOW);
    const moved: PackedGuide = structuredClone(packed, { transfer: packedBuffers(packed) });
    // Moved, not copied: the sender's arrays are empty now.
    expect([packed.ends.length, packed.times.length, packed.spans.length]).toEqual([0, 0, 0]);
    expect(isPackedGuide(moved)).toBe(true);
    const unpacked = unpackGuide(moved);
    // Strictly: a programme without a catch-up id has no such key at all.
    expect(plain(unpacked)).toStrictEqual(plain(parseXmltv(xml, NOW)));
    if (both) expect(plain(unpacked)).toStrictEqual(plain(parseXmltvMainThread(xml, NOW)));
  });

  it('packs channels listed one after another as it packs them listed apart', () => {
    const a1 = prog('a', '20240301100000', '20240301110000', '<title>a1</title>');
    const a2 = prog('a', '20240301110000', '20240301120000', '<title>a2</title>');
    const b1 = prog('b', '20240301100000', '20240301110000', '<title>b1</title>');
    const c1 = prog('c', '20240301090000', '20240301100000', '<title>c1</title>');
    const together = scanXmltv(doc(a1 + a2 + b1 + c1), NOW);
    expect(Array.from(together.ends)).toEqual([2, 3, 4]);
    const lists = plain(unpackGuide(together)).programmes;
    expect(Object.entries(lists).map(([k, v]) => [k, v.map((p) => p.title)])).toEqual([
      ['a', ['a1', 'a2']],
      ['b', ['b1']],
      ['c', ['c1']],
    ]);
    expect(plain(parseXmltv(doc(a1 + b1 + c1 + a2), NOW)).programmes).toStrictEqual(lists);
    expect(plain(parseXmltv(doc(a2 + b1 + a1 + c1), NOW)).programmes).toStrictEqual(lists);
  });

  it('keeps what the document says of each programme, and unpacks fresh programmes each time', () => {
    const packed = scanXmltv(odd, NOW);
    const first = unpackGuide(packed);
    expect([...first.programmes.keys()]).toEqual(['a.tv', 'z']);
    expect(first.programmes.get('a.tv')).toStrictEqual([
      { start: Date.UTC(2024, 2, 1, 10), stop: Date.UTC(2024, 2, 1, 11), title: 'one & <b>', desc: '', catchupId: 'c1' },
      { start: Date.UTC(2024, 2, 1, 11), stop: Date.UTC(2024, 2, 1, 12), title: 'two', desc: 'ثانية', catchupId: '' },
    ]);
    expect(first.programmes.get('z')![0]).toMatchObject({ title: 'Untitled', desc: 'no title' });
    expect([...first.channelNames]).toEqual([
      ['a.tv', 'Chaîne A'],
      ['z', 'الأخبار'],
    ]);
    first.programmes.get('a.tv')![0].start += 60_000;
    expect(unpackGuide(packed).programmes.get('a.tv')![0].start).toBe(Date.UTC(2024, 2, 1, 10));
  });

  const broken: [string, (g: PackedGuide) => unknown][] = [
    ['nothing', () => null],
    ['the stored shape of programme lists', (g) => ({ entries: [...unpackGuide(g).programmes], channelNames: g.channelNames, hasExplicitTimezones: false })],
    ['plain arrays for typed ones', (g) => ({ ...g, times: Array.from(g.times) })],
    ['a text past the strings', (g) => (g.spans.set([g.strings.length + 1], 2), g)],
    ['texts out of order', (g) => (g.spans.set([g.spans[1] + 1], 0), g)],
    ['channels that end out of order', (g) => (g.ends.reverse(), g)],
    ['channels that end short of the programmes', (g) => (g.ends[g.ends.length - 1]--, g)],
    ['a channel list of another length', (g) => ({ ...g, channels: [...g.channels, 'x'] })],
    ['times of another length than the texts', (g) => ({ ...g, times: g.times.slice(2) })],
  ];
  it.each(broken)('refuses %s', (_name, breakIt) => {
    const g = scanXmltv(odd, NOW);
    expect(isPackedGuide(g)).toBe(true);
    expect(isPackedGuide(breakIt(g))).toBe(false);
  });
});

describe('attributes and linear time', () => {
  // The expression the attributes were read with before, kept as the oracle of what they mean.
  const ORACLE = /([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  const oracle = (text: string) => {
    const attrs: Record<string, string> = {};
    for (const m of text.matchAll(ORACLE)) attrs[m[1]] = (m[2] ?? m[3] ?? '').replace(/&amp;/g, '&');
    return attrs;
  };
  // Only "&amp;" is written below, so the oracle's one decoding step is the reader's.
  const same = (text: string) => expect(readAttributes(text)).toEqual(oracle(text));

  it('reads what the expression read, on a guide of the fixtures and on odd tags', () => {
    const xml: string = generateXmltv(generateCatalogue({ seed: 7, live: 60, vod: 0, series: 0 }), { now: NOW });
    const tags = [...xml.matchAll(/<(?:channel|programme|display-name|title|desc)([^>]*)>/g)].map((m) => m[1]);
    expect(tags.length).toBeGreaterThan(200);
    for (const tag of tags) same(tag);
    for (const tag of [
      ' a="1"b="2"',
      " a = '1' b\t=\n\"x&amp;y\"",
      ' a="1""b="2"',
      ' a=b c="d"',
      ' a="open b="2"',
      " a='x\" b=\"y'",
      ' \u00a0a\u2003=\u3000"1"',
      ' x=="1" y="2"/',
      ' "q"="1" \'r\'=\'2\'',
    ])
      same(tag);
  });

  it('reads what the expression read, on random runs of the characters that matter', () => {
    const rnd = random(11);
    const pieces = ['a', 'b', '=', '"', "'", ' ', '\t', '/', '>', '&amp;', 'id', '\u00a0', '-'];
    for (let n = 0; n < 3000; n++) {
      let text = '';
      const length = Math.floor(rnd() * 24);
      for (let i = 0; i < length; i++) text += pieces[Math.floor(rnd() * pieces.length)];
      same(text);
    }
  });

  // 160,000 characters took 24 s when a long run was tried again from each of its characters.
  const LONG = 160_000;
  it.each([
    ['a name without a value', `<programme ${'a'.repeat(LONG)}></programme>`],
    ['a name and "=" without a quote', `<programme ${'a'.repeat(LONG)}= x></programme>`],
    ['names and "=" without quotes', `<programme ${'a= '.repeat(LONG / 3)}></programme>`],
    ['a long quoted value left open', `<programme x=${'a'.repeat(LONG)}="v" y='${'b'.repeat(LONG)}></programme>`],
    ['comments and no CDATA', '<!---->'.repeat(LONG / 7)],
    ['programmes without a description, nor a title', prog('b', '20240301100000', '20240301110000', '<category>c</category>').repeat(20_000)],
    [
      'descriptions before their titles, and no reference',
      prog('b', '20240301100000', '20240301110000', '<desc>d</desc><title>t</title>').repeat(20_000),
    ],
  ])('reads %s in linear time', (_name, body) => {
    const xml = doc(body + prog('a', '20240301100000', '20240301110000'));
    const started = performance.now();
    const r = parseXmltv(xml, NOW);
    // A generous bound: linear reading takes milliseconds, the old reading tens of seconds.
    expect(performance.now() - started).toBeLessThan(1_000);
    expect(r.programmes.get('a')).toHaveLength(1);
  });
});
