// What the Node benchmarks of the interface share: the interface's own packages, and its
// TypeScript modules bundled as it ships them.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');
export const requireUi = createRequire(path.join(ui, 'package.json'));

/** Ends the run unless node was started with --expose-gc. */
export function needGc() {
  if (typeof globalThis.gc !== 'function') {
    console.error('run with node --expose-gc');
    process.exit(2);
  }
}

/** The named exports of interface modules: { 'src/lib/x.ts': ['a', 'b'] } -> module. */
export async function bundleUi(exportsByFile) {
  return import(pathToFileURL(await bundleUiFile(exportsByFile)).href);
}

/** The same bundle as a file, for workers to import: its path. */
export async function bundleUiFile(exportsByFile) {
  const esbuild = requireUi('esbuild');
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'nk-bench-')), 'ours.mjs');
  const entry = Object.entries(exportsByFile)
    .map(([file, names]) => `export { ${names.join(', ')} } from ${JSON.stringify(path.join(ui, file))};`)
    .join('\n');
  await esbuild.build({ stdin: { contents: entry, resolveDir: ui, loader: 'ts' }, bundle: true, format: 'esm', platform: 'node', outfile: out, logLevel: 'error' });
  return out;
}

/** JavaScriptCore's shell, the engine of the program's webview; ends the run when it is missing. */
export function jscShell() {
  try {
    return execFileSync('sh', ['-c', 'command -v jsc'], { encoding: 'utf8' }).trim();
  } catch {
    console.error('JavaScriptCore\'s shell "jsc" is missing: apt-get install libjavascriptcoregtk-4.0-bin');
    process.exit(2);
  }
}
