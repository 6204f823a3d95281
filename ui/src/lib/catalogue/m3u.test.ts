// @vitest-environment node
import v8 from 'node:v8';
import vm from 'node:vm';
import { describe, expect, it } from 'vitest';
import { generateM3U } from '../../../../tests/fixtures/catalogue.mjs';
import { isHlsManifestText, parseExtinf, parseM3U, parseM3UInSlices, readM3uAttribute, type M3uEntry, type M3uSlices } from './m3u';

const FIELDS = [
  'name', 'logo', 'category', 'tvgId', 'tvgName', 'chno', 'catchup', 'catchupDays', 'catchupSource', 'catchupCorrection',
  'userAgent', 'referer', 'tvgType', 'isRadio', 'manifestType', 'drmScheme', 'licenseKey', 'url',
] as const satisfies readonly (keyof M3uEntry)[];

const one = (text: string) => {
  const { entries } = parseM3U(text);
  expect(entries).toHaveLength(1);
  return entries[0];
};

describe('parseM3U', () => {
  it('reads a file with a byte-order mark and CR line ends like one without', () => {
    const plain = '#EXTM3U x-tvg-url="http://g.example/epg.xml"\n#EXTINF:-1 tvg-id="a" group-title="News",Alpha\nhttp://s.example/1\n';
    const dressed = '\ufeff' + plain.replace(/\n/g, '\r\n');
    expect(parseM3U(dressed)).toEqual(parseM3U(plain));
    expect(parseM3U(plain).epgUrl).toBe('http://g.example/epg.xml');
  });

  const cases: [string, string, Record<string, unknown>][] = [
    [
      'a quoted comma stays in its value; the title follows the first comma outside quotes',
      '#EXTINF:-1 tvg-id="news,hd" group-title="World",Channel One\nhttp://s/1',
      { tvgId: 'news,hd', name: 'Channel One', category: 'World' },
    ],
    [
      'attributes after the comma are still read, the title comes after them',
      '#EXTINF:-1,tvg-id="x1" tvg-logo="http://l/x.png" group-title="Kids",Cartoon Time\nhttp://s/2',
      { tvgId: 'x1', logo: 'http://l/x.png', category: 'Kids', name: 'Cartoon Time' },
    ],
    ['an empty title is the tvg-name', '#EXTINF:-1 tvg-name="From Name",\nhttp://s/3', { name: 'From Name', tvgName: 'From Name' }],
    [
      'stray attribute tokens leave the title',
      '#EXTINF:-1 tvg-id="a",Sport  tvg-shift="2" 1  HD\nhttp://s/4',
      { name: 'Sport 1 HD' },
    ],
    ['a prefixed name is another attribute', '#EXTINF:-1 x-tvg-id="no" tvg-id="yes",N\nhttp://s/5', { tvgId: 'yes' }],
    ['only a prefixed name: none', '#EXTINF:-1 x-tvg-id="no",N\nhttp://s/5', { tvgId: null }],
    [
      'a name run on by a digit, underscore or hyphen is another attribute',
      '#EXTINF:-1 tvg-id2="no" my_tvg-id="no" -tvg-id="no" tvg-url-tvg="no" tvg-id="yes",N\nhttp://s/5',
      { tvgId: 'yes' },
    ],
    [
      'escaped double quotes read as plain ones',
      '#EXTINF:-1 tvg-name="The \\"Best\\" \\\\ Show",\nhttp://s/6',
      { name: 'The "Best" \\ Show' },
    ],
    ['attribute names in any case', '#EXTINF:-1 TVG-ID="up" Group-Title="G",N\nhttp://s/7', { tvgId: 'up', category: 'G' }],
    ['an unquoted value ends at a blank or comma', '#EXTINF:-1 tvg-chno=12 tvg-id=abc,N\nhttp://s/8', { chno: 12, tvgId: 'abc' }],
    ['channel-id and channel-number as fall-backs', '#EXTINF:-1 channel-id="c" channel-number="7",N\nhttp://s/9', { tvgId: 'c', chno: 7 }],
    ['a number that is none', '#EXTINF:-1 tvg-chno="abc" channel-number="7",N\nhttp://s/9', { chno: null }],
    [
      'numbers read as Number reads them, an empty one falling back',
      '#EXTINF:-1 tvg-chno="" channel-number="0012" catchup-days=" 7 " catchup-correction="-1.5",N\nhttp://s/9',
      { chno: 12, catchupDays: 7, catchupCorrection: -1.5 },
    ],
    ['a number past nine digits, or in another form', '#EXTINF:-1 tvg-chno=12345678901 catchup-days="1e1",N\nhttp://s/9', { chno: 12345678901, catchupDays: 10 }],
    ['radio by tvg-type', '#EXTINF:-1 tvg-type=" Radio ",N\nhttp://s/10', { isRadio: true, tvgType: ' Radio ' }],
    ['radio by the radio flag', '#EXTINF:-1 radio="TRUE",N\nhttp://s/11', { isRadio: true }],
    [
      'an unclosed quote: the title still follows the first comma, the value runs to it',
      '#EXTINF:-1 tvg-logo="http://l/a.png,N\nhttp://s/12',
      { logo: 'http://l/a.png', name: 'N' },
    ],
    ['EXTGRP names the group of the next address', '#EXTINF:-1,N\n#EXTGRP:  Films \nhttp://s/13', { category: 'Films' }],
    ['group-title wins over EXTGRP', '#EXTINF:-1 group-title="Own",N\n#EXTGRP:Other\nhttp://s/14', { category: 'Own' }],
    [
      'EXTVLCOPT after the EXTINF sets the headers of that entry',
      '#EXTINF:-1,N\n#EXTVLCOPT:http-user-agent=Agent/1.0\n#EXTVLCOPT:http-referrer= http://r.example/ \nhttp://s/15',
      { userAgent: 'Agent/1.0', referer: 'http://r.example/' },
    ],
    ['http-referer spelled the short way', '#EXTINF:-1,N\n#EXTVLCOPT:HTTP-Referer=http://r2/\nhttp://s/16', { referer: 'http://r2/' }],
    ['an option without a value is ignored', '#EXTINF:-1,N\n#EXTVLCOPT:http-user-agent=  \nhttp://s/16', { userAgent: null }],
    [
      'KODIPROP sets the key system of the entry',
      '#EXTINF:-1,N\n#KODIPROP:inputstream.adaptive.manifest_type=mpd\n#KODIPROP:inputstream.adaptive.license_type=clearkey\n#KODIPROP:inputstream.adaptive.license_key=k1:v1\nhttp://s/17.mpd',
      { manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'k1:v1' },
    ],
    [
      'catch-up of the entry',
      '#EXTINF:-1 catchup="append" catchup-days="5" catchup-source="?utc={utc}" catchup-correction="-1.5",N\nhttp://s/18',
      { catchup: 'append', catchupDays: 5, catchupSource: '?utc={utc}', catchupCorrection: -1.5 },
    ],
    ['a time-shift depth alone means shift', '#EXTINF:-1 timeshift="4",N\nhttp://s/19', { catchup: 'shift', catchupDays: 4 }],
    ['a bare address is named after its host', 'http://host.example:8080/live/1.ts', { name: 'host.example', url: 'http://host.example:8080/live/1.ts' }],
    [
      'a backslash in a later value leaves the plain values before it whole',
      '#EXTINF:-1 tvg-logo="http://l/a.png" tvg-name="C:\\\\dir \\"x\\"",N\nhttp://s/20',
      { logo: 'http://l/a.png', tvgName: 'C:\\dir "x"', name: 'N' },
    ],
    [
      'a backslash before a value does not end it at an escaped quote',
      '#EXTINF:-1 x="\\" tvg-id="a\\"b",N\nhttp://s/21',
      { tvgId: 'a"b', name: 'N' },
    ],
    [
      'names of a known length that are none of the known ones, in any case',
      '#EXTINF:-1 tvg-nome="no" TVG-Name="yes" Catchup-Days="2",N\nhttp://s/22',
      { tvgName: 'yes', catchupDays: 2 },
    ],
    [
      'a quoted comma and an escaped quote before the split point',
      '#EXTINF:-1 tvg-name="a\\",b" group-title="G",Title\nhttp://s/23',
      { tvgName: 'a",b', category: 'G', name: 'Title' },
    ],
    [
      'an equals sign and a known name inside a quoted value',
      '#EXTINF:-1 tvg-logo="http://l/a.png?x=1&tvg-name=q" tvg-id="b" tvg-name="n",N\nhttp://s/24',
      // The name inside counts, and its unquoted value runs to the next blank.
      { logo: 'http://l/a.png?x=1&tvg-name=q', tvgId: 'b', tvgName: 'q"' },
    ],
    [
      'a title that starts like the tvg-name is still its own',
      '#EXTINF:-1 tvg-name="Sport 1",Sport 1 HD\nhttp://s/26',
      { name: 'Sport 1 HD', tvgName: 'Sport 1' },
    ],
    ['a title that the tvg-name starts with is still its own', '#EXTINF:-1 tvg-name="Sport 1 HD", Sport 1\nhttp://s/27', { name: 'Sport 1', tvgName: 'Sport 1 HD' }],
    [
      'a recurring value with escapes is read resolved',
      '#EXTINF:-1 catchup-source="?a=\\"b\\"" group-title="G \\"1\\"",N\nhttp://s/28',
      { catchupSource: '?a="b"', category: 'G "1"' },
    ],
    [
      'a value after more quoted words than a line usually holds',
      `#EXTINF:-1 ${'"w" '.repeat(60)}tvg-id="late" group-title="G",N\nhttp://s/25`,
      { tvgId: 'late', category: 'G', name: 'N' },
    ],
  ];
  it.each(cases)('%s', (_what, text, want) => expect(one(text)).toMatchObject(want));

  it('values that recur are read as each entry spells them, in one parse and the next', () => {
    const text = [
      '#EXTINF:-1 tvg-name="Same" group-title="News",Same',
      'http://s/1',
      '#EXTINF:-1 tvg-name="Same" group-title="news",same',
      'http://s/2',
      '#EXTINF:-1 tvg-name="Same" group-title="News ",  Same  ',
      'http://s/3',
      '#EXTINF:-1 tvg-name="Same",',
      '#EXTGRP:News',
      '#EXTVLCOPT:http-user-agent=UA',
      'http://s/4',
      '#EXTINF:-1 group-title="UA",Other',
      '#EXTVLCOPT:http-user-agent=ua',
      'http://s/5',
    ].join('\n');
    const want = [
      ['Same', 'Same', 'News', null],
      ['same', 'Same', 'news', null],
      ['Same', 'Same', 'News ', null],
      ['Same', 'Same', 'News', 'UA'],
      ['Other', null, 'UA', 'ua'],
    ];
    for (let round = 0; round < 2; round++) {
      expect(parseM3U(text).entries.map((e) => [e.name, e.tvgName, e.category, e.userAgent])).toEqual(want);
    }
  });

  it('a playlist of thousands of distinct groups keeps every one', () => {
    const lines: string[] = [];
    for (let i = 0; i < 12_000; i++) lines.push(`#EXTINF:-1 group-title="G${i % 10_000}",C${i}`, `http://s/${i}`);
    const { entries } = parseM3U(lines.join('\n'));
    expect(entries).toHaveLength(12_000);
    expect(entries.every((e, i) => e.category === `G${i % 10_000}` && e.name === `C${i}`)).toBe(true);
  });

  it('a catch-up source of every channel its own, then recurring sources and groups: each as its entry spells it', () => {
    const lines: string[] = [];
    // Sources of one length and the same ends, differing in the middle only.
    for (let i = 0; i < 3000; i++) lines.push(`#EXTINF:-1 catchup-source="http://h/ts/${10_000 + i}/x.ts" group-title="G${i % 7}",C${i}`, `http://s/${i}`);
    for (let i = 0; i < 3000; i++) lines.push(`#EXTINF:-1 catchup-source="?utc={utc}&n=${i % 4}" group-title="G${i % 7}",D${i}`, `http://s/${i}`);
    const { entries } = parseM3U(lines.join('\n'));
    expect(entries).toHaveLength(6000);
    const want = (i: number) => (i < 3000 ? `http://h/ts/${10_000 + i}/x.ts` : `?utc={utc}&n=${(i - 3000) % 4}`);
    expect(entries.filter((e, i) => e.catchupSource !== want(i) || e.category !== `G${i % 3000 % 7}`)).toEqual([]);
  });

  it('applies the header catch-up to entries without their own', () => {
    const { entries } = parseM3U(
      '#EXTM3U catchup="flussonic" catchup-days="3"\n#EXTINF:-1,A\nhttp://s/a\n#EXTINF:-1 catchup="append",B\nhttp://s/b',
    );
    expect(entries.map((e) => [e.catchup, e.catchupDays])).toEqual([
      ['flussonic', 3],
      ['append', 3],
    ]);
    const shift = parseM3U('#EXTM3U tvg-rec="7"\n#EXTINF:-1,A\nhttp://s/a').entries[0];
    expect([shift.catchup, shift.catchupDays]).toEqual(['shift', 7]);
    // Several header lines add up.
    const two = parseM3U('#EXTM3U url-tvg="http://g/1"\n#EXTM3U catchup-source="s"\n#EXTINF:-1,A\nhttp://s/a');
    expect([two.epgUrl, two.entries[0].catchupSource]).toEqual(['http://g/1', 's']);
    // A header further down (playlists joined together) counts from where it stands, for the
    // entry it interrupts too, in one parse and the next.
    const joined = '#EXTINF:-1,A\nhttp://s/a\n#EXTINF:-1,B\n#EXTM3U catchup="append" x-tvg-url="http://g/2"\nhttp://s/b\n#EXTINF:-1,C\nhttp://s/c';
    for (let round = 0; round < 2; round++) {
      const r = parseM3U(joined);
      expect([r.epgUrl, ...r.entries.map((e) => e.catchup)]).toEqual(['http://g/2', null, 'append', 'append']);
    }
  });

  it('an option before any EXTINF and a group go to nothing but the next address', () => {
    const { entries } = parseM3U(
      '#EXTVLCOPT:http-user-agent=Early\n#EXTINF:-1,A\n#EXTGRP:G\nhttp://s/a\n#EXTINF:-1,B\nhttp://s/b',
    );
    expect(entries.map((e) => [e.name, e.userAgent, e.category])).toEqual([
      ['A', null, 'G'],
      ['B', null, null],
    ]);
  });

  it('an unclosed quote or a missing comma never reaches into the next line', () => {
    const { entries } = parseM3U(
      '#EXTINF:-1 tvg-id="open,N\nhttp://s/a\n#EXTINF:-1 tvg-name="x\nhttp://s/b\n#EXTINF:-1 tvg-id="c",C\nhttp://s/c',
    );
    expect(entries.map((e) => [e.tvgId, e.tvgName, e.name])).toEqual([
      ['open', null, 'N'],
      [null, null, '-1 tvg-name="x'],
      ['c', null, 'C'],
    ]);
  });

  it('gives every field of every entry, with the options and rare attributes of one entry on that entry only', () => {
    const lines = ['#EXTM3U catchup-correction="1.5"'];
    for (let i = 0; i < 20_000; i++) {
      const rare = i === 9000 ? ' tvg-type="radio" catchup-correction="-2"' : '';
      lines.push(`#EXTINF:-1 tvg-id="c${i}"${rare},Ch ${i}`);
      if (i === 8192) lines.push('#EXTVLCOPT:http-user-agent=UA', '#KODIPROP:inputstream.adaptive.license_key=K');
      lines.push(`http://s/${i}`);
    }
    const { entries } = parseM3U(lines.join('\n'));
    // In file order across however the parser gathers them.
    expect(entries).toHaveLength(20_000);
    expect([0, 8191, 8192, 8193, 19_999].map((i) => [entries[i].url, entries[i].name])).toEqual(
      [0, 8191, 8192, 8193, 19_999].map((i) => [`http://s/${i}`, `Ch ${i}`]),
    );
    const fields = (e: M3uEntry) => Object.fromEntries(FIELDS.map((f) => [f, e[f]]));
    const plain = { logo: null, category: null, tvgName: null, chno: null, catchup: null, catchupDays: null, catchupSource: null, userAgent: null, referer: null, tvgType: null, isRadio: false, manifestType: null, drmScheme: null, licenseKey: null };
    expect(fields(entries[8191])).toEqual({ ...plain, name: 'Ch 8191', tvgId: 'c8191', url: 'http://s/8191', catchupCorrection: 1.5 });
    expect(fields(entries[8192])).toMatchObject({ userAgent: 'UA', licenseKey: 'K', referer: null, catchupCorrection: 1.5 });
    expect(fields(entries[8193])).toMatchObject({ userAgent: null, licenseKey: null });
    expect(fields(entries[9000])).toMatchObject({ tvgType: 'radio', isRadio: true, catchupCorrection: -2 });
    expect(fields(entries[9001])).toMatchObject({ tvgType: null, isRadio: false, catchupCorrection: 1.5 });
    // A copy of an entry made field by field is the same in a fresh parse.
    expect(fields(parseM3U(lines.join('\n')).entries[8192])).toEqual(fields(entries[8192]));
  });

  it('parseExtinf gives every field as its own, with the time-shift depth', () => {
    const e = parseExtinf('#EXTINF:-1 tvg-id="x" timeshift="3",X');
    expect(Object.keys(e).sort()).toEqual([...FIELDS, 'timeshift'].sort());
    expect([e.tvgId, e.userAgent, e.isRadio, e.timeshift]).toEqual(['x', null, false, 3]);
  });

  it('skips tags it does not know, lines that are no address, and EXTINFs without one', () => {
    const { entries, epgUrl } = parseM3U(
      '#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:-1,Lost\n#EXTINF:-1,Kept\n# comment\nhttp://s/k\nnot-an-address\nrtmp://s/x\n',
    );
    expect(entries.map((e) => e.name)).toEqual(['Kept']);
    expect(epgUrl).toBe('');
    expect(parseM3U('#EXTM3U x-tvg-url="http://g/e.xml"\n#EXTINF:-1,No address').entries).toEqual([]);
  });
});

