// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  NowNextCache,
  canLoadEarlier,
  decodeGuideText,
  fullGuideEntries,
  nowAndNextOf,
  shortGuideEntries,
  splitSideGuide,
  type SideEntry,
} from './guide-data';

const H = 3_600_000;
const DAY = 86_400_000;
const NOW = Date.UTC(2024, 5, 1, 12, 30);
const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');

describe('guide title decoding', () => {
  it.each([
    ['a base64 title', b64('Evening News'), 'Evening News'],
    ['base64 with line breaks', `${b64('Le Journal de 20 heures').slice(0, 8)}\n${b64('Le Journal de 20 heures').slice(8)}`, 'Le Journal de 20 heures'],
    ['Arabic in base64', b64('الأخبار'), 'الأخبار'],
    ['"Film" is a word, not base64', 'Film', 'Film'],
    ['"Kids" decodes to punctuation, so it stays', 'Kids', 'Kids'],
    ['"News" is not UTF-8 once decoded', 'News', 'News'],
    ['a "!" is outside the alphabet', 'Hello!!!', 'Hello!!!'],
    ['a blank counts as white space', `${b64('Match Day')} `, 'Match Day'],
    ['a length that is no multiple of four', 'Sports', 'Sports'],
    ['base64 of white space only stays', b64('   \n'), b64('   \n')],
    ['empty', '', ''],
  ])('%s', (_n, raw, want) => expect(decodeGuideText(raw)).toBe(want));
});

describe('the provider guides', () => {
  const at = (h: number) => (NOW + h * H) / 1000;
  it('the short guide keeps entries with sane times as they come, decoding titles', () => {
    const body = {
      epg_listings: [
        { title: b64('Now On'), description: b64('About it'), start_timestamp: String(at(-0.5)), stop_timestamp: String(at(0.5)) },
        { title: 'Plain', start: at(0.5), end: at(1.5) },
        { title: '', title_raw: '', start_timestamp: at(1.5), stop_timestamp: at(2) },
        { title: 'Backwards', start_timestamp: at(3), stop_timestamp: at(2) },
        { title: 'No times' },
      ],
    };
    expect(shortGuideEntries(body, 'Untitled')).toEqual([
      { start: NOW - 0.5 * H, stop: NOW + 0.5 * H, title: 'Now On', desc: 'About it', hasArchive: null },
      { start: NOW + 0.5 * H, stop: NOW + 1.5 * H, title: 'Plain', desc: '', hasArchive: null },
      { start: NOW + 1.5 * H, stop: NOW + 2 * H, title: 'Untitled', desc: '', hasArchive: null },
    ]);
    expect(shortGuideEntries([{ title: 'x', start: at(0), end: at(1) }], 'U')).toHaveLength(1);
    expect(shortGuideEntries({ epg_listings: [] }, 'U')).toBeNull();
    expect(shortGuideEntries({}, 'U')).toBeNull();
  });

  it('the full guide keeps the archive window and 36 hours ahead, sorted, with the archive flag', () => {
    const body = {
      epg_listings: [
        { title: 'Tomorrow', start_timestamp: at(30), stop_timestamp: at(31) },
        { title: 'Too far', start_timestamp: at(37), stop_timestamp: at(38) },
        { title: 'Two days ago', start_timestamp: at(-48), stop_timestamp: at(-47), has_archive: 1 },
        { title: 'Four days ago', start_timestamp: at(-96), stop_timestamp: at(-95), has_archive: 1 },
        { title: 'Earlier today', start_timestamp: at(-3), stop_timestamp: at(-2), has_archive: 0 },
      ],
    };
    const got = fullGuideEntries(body, NOW, 3, 'U');
    expect(got.map((e) => [e.title, e.hasArchive])).toEqual([
      ['Two days ago', true],
      ['Earlier today', false],
      ['Tomorrow', null],
    ]);
  });
});

