/**
 * Where event names are written, for the events table's tests: the names the desktop program
 * sends (read from its C++ sources) and any event name the interface writes outside the table.
 */
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import ts from 'typescript';

const REPO = resolve(__dirname, '../../..');
const UI_SRC = join(REPO, 'ui', 'src');

const PREFIX = 'nk' + ':';

/** Files that may write names: the table itself, this check and its test. */
export const ALLOWED_FILES = [
  'lib/base/events.ts',
  'lib/base/events.test.ts',
  'test/event-names.ts',
];

function walk(dir: string, keep: (name: string) => boolean, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) walk(path, keep, out);
    else if (keep(entry.name)) out.push(path);
  }
  return out;
}

/** The event names among a C++ text's string literals; comments are skipped, and "nk::" is a namespace. */
export function cppEventLiterals(text: string): string[] {
  const found: string[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? text.length : end;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
    } else if (c === "'") {
      // A character literal, possibly '"' or an escape.
      i += text[i + 1] === '\\' ? 4 : 3;
    } else if (c === '"') {
      let j = i + 1;
      let value = '';
      while (j < text.length && text[j] !== '"') {
        if (text[j] === '\\') {
          value += text[j + 1];
          j += 2;
        } else value += text[j++];
      }
      if (value.startsWith(PREFIX) && !value.startsWith(PREFIX + ':')) found.push(value);
      i = j + 1;
    } else i += 1;
  }
  return found;
}

/** Every event name the program's sources send, with the files that write it (tests left out). */
export function backendEventNames(): Map<string, string[]> {
  const names = new Map<string, string[]>();
  for (const path of walk(join(REPO, 'src'), (n) => /\.(hpp|cpp|h)$/.test(n))) {
    const file = relative(REPO, path);
    for (const name of cppEventLiterals(readFileSync(path, 'utf8'))) {
      const files = names.get(name) ?? [];
      if (!files.includes(file)) files.push(file);
      names.set(name, files);
    }
  }
  return names;
}

/** The event names among a script's string and template literals; a built name shows as "nk:${…}". */
export function scriptEventStrings(text: string): string[] {
  const found: string[] = [];
  const source = ts.createSourceFile('script.ts', text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const visit = (node: ts.Node) => {
    if (ts.isStringLiteralLike(node) && node.text.startsWith(PREFIX)) found.push(node.text);
    else if (ts.isTemplateExpression(node) && node.head.text.startsWith(PREFIX)) found.push(`${node.head.text}\${…}`);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

const FRONT_MATTER = /^---\n[\s\S]*?\n---/;
const SCRIPT = /<script[^>]*>([\s\S]*?)<\/script>/g;

/** A Svelte or Astro file split into its scripts (and front matter) and the markup around them. */
function splitComponent(text: string): { scripts: string[]; markup: string } {
  const front = FRONT_MATTER.exec(text);
  const scripts = [...(front ? [front[0].slice(4, -4)] : []), ...[...text.matchAll(SCRIPT)].map((m) => m[1])];
  return { scripts, markup: text.replace(FRONT_MATTER, '').replace(SCRIPT, '') };
}

/** "file: name" for each event name the interface writes outside the table and the allowed files. */
export function bareEventNames(): string[] {
  const hits: string[] = [];
  for (const path of walk(UI_SRC, (n) => /\.(ts|js|mjs|svelte|astro)$/.test(n))) {
    const file = relative(UI_SRC, path);
    if (ALLOWED_FILES.includes(file)) continue;
    const text = readFileSync(path, 'utf8');
    const { scripts, markup } = /\.(svelte|astro)$/.test(file) ? splitComponent(text) : { scripts: [text], markup: '' };
    for (const code of scripts) for (const name of scriptEventStrings(code)) hits.push(`${file}: ${name}`);
    // Markup can carry a name too (an attribute a script reads back).
    for (const m of markup.matchAll(/["'`](nk:[^"'`\s]*)/g)) hits.push(`${file}: ${m[1]}`);
  }
  return hits;
}
