// The generated guides of the guide benchmarks (Node and the webview's engine alike).
import { random } from '../tests/fixtures/catalogue.mjs';

const stamp = (ms) => `${new Date(ms).toISOString().replace(/[-:T]/g, '').slice(0, 14)} +0000`;
const WORDS = ['news', 'match', 'film', 'série', 'documentaire', 'الأخبار', 'kids', 'live', 'talk', 'music', 'weather', 'cinéma'];

/**
 * A guide of about `mb` megabytes: channels of 100 programmes of 25 minutes, all inside the
 * window of a parse at `now`.
 */
export function generateGuide(mb, now) {
  const rnd = random(mb);
  const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="bench">\n'];
  let size = 0;
  let programmes = 0;
  for (let c = 0; size < mb * 1_048_576; c++) {
    const id = `ch${c}.bench`;
    const ch = `<channel id="${id}"><display-name lang="en">Channel ${c}</display-name><icon src="http://logos.invalid/${c}.png"/></channel>\n`;
    parts.push(ch);
    size += ch.length;
    for (let i = 0; i < 100; i++) {
      const start = now - 3 * 86_400_000 + i * 1_500_000;
      const words = Array.from({ length: 6 + Math.floor(rnd() * 10) }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(' ');
      const p =
        `<programme start="${stamp(start)}" stop="${stamp(start + 1_500_000)}" channel="${id}">` +
        `<title lang="en">${WORDS[i % WORDS.length]} &amp; ${c}</title><desc lang="en">${words}</desc>` +
        `<category lang="en">Show</category></programme>\n`;
      parts.push(p);
      size += p.length;
      programmes++;
    }
  }
  parts.push('</tv>\n');
  return { text: parts.join(''), programmes };
}