describe('splitting the side guide', () => {
  // One programme an hour, for eight days before now and a day after.
  const entries: SideEntry[] = [];
  for (let h = -8 * 24; h < 24; h++) entries.push({ start: NOW + h * H, stop: NOW + (h + 1) * H, title: `p${h}`, desc: '', hasArchive: null });
  const past = (list: SideEntry[]) => list.filter((e) => e.stop < NOW).length;

  it.each([
    ['without archive: only the ten upcoming, the airing one first', 1, false, 0, 'p-1'],
    ['first day with archive: the last eight past ones', 1, true, 8, 'p-9'],
    ['two days: every programme that ended within them', 2, true, 48, 'p-49'],
    ['seven days', 7, true, 168, 'p-169'],
  ])('%s', (_n, days, archive, pastCount, first) => {
    const got = splitSideGuide(entries, NOW, days, archive);
    expect(past(got)).toBe(pastCount);
    expect(got.length - past(got)).toBe(10);
    expect(got[0].title).toBe(first);
  });

  it.each([
    ['seven archive days: more until the seventh', 7, [1, 2, 3, 4, 5, 6], [7]],
    ['three archive days: the button goes after the third', 3, [1, 2], [3, 4]],
    ['fourteen archive days stop at seven', 14, [6], [7, 8]],
  ])('%s', (_n, archiveDays, more, done) => {
    for (const d of more) expect(canLoadEarlier(true, d, archiveDays)).toBe(true);
    for (const d of done) expect(canLoadEarlier(true, d, archiveDays)).toBe(false);
    expect(canLoadEarlier(false, 1, archiveDays)).toBe(false);
  });
});

describe('now and next of the operator service', () => {
  const slots = [
    { title: 'A', start: NOW - H, stop: NOW },
    { title: 'B', start: NOW, stop: NOW + H },
    { title: 'C', start: NOW + H, stop: NOW + 2 * H },
  ];
  it.each([
    ['just before a boundary', NOW - 1, 'A', 'B'],
    ['at the boundary the next one is on', NOW, 'B', 'C'],
    ['after everything', NOW + 3 * H, null, null],
    ['before everything: nothing on, the first next', NOW - 2 * H, null, 'A'],
  ])('%s', (_n, at, current, next) => {
    const got = nowAndNextOf(slots, at);
    expect([got.current?.title ?? null, got.next?.title ?? null]).toEqual([current, next]);
  });

  function cache(request: (ids: string[]) => Promise<unknown>) {
    let now = NOW;
    const jobs: (() => void)[] = [];
    const announce = vi.fn();
    const c = new NowNextCache({ now: () => now, request, announce, schedule: (j) => jobs.push(j) });
    return { c, announce, jobs, tick: (ms: number) => (now += ms), flush: async () => { for (const j of jobs.splice(0)) j(); await vi.waitFor(() => expect(c['pending'].size + c['inFlight'].size).toBe(0)); } };
  }

  it('400 channels are asked in two batches of 300 and 100, each followed by the event', async () => {
    const batches: number[] = [];
    const { c, announce, jobs, flush } = cache(async (ids) => {
      batches.push(ids.length);
      return { items: ids.map((id) => ({ id, now: { title: `on ${id}`, start: NOW - H, end: NOW + H } })) };
    });
    for (let i = 0; i < 400; i++) expect(c.lookup(String(i))).toEqual({ current: null, next: null });
    expect(jobs).toHaveLength(1);
    await flush();
    expect(batches).toEqual([300, 100]);
    expect(announce).toHaveBeenCalledTimes(2);
    expect(c.lookup('399').current?.title).toBe('on 399');
    // Kept until the programme ends, not asked again before.
    expect(jobs).toHaveLength(0);
    expect(c.entries.get('5')?.until).toBe(NOW + H);
  });

  it('a failing request keeps the slots it had and retries after a minute instead of five', async () => {
    let fail = false;
    const { c, flush, tick, jobs } = cache(async (ids) => {
      if (fail) throw new Error('503');
      return { items: ids.map((id) => ({ id, now: { title: 'kept', start: NOW - H, end: NOW + 10 * H } })) };
    });
    c.lookup('7');
    await flush();
    c.entries.set('7', { ...c.entries.get('7')!, until: NOW });
    fail = true;
    expect(c.lookup('7').current?.title).toBe('kept');
    await flush();
    expect(c.entries.get('7')).toMatchObject({ until: NOW + 60_000 });
    expect(c.lookup('7').current?.title).toBe('kept');
    expect(jobs).toHaveLength(0);
    tick(60_000);
    c.lookup('7');
    expect(jobs).toHaveLength(1);
  });

  it('an answer without an entry for a channel leaves it empty for five minutes', async () => {
    const { c, flush } = cache(async () => ({}));
    c.lookup('9');
    await flush();
    expect(c.entries.get('9')).toEqual({ slots: [], until: NOW + 300_000 });
  });
});
