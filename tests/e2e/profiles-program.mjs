// The program a profile test starts, kept under the test's own name:
//
//   node profiles-program.mjs PROGRAM OPERATOR DIR
//
// prints the path of the test's link to PROGRAM (the build folder's program built for the fake
// operator), or exits 1 when what PROGRAM holds is not built for OPERATOR.
//
// Every ctest run in the build folder builds that one program for its own fake operator, and
// the lock that keeps such tests apart holds within one run only. A run beside this one (a
// test run by hand while the full suite runs) takes another port and builds the program again
// for it; a test that then starts the program a second time meets the other run's operator,
// which knows none of its profiles. The linker writes a new file rather than into the old one,
// so a hard link keeps this test's build whatever is built after it. Whether the linked program
// is this operator's is read from the program itself: its scrambled operator address, made by
// the build's own configuration generator for OPERATOR, must be among its bytes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [, , program, operator, dir] = process.argv;
const { NK_SOURCE_DIR: source, NK_BINARY_DIR: build } = process.env;

const own = path.join(dir, path.basename(program));
fs.rmSync(own, { force: true });
try {
  fs.linkSync(program, own);
} catch (e) {
  if (e.code !== 'EXDEV') throw e;
  fs.copyFileSync(program, own);
}

// The address as the program holds it: the generator scrambles each address on its own, so
// the rest of the map beside the program does not change it.
function scrambledAddress() {
  const map = JSON.parse(fs.readFileSync(path.join(path.dirname(program), 'endpoints.json'), 'utf8'));
  const mapFile = path.join(dir, 'own-endpoints.json');
  const out = path.join(dir, 'own-config.cpp');
  fs.writeFileSync(mapFile, JSON.stringify({ ...map, edge: operator }));
  execFileSync(path.join(build, 'tools', 'gen_config'), ['--app', path.join(source, 'config', 'app.json'), '--endpoints', mapFile, '--out', out]);
  const m = /kScrambled_edge\[\] = \{([\d,]+)\}/.exec(fs.readFileSync(out, 'utf8'));
  if (!m) throw new Error('the generated configuration has no operator address');
  return Buffer.from(m[1].split(',').map(Number));
}

if (!fs.readFileSync(own).includes(scrambledAddress())) {
  fs.rmSync(own, { force: true });
  process.stderr.write(`the program in ${path.dirname(program)} was built for another operator than ${operator}\n`);
  process.exit(1);
}
console.log(own);
