// What the engine benchmark bundles for JavaScriptCore's shell: our parsers as the interface
// ships them, their npm peers, the playlist generator and the checks that all of them read
// the same entries.
import { parseM3U as iptvPlaylist } from '@iptv/playlist';
import iptvPlaylistParser from 'iptv-playlist-parser';
import { parseXmltv as iptvXmltv } from '@iptv/xmltv';
import epgParser from 'epg-parser';
import { parseM3U } from '../ui/src/lib/catalogue/m3u.ts';
import { parseXmltv } from '../ui/src/lib/guide/xmltv.ts';
import { generateM3U } from '../tests/fixtures/catalogue.mjs';
import { AGREED_FIELDS, disagreement } from './m3u-agreement.mjs';

const m3u = {
  ours: (text) => parseM3U(text),
  '@iptv/playlist': (text) => iptvPlaylist(text),
  'iptv-playlist-parser': (text) => iptvPlaylistParser.parse(text),
};
const xmltv = {
  ours: (text, now) => parseXmltv(text, now),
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
