// The npm package as its users meet it, installed from its tarball into an empty directory: every
// text case of the end-to-end tables gives the command line's bytes, warnings and changes; parts,
// strings and bytes, tables, and each misuse a clear exception.
//
//   ORVANE_CLI=build/orvane ORVANE_SOURCE=. node --test orvane.test.mjs   (run.sh sets it up)
import test from 'node:test';
import assert from 'node:assert';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { filter, Run, Table, OrvaneError, WarningKind, version } from 'orvane';

const CLI = process.env.ORVANE_CLI;
const SOURCE = process.env.ORVANE_SOURCE;
const SMALL_EXPORT = path.join(SOURCE, 'tests', 'fixtures', 'ranges', 'RangeMessage-small.xml');
const bytes = (text) => new TextEncoder().encode(text);

function cli(options, input) {
  const run = spawnSync(CLI, options, { input, maxBuffer: 1 << 30 });
  return { stdout: new Uint8Array(run.stdout), stderr: run.stderr.toString('latin1') };
}

test('installed, not the source tree', async () => {
  const where = fileURLToPath(import.meta.resolve('orvane'));
  assert.ok(!where.startsWith(path.resolve(SOURCE) + path.sep), where);
});

test('every text case as the command line gives it', () => {
  const cases = spawnSync('python3', [path.join(SOURCE, 'tests', 'text_cases.py')], { encoding: 'utf8' })
    .stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.ok(cases.length >= 50, `${cases.length} cases`);
  const tables = new Map();
  for (const c of cases) {
    const input = new Uint8Array(Buffer.from(c.input, 'base64'));
    let ranges = null;
    if (c.ranges) {
      if (!tables.has(c.ranges)) tables.set(c.ranges, Table.load(fs.readFileSync(c.ranges), c.ranges));
      ranges = tables.get(c.ranges);
    }
    const options = [...c.options, ...(c.ranges ? [`--ranges=${c.ranges}`] : [])];
    const got = filter(input, { bibtex: options.includes('--bibtex'), isbn13: options.includes('--isbn13'), ranges });
    const want = cli(options, input);
    assert.deepStrictEqual(got.output, want.stdout, c.name);
    assert.strictEqual(got.warnings.map((w) => w.text).join(''), want.stderr, c.name);
    const check = cli(['--check', ...options], input).stderr.split('\n').filter((l) => l.includes(' would be written as '));
    const latin1 = (b) => Buffer.from(b).toString('latin1');
    assert.deepStrictEqual(got.changes.map((ch) => `-:${ch.line}:${latin1(ch.old)} would be written as ${latin1(ch.new)}.`),
      check, c.name);
    for (const ch of got.changes) {
      assert.deepStrictEqual(input.subarray(ch.offset, ch.offset + ch.old.length), ch.old, c.name);
      assert.deepStrictEqual(got.output.subarray(ch.outputOffset, ch.outputOffset + ch.new.length), ch.new, c.name);
    }
  }
  for (const table of tables.values()) table.close();
});

test('parts of any size give the whole answer', () => {
  const data = new Uint8Array([...bytes('@book{k, isbn = {0201633612},\r\n isbn = {0201633613}}\nx 9780201896831 '), 0xff,
    ...bytes('\n@book{')]);
  const whole = filter(data, { bibtex: true });
  for (const size of [1, 2, 3, 7, 64]) {
    const run = new Run({ bibtex: true });
    const pieces = [];
    for (let i = 0; i < data.length; i += size) pieces.push(...run.feed(data.subarray(i, i + size)));
    pieces.push(...run.finish());
    assert.deepStrictEqual(new Uint8Array(pieces), whole.output, `parts of ${size}`);
    assert.deepStrictEqual([run.warnings, run.changes], [whole.warnings, whole.changes], `parts of ${size}`);
    run.close();
    // The same parts read by feedFrom, each read putting at most size bytes in its view.
    const reader = new Run({ bibtex: true });
    let at = 0;
    const read = reader.feedFrom((view) => {
      const count = Math.min(size, view.length, data.length - at);
      view.set(data.subarray(at, at + count));
      at += count;
      return count;
    });
    assert.deepStrictEqual(new Uint8Array([...read, ...reader.finish()]), whole.output, `reads of ${size}`);
    assert.deepStrictEqual([reader.warnings, reader.changes], [whole.warnings, whole.changes], `reads of ${size}`);
    reader.close();
  }
});

