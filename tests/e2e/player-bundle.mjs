// Builds the player area (ui/src/lib/player) with its libraries into one ES module for the
// player's end-to-end test, which serves it from the stream fixture and imports it into a
// page of the real program. Style sheets become style elements, as the interface's own
// build does with them, and "?raw" imports their text, as Vite gives it.
//
//   node player-bundle.mjs OUTFILE [ENTRY]
//
// ENTRY (default: the player's face) lets another test bundle a module that builds on the
// player together with it, so that both share one copy of the player.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../../ui');
const { build } = createRequire(path.join(ui, 'package.json'))('esbuild');

const viteForms = {
  name: 'vite-forms',
  setup(b) {
    b.onResolve({ filter: /\?raw$/ }, async (args) => {
      const r = await b.resolve(args.path.slice(0, -'?raw'.length), { kind: args.kind, resolveDir: args.resolveDir });
      return { path: r.path, namespace: 'raw' };
    });
    b.onLoad({ filter: /.*/, namespace: 'raw' }, (args) => ({ loader: 'text', contents: fs.readFileSync(args.path, 'utf8') }));
    b.onLoad({ filter: /\.css$/ }, (args) => ({
      loader: 'js',
      contents: `const s = document.createElement('style');
s.textContent = ${JSON.stringify(fs.readFileSync(args.path, 'utf8'))};
document.head.appendChild(s);
export default s;`,
    }));
  },
};

await build({
  entryPoints: [process.argv[3] ? path.resolve(process.argv[3]) : path.join(ui, 'src/lib/player/index.ts')],
  bundle: true,
  format: 'esm',
  target: 'es2022',
  outfile: process.argv[2],
  plugins: [viteForms],
  logLevel: 'warning',
});
