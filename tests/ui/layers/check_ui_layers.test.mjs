// The interface's layer check on a small tree that passes, and on copies of it with one fault
// planted each: the check must fail and name the importing and the imported file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const check = join(here, '..', '..', '..', 'tools', 'check_ui_layers.mjs');
const work = mkdtempSync(join(tmpdir(), 'ui-layers-'));
after(() => rmSync(work, { recursive: true, force: true }));

function run(planted = {}) {
  const src = mkdtempSync(join(work, 'src-'));
  cpSync(join(here, 'fixture', 'src'), src, { recursive: true });
  for (const [path, text] of Object.entries(planted)) {
    mkdirSync(dirname(join(src, path)), { recursive: true });
    writeFileSync(join(src, path), text);
  }
  const r = spawnSync(process.execPath, [check, src], { encoding: 'utf8' });
  return { status: r.status, out: r.stdout + r.stderr };
}

describe('the fixture tree', () => {
  it('passes, with the layout importing the top and a test naming an inner module', () => {
    const { status, out } = run();
    assert.equal(status, 0, out);
  });
});

describe('a planted fault fails the check and names the file pair', () => {
  const cases = [
    ['an upward import', { 'lib/shell/up.ts': "import { entries } from '../catalogue/index';\nexport const n = entries().length;\n" },
      'upward: lib/shell/up.ts -> lib/catalogue/index.ts'],
    ['an upward type-only import', { 'lib/shell/up.ts': "import type { entries } from '../catalogue/index';\nexport type E = typeof entries;\n" },
      'upward: lib/shell/up.ts -> lib/catalogue/index.ts'],
    ['an upward lazy import', { 'lib/shell/up.ts': "export const later = () => import('../catalogue/index');\n" },
      'upward: lib/shell/up.ts -> lib/catalogue/index.ts'],
    ['an upward import of a test', { 'lib/shell/logger.test.ts': "import { entries } from '../catalogue/index';\nentries();\n" },
      'upward: lib/shell/logger.test.ts -> lib/catalogue/index.ts'],
    ['an area importing a component', { 'lib/catalogue/view.ts': "import List from '../../components/List.svelte';\nexport { List };\n" },
      'upward: lib/catalogue/view.ts -> components/List.svelte'],
    ['an import past an index', { 'lib/catalogue/raw.ts': "import { logger } from '../shell/logger';\nlogger.info('raw');\n" },
      'bypass: lib/catalogue/raw.ts -> lib/shell/logger.ts'],
    ['a component importing past an index', { 'components/Raw.svelte': "<script lang=\"ts\">\n  import { logger } from '../lib/shell/logger';\n</script>\n" },
      'bypass: components/Raw.svelte -> lib/shell/logger.ts'],
    ['a component importing the top', { 'components/Boot.svelte': "<script>\n  import { startApp } from '../lib/app/index';\n</script>\n" },
      'top: components/Boot.svelte -> lib/app/index.ts'],
    ['a circle held apart by a type-only import', {
      'lib/catalogue/a.ts': "import { b } from './b';\nexport const a = (): number => b + 1;\n",
      'lib/catalogue/b.ts': "import type { a } from './a';\nexport const b = 1;\nexport type A = typeof a;\n",
    }, 'circle: lib/catalogue/a.ts -> lib/catalogue/b.ts -> lib/catalogue/a.ts'],
    ['a face exporting a test helper', {
      'lib/shell/fake.ts': "import { vi } from 'vitest';\nexport const fake = vi.fn();\n",
      'lib/shell/index.ts': "export { logger } from './logger';\nexport { fake } from './fake';\n",
    }, 'test helper: lib/shell/index.ts -> lib/shell/fake.ts'],
    ['an area the order does not know', { 'lib/extra/x.ts': 'export const x = 1;\n' }, 'unknown area: lib/extra/x.ts'],
  ];
  for (const [name, planted, line] of cases) {
    it(name, () => {
      const { status, out } = run(planted);
      assert.equal(status, 1, out);
      assert.ok(out.split('\n').some((l) => l.startsWith(line)), `expected a line starting "${line}" in:\n${out}`);
    });
  }
});