test('a file streamed to an output function as the command line', () => {
  const data = bytes('@book{k, isbn = {0201633612}}\n'.repeat(40000) + '@book{l, isbn = {0201633613}}\n');
  const target = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'orvane-')), 'out.bib');
  const file = fs.openSync(target, 'w');
  const run = new Run({ bibtex: true, name: 'refs.bib', output: (view) => fs.writeSync(file, view) });
  let returned = 0;
  for (let at = 0; at < data.length; at += 1 << 16) returned += run.feed(data.subarray(at, at + (1 << 16))).length;
  returned += run.finish().length;
  fs.closeSync(file);
  run.close();
  assert.strictEqual(returned, 0);
  assert.deepStrictEqual(new Uint8Array(fs.readFileSync(target)), cli(['--bibtex'], data).stdout);
  assert.deepStrictEqual(run.warnings.map((w) => [w.line, w.kind]), [[40001, WarningKind.CHECK_DIGIT]]);
  assert.strictEqual(run.changes.length, 40000);
  // The same file read straight into the run's memory, the changes not gathered: the same output
  // and warnings; each read is given the whole room, and a view of it.
  const source = fs.openSync(target, 'w');
  fs.writeSync(source, data);
  fs.closeSync(source);
  const reread = fs.openSync(target, 'r');
  const pieces = [];
  const direct = new Run({ bibtex: true, name: 'refs.bib', changes: false, output: (view) => pieces.push(view.slice()) });
  let reads = 0;
  direct.feedFrom((view) => { reads += 1; return fs.readSync(reread, view); });
  direct.finish();
  fs.closeSync(reread);
  assert.ok(reads > 2, `${reads} reads`);
  assert.deepStrictEqual(new Uint8Array(Buffer.concat(pieces)), cli(['--bibtex'], data).stdout);
  assert.deepStrictEqual([direct.warnings, direct.changes], [run.warnings, []]);
  direct.close();
  // What the output function throws ends the run there, and comes out of that call.
  const failing = new Run({ output: () => { throw new Error('disk full'); } });
  assert.throws(() => failing.feed(bytes('0201633612\n')), /disk full/);
  assert.throws(() => failing.feed(bytes('x\n')), /closed/);
  // Nor does feedFrom read on once the output function has failed.
  const unread = new Run({ output: () => { throw new Error('disk full'); } });
  let given = 0;
  assert.throws(() => unread.feedFrom((view) => {
    if (given >= 16 << 20) return 0;
    view.fill(0x0a);
    given += view.length;
    return view.length;
  }), /disk full/);
  assert.ok(given < 4 << 20, `${given} bytes read after the output failed`);
  assert.throws(() => new Run({ output: 'out.bib' }), TypeError);
  // Nor may it feed, finish or close a run while the step that called it is under way.
  for (const misuse of [(run) => run.feed(bytes('x\n')), (run) => run.finish(), (run) => run.close(),
    () => filter('0201633612')]) {
    const reentered = new Run({ output: () => misuse(reentered) });
    assert.throws(() => { reentered.feed(bytes('0201633612\n')); reentered.finish(); }, TypeError);
    assert.throws(() => reentered.feed(bytes('x\n')), /closed/);
  }
  assert.deepStrictEqual(filter('0201633612').output, '0-201-63361-2');
});

