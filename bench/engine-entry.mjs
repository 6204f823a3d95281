// What the engine benchmark bundles for JavaScriptCore's shell: our parsers as the interface
// ships them, their npm peers, the playlist generator and the checks that all of them read
// the same entries.
import { parseM3U as iptvPlaylist } from '@iptv/playlist';
import iptvPlaylistParser from 'iptv-playlist-parser';
import { parseXmltv as iptvXmltv } from '@iptv/xmltv';
import epgParser from 'epg-parser';
import { parseM3U } from '../ui/src/lib/catalogue/m3u.ts';
import { isPackedGuide, packedBuffers, scanXmltv, unpackGuide } from '../ui/src/lib/guide/xmltv.ts';
import { generateM3U } from '../tests/fixtures/catalogue.mjs';
import { AGREED_FIELDS, disagreement } from './m3u-agreement.mjs';

const m3u = {
  ours: (text) => parseM3U(text),
  '@iptv/playlist': (text) => iptvPlaylist(text),
  'iptv-playlist-parser': (text) => iptvPlaylistParser.parse(text),
};
/**
 * What crossing from the guide worker to the page costs the packed guide: its buffers are
 * moved (nothing is copied), its other parts are copied by the structured clone, which
 * writes each string into its message and reads it out again. This shell has no workers, so
 * the copies are made here as the clone makes them: the large string flattened twice, the
 * small lists through JSON.
 */
function crossThreads(guide) {
  const copy = (s) => {
    const flat = (s + ' ').slice(0, s.length);
    flat.charCodeAt(0);
    return flat;
  };
  const small = JSON.parse(JSON.stringify([guide.channels, guide.channelNames]));
  return { ...guide, strings: copy(copy(guide.strings)), channels: small[0], channelNames: small[1] };
}

/**
 * Ours as the page uses it: the worker's reading into the packed form, the crossing to the
 * page, and the page's check and unpacking into programme lists; with each step's time and
 * what crossed.
 */
function throughWorker(text, now, clock) {
  const t0 = clock();
  const packed = scanXmltv(text, now);
  const t1 = clock();
  const arrived = crossThreads(packed);
  const t2 = clock();
  if (!isPackedGuide(arrived)) throw new Error('the packed guide did not survive its crossing');
  const result = unpackGuide(arrived);
  const t3 = clock();
  const moved = packedBuffers(packed).reduce((n, b) => n + b.byteLength, 0);
  const copied = 2 * (packed.strings.length + packed.channels.reduce((n, c) => n + c.length, 0));
  result.steps = { worker: t1 - t0, crossing: t2 - t1, page: t3 - t2, moved, copied };
  return result;
}

const xmltv = {
  ours: (text, now, clock) => throughWorker(text, now, clock),
  '@iptv/xmltv': (text) => iptvXmltv(text),
  'epg-parser': (text) => epgParser.parse(text),
};
const counted = {
  ours: (r) => (r.entries ? r.entries.length : [...r.programmes.values()].reduce((n, l) => n + l.length, 0)),
  '@iptv/playlist': (r) => r.channels.length,
  'iptv-playlist-parser': (r) => r.items.length,
  '@iptv/xmltv': (r) => r.programmes?.length ?? 0,
  'epg-parser': (r) => r.programs?.length ?? 0,
};

/** Ours and both M3U peers read every field they all give alike, or the run stops here. */
function agree(text) {
  const mine = parseM3U(text).entries;
  const error = disagreement(mine, iptvPlaylistParser.parse(text).items, iptvPlaylist(text).channels);
  return error ? { error } : { entries: mine.length, fields: AGREED_FIELDS.map((f) => f[0]) };
}

globalThis.__nkEngineBench = { m3u, xmltv, counted, agree, generateM3U };
