import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSubtitleManager, createTextTrackRegistrar, type MkvSubtitleSource, type ReadyTrack } from './subtitles';

class FakeCue {
  snapToLines = true;
  line: number | string = 'auto';
  lineAlign = 'start';
  constructor(public startTime: number, public endTime: number, public text: string) {}
}

class FakeTrack extends EventTarget {
  mode: TextTrackMode = 'disabled';
  cues: FakeCue[] = [];
  constructor(public label: string, public language: string) {
    super();
  }
  addCue(c: FakeCue) {
    this.cues.push(c);
  }
  removeCue(c: FakeCue) {
    this.cues = this.cues.filter((x) => x !== c);
  }
}

function fakeVideo() {
  const list = new EventTarget();
  const made: FakeTrack[] = [];
  const video = {
    textTracks: list,
    addTextTrack: (_kind: string, label: string, language: string) => {
      const t = new FakeTrack(label, language);
      made.push(t);
      return t;
    },
  };
  return { video: video as unknown as HTMLVideoElement, made, list };
}

function mkvSource(tracks: { number: number; language: string; name?: string }[]) {
  type Push = (n: number, cues: { startMs: number; endMs: number; text: string }[]) => void;
  let push: Push | null = null;
  const source: MkvSubtitleSource & { readonly push: Push | null; stopped: number } = {
    tracks: () => Promise.resolve(tracks),
    onCues: (cb) => (push = cb),
    stop: () => void source.stopped++,
    get push() {
      return push;
    },
    stopped: 0,
  };
  return source;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('subtitle manager over Matroska tracks', () => {
  let v: ReturnType<typeof fakeVideo>;
  let ready: { tracks: ReadyTrack[]; chosen: number }[];
  let manager: ReturnType<typeof createSubtitleManager>;

  beforeEach(() => {
    vi.stubGlobal('VTTCue', FakeCue);
    localStorage.clear();
    v = fakeVideo();
    ready = [];
    manager = createSubtitleManager({
      registrar: createTextTrackRegistrar(() => v.video),
      getCurrentTime: () => 0,
      onTracksReady: (tracks, chosen) => ready.push({ tracks, chosen }),
    });
  });

  it.each([
    ['no stored preference shows the Arabic track', null, 1],
    ['the preference "en" matches the track "eng"', 'en', 0],
    ['the preference "eng" matches', 'eng', 0],
    ['the preference "en-US" matches', 'en-US', 0],
    ['"off" shows nothing', 'off', -1],
  ])('%s', async (_name, preference, chosen) => {
    if (preference) localStorage.setItem('nk_subtitle_lang_v2', preference);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]));
    await flush();
    expect(ready).toEqual([{ tracks: [{ index: 0, label: 'English', language: 'eng' }, { index: 1, label: 'Arabic', language: 'ara' }], chosen }]);
    expect(v.made.map((t) => t.mode)).toEqual([0, 1].map((i) => (i === chosen ? 'showing' : 'disabled')));
  });

  it('adds a pushed cue once, keeps cues of a hidden track until it is picked, and writes the pick', async () => {
    const src = mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    const [en, ar] = v.made;
    src.push!(4, [{ startMs: 1000, endMs: 2000, text: 'مرحبا' }]);
    src.push!(4, [{ startMs: 1000, endMs: 2000, text: 'مرحبا' }]);
    src.push!(3, [{ startMs: 1500, endMs: 2500, text: 'Hello' }]);
    expect(ar.cues.map((c) => [c.startTime, c.text])).toEqual([[1, 'مرحبا']]);
    expect(ar.cues[0]).toMatchObject({ snapToLines: false, line: 93, lineAlign: 'end' });
    expect(en.cues).toEqual([]);
    manager.select(0);
    expect(en.cues.map((c) => c.text)).toEqual(['Hello']);
    expect([en.mode, ar.mode]).toEqual(['showing', 'disabled']);
    expect(localStorage.getItem('nk_subtitle_lang_v2')).toBe('en');
    manager.select(-1);
    expect(localStorage.getItem('nk_subtitle_lang_v2')).toBe('off');
  });

  // A French ASS track first, an Arabic SRT track after it, a two-line cue on each at the same
  // time; what the webview would draw at 1.5 s is the cues of the tracks that show.
  it('Arabic picked over an ASS track: only the Arabic cues are active, whoever turns the other on', async () => {
    const src = mkvSource([{ number: 3, language: 'fre', name: 'ASS' }, { number: 4, language: 'ara' }]);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    const [fr, ar] = v.made;
    src.push!(3, [{ startMs: 1000, endMs: 2000, text: 'Ligne 1\\Nencore' }]);
    src.push!(4, [{ startMs: 1000, endMs: 2000, text: 'سطر ١\nوسطر' }]);
    const active = () => v.made.filter((t) => t.mode === 'showing').flatMap((t) => t.cues.filter((c) => c.startTime <= 1.5 && c.endTime > 1.5).map((c) => `${t.label}: ${c.text}`));
    const arabicOnly = ['Arabic: سطر ١\nوسطر'];
    manager.select(0);
    manager.select(1);
    expect(active()).toEqual(arabicOnly);
    // The webview turns the ASS track on by its caption preference; shaka-player hides the
    // one it reads cues from.
    for (const [mode, by] of [['showing', fr], ['hidden', fr], ['hidden', ar]] as const) {
      by.mode = mode;
      v.list.dispatchEvent(new Event('change'));
      expect([fr.mode, ar.mode]).toEqual(['disabled', 'showing']);
      expect(active()).toEqual(arabicOnly);
    }
    // The viewer's next pick through another menu (which turns the last one off) is followed.
    ar.mode = 'disabled';
    fr.mode = 'showing';
    v.list.dispatchEvent(new Event('change'));
    expect(active()).toEqual(['French (ASS): Ligne 1\\Nencore']);
  });

  it('lifts the cues above the controls while they show, and puts them back', async () => {
    const src = mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    const [en, ar] = v.made;
    src.push!(4, [{ startMs: 1000, endMs: 2000, text: 'أ' }]);
    src.push!(3, [{ startMs: 1000, endMs: 2000, text: 'a' }]);
    manager.liftCues(78.6);
    src.push!(4, [{ startMs: 3000, endMs: 4000, text: 'ب' }]);
    expect(ar.cues.map((c) => c.line)).toEqual([78.6, 78.6]);
    // A limit below the usual line only: the high position (85) stays below 90.
    document.documentElement.setAttribute('data-sub-pos', 'high');
    manager.liftCues(90);
    expect(ar.cues.map((c) => c.line)).toEqual([85, 85]);
    document.documentElement.removeAttribute('data-sub-pos');
    manager.liftCues(78.6);
    // A track picked later wears the line of now.
    manager.select(0);
    expect(en.cues.map((c) => c.line)).toEqual([78.6]);
    manager.liftCues(null);
    expect(en.cues.map((c) => c.line)).toEqual([93]);
  });

  it('a track switched off by the webview comes back; one the viewer turned off stays off', async () => {
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]));
    await flush();
    const [en, ar] = v.made;
    expect(ar.mode).toBe('showing');
    ar.mode = 'disabled';
    v.list.dispatchEvent(new Event('change'));
    expect([en.mode, ar.mode]).toEqual(['disabled', 'showing']);
    manager.select(-1);
    v.list.dispatchEvent(new Event('change'));
    expect([en.mode, ar.mode]).toEqual(['disabled', 'disabled']);
    expect(localStorage.getItem('nk_subtitle_lang_v2')).toBe('off');
    manager.select(0);
    v.list.dispatchEvent(new Event('change'));
    expect([en.mode, ar.mode]).toEqual(['showing', 'disabled']);
  });

  it('the viewer\'s pick survives a new setSource of the same source, not of another', async () => {
    const src = mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    v.made[1].mode = 'disabled';
    v.made[0].mode = 'showing';
    v.list.dispatchEvent(new Event('change'));
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    expect(ready[1].chosen).toBe(0);
    expect(src.stopped).toBe(0);
    manager.setSource('http://127.0.0.1:1/t/other.mkv', null, mkvSource([{ number: 3, language: 'eng' }, { number: 4, language: 'ara' }]));
    await flush();
    expect(ready[2].chosen).toBe(1);
    expect(src.stopped).toBe(1);
  });

  it('shifts cues by the delay without float dust, and not at all with nothing showing', async () => {
    localStorage.setItem('nk_subtitle_lang_v2', 'off');
    const src = mkvSource([{ number: 3, language: 'eng' }]);
    manager.setSource('http://127.0.0.1:1/t/film.mkv', null, src);
    await flush();
    src.push!(3, [{ startMs: 10_000, endMs: 11_000, text: 'x' }]);
    expect(manager.nudgeDelay(0.1)).toBeNull();
    manager.select(0);
    let d: number | null = null;
    for (let i = 0; i < 3; i++) d = manager.nudgeDelay(0.1);
    expect(d).toBe(0.3);
    expect(v.made[0].cues[0].startTime).toBeCloseTo(10.3, 9);
    src.push!(3, [{ startMs: 20_000, endMs: 21_000, text: 'y' }]);
    expect(v.made[0].cues[1].startTime).toBeCloseTo(20.3, 9);
    expect(manager.nudgeDelay(0)).toBe(0.3);
  });

  it('a second playback with the same language and label reuses the parked text tracks', async () => {
    manager.setSource('http://127.0.0.1:1/t/a.mkv', null, mkvSource([{ number: 3, language: 'eng' }]));
    await flush();
    manager.setSource('http://127.0.0.1:1/t/b.mkv', null, mkvSource([{ number: 5, language: 'eng' }, { number: 6, language: 'fre' }]));
    await flush();
    expect(v.made.map((t) => t.label)).toEqual(['English', 'French']);
    manager.detach();
    expect(v.made.every((t) => t.mode === 'disabled' && t.cues.length === 0)).toBe(true);
  });
});