describe('parseM3UInSlices', () => {
  const fields = (e: M3uEntry) => Object.fromEntries(FIELDS.map((f) => [f, e[f]]));
  const read = (r: { entries: M3uEntry[]; epgUrl: string }) => ({ epgUrl: r.epgUrl, entries: r.entries.map(fields) });
  // What a reader meets at a cut: a header further down, an option and a group line, a
  // quote left open, CR line ends, recurring groups and sources (the pool), and a last
  // line without its line end.
  const small = [
    '\ufeff#EXTM3U catchup="default" catchup-days="2"',
    '#EXTINF:-1 tvg-id="a" group-title="News",Alpha',
    '#EXTVLCOPT:http-user-agent=UA',
    'http://s/a',
    '#EXTINF:-1 tvg-id="open,N\r',
    'http://s/b\r',
    '#EXTINF:-1,C',
    '#EXTGRP:Kids',
    '#EXTM3U x-tvg-url="http://g/e.xml" catchup-source="?utc={utc}"',
    'http://s/c',
    '#EXTINF:-1 group-title="News" catchup-source="?utc={utc}",D',
    'http://s/d',
  ].join('\n');
  const large = generateM3U({ seed: 3, entries: 3000, sourcePerChannel: false }) + generateM3U({ seed: 4, entries: 2000, sourcePerChannel: true });
  const cutEvery = (text: string, n: number) => Array.from({ length: Math.ceil(text.length / n) }, (_, i) => text.slice(i * n, (i + 1) * n));
  const cutAfter = (text: string, ch: string) => text.split(ch).map((p, i, all) => (i < all.length - 1 ? p + ch : p));

  /** A page that is always due for its turn, and runs another parse in every turn it gets. */
  const busyPage = (): M3uSlices & { turns: number } => ({
    turns: 0,
    get due() {
      return true;
    },
    async next() {
      this.turns++;
      parseM3U('#EXTM3U x-tvg-url="http://other/"\n#EXTINF:-1 group-title="News" catchup-source="?utc={utc}",Other\nhttp://other/1');
      await Promise.resolve();
    },
  });
  const neverDue: M3uSlices = { due: false, next: () => Promise.resolve() };

  it.each([
    ['the small playlist whole', small, (t: string) => [t]],
    ['the small playlist a character a piece', small, (t: string) => [...t]],
    ['the small playlist cut after each line end', small, (t: string) => cutAfter(t, '\n')],
    ['the small playlist cut before each line end, with empty pieces', small, (t: string) => t.split('\n').flatMap((p, i) => (i ? ['', '\n' + p] : [p]))],
    ['a large playlist whole', large, (t: string) => [t]],
    ['a large playlist in pieces of 1000 characters', large, (t: string) => cutEvery(t, 1000)],
    ['a large playlist in pieces of 70,001 characters', large, (t: string) => cutEvery(t, 70_001)],
  ])('%s reads as parseM3U reads it, with other parses in between', async (_what, text, cut) => {
    const want = read(parseM3U(text));
    const page = busyPage();
    expect(read(await parseM3UInSlices(cut(text), page))).toEqual(want);
    expect(read(await parseM3UInSlices(cut(text), neverDue))).toEqual(want);
  });

  it('gives the page its turn through a large playlist, and none when no slice is used up', async () => {
    const page = busyPage();
    const { entries } = await parseM3UInSlices(large, page);
    expect(entries).toHaveLength(5000);
    // A turn at least every stretch of the text the reader takes at once.
    expect(page.turns).toBeGreaterThanOrEqual(Math.floor(large.length / 65_536));
    let asked = 0;
    await parseM3UInSlices(large, { due: false, next: async () => void asked++ });
    expect(asked).toBe(0);
  });
});

