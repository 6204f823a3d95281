#!/usr/bin/env node
// Checks the import graph of the interface (ui/src): the areas of ui/src/lib stand in one
// order, low to high, and a file imports another area only if that area is lower, and only
// through its index module. Pages, components and layouts stand above every area and also
// meet them only at their index modules; the top area (app) is for the page layout alone.
// No file of ui/src/lib may be part of an import circle, and no module of the program may
// import one of the tests' helpers (a module that imports vitest). Type-only imports and lazy
// `import()` count like any other: they hide a dependency from the bundle, not from the design.
//
//   node tools/check_ui_layers.mjs [SRC_DIR] [--stats]
//
// SRC_DIR defaults to ui/src; --stats prints the counts even when the check passes.
import { readdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ORDER = [
  'base', 'i18n', 'desktop', 'shell', 'net', 'operator', 'catalogue', 'player', 'integrations',
  'vod', 'library', 'guide', 'livetv', 'app',
];
// Folders of ui/src above every area; only the layout may import the top.
const PAGES = ['pages', 'components', 'layouts'];
const TOP = 'app';
// The tests' own support (ui/src/test) may wire the top for a suite, as the layout does.
const TOP_IMPORTERS = ['layouts', 'test'];

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const stats = args.includes('--stats');
const src = resolve(args.find((a) => !a.startsWith('--')) ?? join(repo, 'ui', 'src'));
const ts = createRequire(join(repo, 'ui', 'package.json'))('typescript');

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (/\.(ts|mts|js|mjs|svelte|astro)$/.test(name)) out.push(path);
  }
  return out;
}

// The code of a component: its <script> blocks, and an Astro file's front matter.
function code(path) {
  const text = readFileSync(path, 'utf8');
  if (!/\.(svelte|astro)$/.test(path)) return text;
  const parts = [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  const front = path.endsWith('.astro') && /^---\r?\n([\s\S]*?)\r?\n---/.exec(text);
  if (front) parts.unshift(front[1]);
  return parts.join('\n;\n');
}

function target(from, spec) {
  if (!spec.startsWith('.')) return null;
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ''));
  const tries = [base, `${base}.ts`, `${base}.svelte`, `${base}.astro`, join(base, 'index.ts')];
  return tries.find((p) => existsSync(p) && statSync(p).isFile()) ?? null;
}

// Where a file stands: its area of lib/, a page folder, or elsewhere (tests' support).
function place(path) {
  const parts = relative(src, path).split(/[\\/]/);
  if (parts[0] === 'lib' && parts.length > 2) return { area: parts[1], index: parts.length === 3 && parts[2] === 'index.ts' };
  return { area: null, top: parts[0] };
}

const files = walk(src);
const edges = new Map(files.map((f) => [f, []]));
const faults = [];
const counts = { imports: 0, crossArea: 0, upward: 0, bypass: 0, circles: 0 };
const rel = (p) => relative(src, p);

const imports = new Map(files.map((f) => [f, ts.preProcessFile(code(f), true, true).importedFiles.map((i) => i.fileName)]));
// Modules that import the test runner are the tests' own helpers; the program must not load them.
const testHelpers = new Set(files.filter((f) => imports.get(f).includes('vitest')));

for (const file of files) {
  const from = place(file);
  const isTest = /\.test\.ts$/.test(file) || from.top === 'test' || testHelpers.has(file);
  if (from.area && !ORDER.includes(from.area)) faults.push(`unknown area: ${rel(file)} (add "${from.area}" to the order)`);
  for (const fileName of imports.get(file)) {
    const to = target(file, fileName);
    if (!to) continue;
    counts.imports++;
    edges.get(file)?.push(to);
    if (!isTest && testHelpers.has(to)) faults.push(`test helper: ${rel(file)} -> ${rel(to)} (only tests may import it)`);
    const dest = place(to);
    if (from.area && !dest.area) {
      if (PAGES.includes(dest.top)) { counts.upward++; faults.push(`upward: ${rel(file)} -> ${rel(to)} (an area imports a page folder)`); }
      continue;
    }
    if (!dest.area || dest.area === from.area) continue;
    counts.crossArea++;
    if (from.area && ORDER.indexOf(dest.area) >= ORDER.indexOf(from.area)) {
      counts.upward++;
      faults.push(`upward: ${rel(file)} -> ${rel(to)} (${from.area} is below ${dest.area})`);
    } else if (dest.area === TOP && !from.area && !TOP_IMPORTERS.includes(from.top)) {
      counts.upward++;
      faults.push(`top: ${rel(file)} -> ${rel(to)} (only ${TOP_IMPORTERS.join(', ')} may import ${TOP})`);
    }
    // A test may name another area's inner module: vi.mock replaces a module by its path.
    if (!dest.index && !isTest) {
      counts.bypass++;
      faults.push(`bypass: ${rel(file)} -> ${rel(to)} (import lib/${dest.area}/index.ts instead)`);
    }
  }
}

// Circles among lib/ files: an iterative depth-first search reports each back edge once,
// with the path that closes it.
const lib = files.filter((f) => place(f).area);
const state = new Map();
for (const root of lib) {
  if (state.has(root)) continue;
  const stack = [[root, 0]];
  const path = [root];
  state.set(root, 'open');
  while (stack.length) {
    const top = stack[stack.length - 1];
    const next = (edges.get(top[0]) ?? []).filter((t) => place(t).area)[top[1]++];
    if (next === undefined) {
      state.set(top[0], 'done');
      stack.pop();
      path.pop();
    } else if (state.get(next) === 'open') {
      counts.circles++;
      faults.push(`circle: ${path.slice(path.indexOf(next)).concat(next).map(rel).join(' -> ')}`);
    } else if (!state.has(next)) {
      state.set(next, 'open');
      stack.push([next, 0]);
      path.push(next);
    }
  }
}

for (const f of faults) console.log(f);
if (stats || faults.length) {
  const share = counts.crossArea ? Math.round((100 * counts.bypass) / counts.crossArea) : 0;
  console.log(`ui layers: ${files.length} files, ${counts.imports} imports, ${counts.crossArea} across areas, ` +
    `${counts.upward} upward, ${counts.bypass} past an index (${share} %), ${counts.circles} circles`);
}
process.exit(faults.length ? 1 : 0);
