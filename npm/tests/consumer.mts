// A TypeScript program as a user of the package writes it: tsc --strict must take it as it is.
import { filter, Run, Table, OrvaneError, WarningKind, type Warning, type Result } from 'orvane';

const text: Result<string> = filter('ISBN 0201633612\n', { bibtex: false, isbn13: true, name: 'list.txt' });
const output: string = text.output;
const bytes: Result<Uint8Array> = filter(new Uint8Array([48]), {});
const raw: Uint8Array = bytes.output;
const wrong: Warning[] = text.warnings.filter((w) => w.kind === WarningKind.CHECK_DIGIT);
const run = new Run({ bibtex: true });
const part: Uint8Array = run.feed(new Uint8Array(0));
const streamed = new Run({ output: (view: Uint8Array) => view.length, changes: false });
const fromFile: Uint8Array = streamed.feedFrom((view: Uint8Array) => view.length);
streamed.close();
run.finish();
run.close();
let table: Table | null = null;
try {
  table = Table.load(new Uint8Array(0), 'r.xml');
} catch (error) {
  if (error instanceof OrvaneError) console.log(error.status, error.message);
}
table?.close();
console.log(output, raw, wrong, part, fromFile);