describe('parseM3U and memory', () => {
  it('keeps nothing of a playlist once its result is dropped', () => {
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc') as () => void;
    const heap = () => {
      gc();
      return v8.getHeapStatistics().used_heap_size;
    };
    // Two-byte text, so that its size stands far above the heap's noise.
    const line = (i: number) => `#EXTINF:-1 tvg-id="c${i}" tvg-name="Канал ${i}" group-title="G${i % 9}",Канал ${i}\nhttp://s/${i}\n`;
    const before = heap();
    let text: string | null = Array.from({ length: 100_000 }, (_, i) => line(i)).join('');
    const size = text.length * 2;
    expect(parseM3U(text).entries).toHaveLength(100_000);
    text = null;
    expect(heap() - before).toBeLessThan(size / 4);
  });
});

describe('readM3uAttribute', () => {
  it.each([
    ['tvg-id="a" x="tvg-id=b"', 'tvg-id', 'a'],
    ['my-tvg-id="a" tvg-id="b"', 'tvg-id', 'b'],
    ['tvg-id ="a"', 'tvg-id', ''],
    ['İ tvg-name="x"', 'tvg-name', 'x'],
    ['tvg-logo="no end in sight', 'tvg-logo', 'no end in sight'],
  ])('%s', (line, name, want) => expect(readM3uAttribute(line, name)).toBe(want));
});

describe('isHlsManifestText', () => {
  it.each([
    ['#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts', true],
    ['\ufeff  #ext-x-stream-inf:BANDWIDTH=1\nlow.m3u8', true],
    ['#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4', true],
    ['#EXTM3U\r\n\r\n\t#EXT-X-TARGETDURATION:6\r\n', true],
    ['#EXTM3U\n#EXTINF:-1,A\nhttp://s/a', false],
    ['#EXTINF:-1,A #EXT-X-TARGETDURATION:6\nhttp://s/a', false],
    ['#EXTM3U\n#EXT-X-STREAM', false],
  ])('%j', (text, want) => expect(isHlsManifestText(text)).toBe(want));
});
