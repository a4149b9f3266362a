// A program under test that ends other than with status 0 fails a test that otherwise passed,
// and the test's output says how it ended; one that ends with 0 leaves the test's status alone.
// Usage: node program_ending.mjs (it runs itself as the test of each case).
import {spawnSync} from 'node:child_process';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const self = fileURLToPath(import.meta.url);
const {Program} = await import(path.join(path.dirname(self), 'harness.mjs'));

if (process.argv[2] === 'case') {
  const p = new Program('/bin/sh', ['-c', process.argv[3]]);
  await p.exited;
  process.exit(0);
}

const cases = [
  ['exit 0', 0, null],
  ['exit 3', 1, 'FAIL the program sh exited with status 3'],
  ['kill -KILL $$', 1, 'FAIL the program sh was killed by signal SIGKILL'],
];
let failed = 0;
for (const [script, status, says] of cases) {
  const r = spawnSync(process.execPath, [self, 'case', script], {encoding: 'utf8'});
  const ok = r.status === status && (says === null ? !r.stdout.includes('FAIL') : r.stdout.includes(says));
  console.log(`${ok ? 'ok  ' : 'FAIL'} a program that runs "${script}": status ${r.status}, said ${JSON.stringify(r.stdout)}`);
  if (!ok) failed++;
}
process.exit(failed ? 1 : 0);
