// Reads a JSON array of [input, base-or-null] pairs from the file named on the
// command line and prints, for each, the components of Node's URL (or null when
// it refuses the input) as one JSON array.
'use strict';
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const keys = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash'];
const out = cases.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(keys.map((k) => [k, u[k]]));
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