test('a string gives a string, offsets in UTF-16 units, a byte order mark kept', () => {
  const text = '\ufeffCaf\u00e9 \u{1f600} 0201633612, bad 0201633613\n';
  const got = filter(text, { name: 'list.txt' });
  assert.strictEqual(got.output, text.replace('0201633612', '0-201-63361-2'));
  assert.deepStrictEqual(bytes(got.output), cli([], bytes(text)).stdout);
  const [change] = got.changes;
  const [warning] = got.warnings;
  assert.strictEqual(text.slice(change.offset, change.offset + 10), '0201633612');
  assert.strictEqual(got.output.slice(change.outputOffset, change.outputOffset + 13), '0-201-63361-2');
  assert.strictEqual(text.slice(warning.offset, warning.offset + 10), '0201633613');
  assert.deepStrictEqual([warning.name, warning.line, warning.kind, warning.counted, warning.text],
    ['list.txt', 1, WarningKind.CHECK_DIGIT, true, 'list.txt:1:invalid ISBN-10 value [0201633613].\n']);
  assert.throws(() => filter('0201633612 \ud800'), TypeError);
});

test('tables: an export taken, a refused one in the command line\'s words, a closed one', () => {
  const text = bytes('9789969500127\n');
  const want = cli([`--ranges=${SMALL_EXPORT}`], text).stdout;
  assert.notDeepStrictEqual(want, text);
  const table = Table.load(fs.readFileSync(SMALL_EXPORT), 'small.xml');
  assert.deepStrictEqual(filter(text, { ranges: table }).output, want);
  const run = new Run({ ranges: table });
  table.close();
  assert.ok(table.closed);
  assert.deepStrictEqual(run.feed(text), want); // the run keeps its table until it is closed
  run.close();
  assert.throws(() => filter(text, { ranges: table }), /closed/);
  const refused = path.join(fs.mkdtempSync('/tmp/orvane-npm-'), 'r.xml');
  fs.writeFileSync(refused, '<x/>');
  assert.throws(() => Table.load(bytes('<x/>'), refused), (error) => error instanceof OrvaneError &&
    error.status === 3 && `?? ${error.message}\n` === cli([`--ranges=${refused}`], bytes('')).stderr);
});

test('misuse: each a clear exception', () => {
  const run = new Run();
  run.finish();
  assert.throws(() => run.feed(bytes('x')), /finished/);
  run.close();
  run.close();
  assert.throws(() => run.feed(bytes('x')), /closed/);
  assert.throws(() => run.finish(), /closed/);
  const other = new Run();
  assert.throws(() => other.feed('text'), TypeError);
  other.close();
  assert.throws(() => filter(12), TypeError);
  assert.throws(() => Table.load('RangeMessage.xml'), TypeError);
  assert.throws(() => new Run({ ranges: 'r.xml' }), TypeError);
  assert.throws(() => new Table(), TypeError);
  // A read that says it read what it could not, or that makes the module's memory grow under its
  // view (the bytes went nowhere), is refused, not taken for bytes or for the end of the text.
  for (const read of [null, () => -1, () => 1.5, (view) => view.length + 1, () => '3']) {
    const reader = new Run();
    assert.throws(() => reader.feedFrom(read), TypeError);
    reader.close();
  }
  const grower = new Run();
  const made = [];
  assert.throws(() => grower.feedFrom((view) => {
    while (view.length > 0) made.push(new Run());
    return 0;
  }), /read made a Run/);
  for (const r of [grower, ...made]) r.close();
  // Nor may a read feed a run, as an output function may not.
  const outer = new Run();
  assert.throws(() => outer.feedFrom(() => filter('0201633612').output.length), /read function/);
  outer.close();
  assert.deepStrictEqual(filter('0201633612').output, '0-201-63361-2');
  assert.strictEqual(version, Buffer.from(cli(['--version'], bytes('')).stdout).toString().split(' ')[1]);
});
