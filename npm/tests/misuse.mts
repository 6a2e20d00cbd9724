// What the types must refuse: each line below is an error for tsc (run.sh counts them).
import { filter, Run, Table } from 'orvane';

const a: string = filter(new Uint8Array(0)).output;
filter('x', { bibtex: 'yes' });
new Run({ ranges: 'r.xml' });
Table.load('r.xml');
new Table();
new Run({ output: 'out.bib' });
new Run().feedFrom((view: Uint8Array) => 'read');
new Run({ changes: 'no' });
