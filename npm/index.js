// The npm package's interface, after the WebAssembly glue and the records' readers of
// web/logic.js: filter a whole text, or feed a Run in parts, over the built-in ranges or a Table
// of an agency export. The module is made once, when the package is imported.

const orvaneModule = await createOrvane();
const utf8 = new TextEncoder();
// A byte order mark is text like any other: it is kept, as the command line keeps it.
const fromUTF8 = new TextDecoder('utf-8', { ignoreBOM: true });
let taking = null; // the Run whose output and records the module hands over now
const unwritten = Symbol('unwritten'); // filter()'s Run, whose output the module does not hand over

// The output comes as a view of the module's memory, valid during the call only: a Run's own
// output function takes it as it is; otherwise it is copied to be returned.
orvaneModule.orvaneOutput = (view) => {
  if (taking._take === null) {
    taking._pieces.push(view.slice());
  } else if (taking._error === null) {
    try {
      taking._take(view);
    } catch (error) {
      taking._error = error;
    }
  }
};
orvaneModule.orvaneRecords = (changeNumbers, changeTexts, warningNumbers, warningTexts) => {
  taking._records = { changes: changeRecords({ numbers: changeNumbers, texts: changeTexts }),
    warnings: warningRecords({ numbers: warningNumbers, texts: warningTexts }) };
};

/** What a warning is about, as orvane.h numbers it. */
export const WarningKind = Object.freeze({ CHECK_DIGIT: 1, PREFIX: 2, BIBTEX: 3, UNPLACED: 4, WOULD_CHANGE: 5 });

/** The version of the core, as the command line's --version gives it ("3.07"). */
export const version = '@ORVANE_VERSION@';

/** A run or a load that failed, in the library's words; status is orvane.h's number. */
export class OrvaneError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'OrvaneError';
    this.status = status;
  }
}

// The module runs one step of one run at a time: an output function, or feedFrom's read, may not
// feed or finish a run, its own or another, while the step that called it is under way.
function busy() {
  if (taking !== null) throw new TypeError('a run cannot be fed or finished from an output or read function');
}

function bytesOf(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what} takes a Uint8Array or an ArrayBuffer, not ${data === null ? 'null' : typeof data}`);
}

// Copies bytes into the module's memory, or a NUL-ended string; the caller frees the pointer.
function copyIn(bytes) {
  const pointer = orvaneModule._malloc(Math.max(bytes.length, 1));
  if (pointer === 0) throw new OrvaneError('Out of memory', 1);
  orvaneModule.HEAPU8.set(bytes, pointer);
  return pointer;
}

function stringIn(text) {
  const bytes = utf8.encode(String(text));
  const terminated = new Uint8Array(bytes.length + 1);
  terminated.set(bytes);
  return copyIn(terminated);
}

// bytes with each change's old text replaced by its new, which is what the run writes: made in
// one allocation, so that no piece of the output is copied twice.
function applied(bytes, changes) {
  const whole = new Uint8Array(changes.reduce((sum, c) => sum + c.new.length - c.old.length, bytes.length));
  let from = 0;
  let to = 0;
  for (const c of changes) {
    whole.set(bytes.subarray(from, c.offset), to);
    to += c.offset - from;
    whole.set(c.new, to);
    to += c.new.length;
    from = c.offset + c.old.length;
  }
  whole.set(bytes.subarray(from), to);
  return whole;
}

function joined(pieces) {
  if (pieces.length === 1) return pieces[0];
  if (pieces.length === 0) return new Uint8Array(0);
  const whole = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

/** A table of ranges read from an agency export (RangeMessage.xml) with every check of
 * orvane --ranges. Runs made over it keep it until they are closed. */
export class Table {
  constructor(handle, name) {
    if (handle !== Table._making) throw new TypeError('a Table is made by Table.load');
    this.name = name;
    this._handle = 0;
    this._runs = 0;
    this._closing = false;
  }

  /** Reads the export's bytes; name stands for it in faults. Throws OrvaneError with the fault
   * as orvane --ranges words it. */
  static load(bytes, name = '-') {
    const data = bytesOf(bytes, 'Table.load');
    const FAULT_SIZE = 4096;
    const held = [];
    try {
      const at = copyIn(data);
      held.push(at);
      const shown = stringIn(name);
      held.push(shown);
      const fault = copyIn(new Uint8Array(FAULT_SIZE));
      held.push(fault);
      const handle = orvaneModule._orvane_web_load(at, data.length, shown, fault, FAULT_SIZE);
      if (handle === 0) throw new OrvaneError(orvaneModule.UTF8ToString(fault), 3);
      const table = new Table(Table._making, String(name));
      table._handle = handle;
      return table;
    } finally {
      for (const pointer of held) orvaneModule._free(pointer);
    }
  }

  get closed() {
    return this._handle === 0 || this._closing;
  }

  /** Frees the table, now or when the last run over it is closed. */
  close() {
    this._closing = true;
    if (this._runs === 0 && this._handle !== 0) {
      orvaneModule._orvane_web_free_table(this._handle);
      this._handle = 0;
    }
  }

  _taken() {
    if (this.closed) throw new TypeError('the table is closed');
    this._runs += 1;
    return this._handle;
  }

  _givenBack() {
    this._runs -= 1;
    if (this._closing) this.close();
  }
}
Table._making = Symbol('making');

function warningOf(name, w) {
  return { name, line: w.line, offset: w.offset, message: fromUTF8.decode(w.message), text: fromUTF8.decode(w.text),
    counted: w.counted, kind: w.kind };
}

/** One filtering of one text fed in parts: feed() and finish() return the output made so far;
 * the warnings and changes are there once finish() has returned (offsets in bytes). Close it
 * when done, finished or not. With output (a function), each piece of the output goes to it as
 * it is made, as a view valid during the call only, without a copy, and feed() and finish()
 * return an empty array; an exception it throws ends the run and comes out of that feed() or
 * finish(), and so does feeding, finishing or closing a run from it. */
export class Run {
  constructor({ bibtex = false, isbn13 = false, ranges = null, name = '-', output = null, changes = true,
    [unwritten]: dropped = false } = {}) {
    if (ranges !== null && ranges !== undefined && !(ranges instanceof Table)) {
      throw new TypeError('ranges must be a Table');
    }
    if (output !== null && output !== undefined && typeof output !== 'function') {
      throw new TypeError('output must be a function');
    }
    this._take = output ?? null;
    this._error = null;
    this.name = String(name);
    this.warnings = [];
    this.changes = [];
    this._pieces = [];
    this._records = null;
    this._finished = false;
    this._table = ranges ?? null;
    const table = this._table ? this._table._taken() : 0;
    const shown = stringIn(this.name);
    try {
      this._session = orvaneModule._orvane_web_start(shown,
        (bibtex ? 1 : 0) | (isbn13 ? 2 : 0) | (dropped ? 4 : 0) | (changes ? 0 : 8), table);
    } finally {
      orvaneModule._free(shown);
    }
    if (this._session === 0) {
      if (this._table) this._table._givenBack();
      throw new OrvaneError('Out of memory', 1);
    }
  }

  _open() {
    if (this._session === 0) throw new TypeError('the run is closed');
    if (this._finished) throw new TypeError('the run is finished');
    busy();
  }

  _check(status) {
    if (status !== 0) {
      throw new OrvaneError(orvaneModule.UTF8ToString(orvaneModule._orvane_web_status_text(this._session)), status);
    }
  }

  _output() {
    const output = joined(this._pieces);
    this._pieces = [];
    return output;
  }

  // An exception of the output function ends the run: it is closed, and the exception thrown.
  _given() {
    if (this._error === null) return;
    const error = this._error;
    this.close();
    throw error;
  }

  /** Gives the run the next part of its text; returns the output of its whole lines. */
  feed(data) {
    this._open();
    let bytes = bytesOf(data, 'feed');
    return this._filled((view) => {
      const count = Math.min(view.length, bytes.length);
      view.set(bytes.subarray(0, count));
      bytes = bytes.subarray(count);
      return count;
    });
  }

  /** Feeds the run the rest of a source, read straight into the module's memory without a copy:
   * read(view) puts the next bytes at the start of the view and returns how many, 0 at the end,
   * as fs.readSync(fd, view) does. Returns the output of the whole lines. */
  feedFrom(read) {
    this._open();
    if (typeof read !== 'function') throw new TypeError('feedFrom takes a function that reads into a view');
    return this._filled(read);
  }

  // The one way text goes into the run: read fills a view of the run's room, again and again,
  // until it puts nothing there; then the output made so far is handed over and returned.
  _filled(read) {
    taking = this;
    try {
      for (;;) {
        const room = orvaneModule._orvane_web_room(this._session);
        if (room === 0) this._check(orvaneModule._orvane_web_fed(this._session, 0) || 1);
        const memory = orvaneModule.HEAPU8;
        const view = memory.subarray(room, room + orvaneModule._orvane_web_room_size(this._session));
        const count = read(view);
        // Memory that grew under read (a Run or a Table made there) leaves its view empty: the
        // bytes read went nowhere, and the caller is told, where the run would see a false end.
        if (orvaneModule.HEAPU8.buffer !== memory.buffer) {
          throw new TypeError('read made a Run, a Table or a filter() while it had the view');
        }
        if (!Number.isInteger(count) || count < 0 || count > view.length) {
          throw new TypeError(`read returned ${count}, not how many bytes it put in the view (0 to ${view.length})`);
        }
        if (count === 0) break;
        this._check(orvaneModule._orvane_web_fed(this._session, count));
        if (this._error !== null) break; // the output function failed: nothing more is taken
      }
      orvaneModule._orvane_web_flush(this._session);
    } finally {
      taking = null;
    }
    this._given();
    return this._output();
  }

  /** Ends the text; returns the rest of the output. */
  finish() {
    this._open();
    this._finished = true;
    taking = this;
    let status;
    try {
      status = orvaneModule._orvane_web_finish(this._session);
    } finally {
      taking = null;
    }
    const { changes, warnings } = this._records;
    this._records = null;
    // The records' texts are the run's own copy, so each change's texts are views of it.
    for (let i = 0; i < changes.length; ++i) {
      const c = changes.at(i);
      this.changes.push({ name: this.name, line: c.line, offset: c.offset, outputOffset: c.outputOffset,
        old: c.old, new: c.new });
    }
    for (let i = 0; i < warnings.length; ++i) this.warnings.push(warningOf(this.name, warnings.at(i)));
    this._given();
    this._check(status);
    return this._output();
  }

  /** Frees the run; a second close does nothing. */
  close() {
    if (this._session === 0) return;
    if (taking === this) throw new TypeError('a run cannot be closed from its own output function');
    orvaneModule._orvane_web_free(this._session);
    this._session = 0;
    if (this._table) this._table._givenBack();
  }
}

// The UTF-16 index of each byte offset of bytes (a string's UTF-8), in one pass in order.
function indexesOf(bytes, offsets) {
  const found = new Map();
  let at = 0;
  let index = 0;
  for (const offset of [...new Set(offsets)].sort((a, b) => a - b)) {
    index += fromUTF8.decode(bytes.subarray(at, offset)).length;
    at = offset;
    found.set(offset, index);
  }
  return found;
}

/** Filters a whole text as orvane [--bibtex] [--isbn13] does: the output, byte for byte the
 * command's, with its warnings and changes. A string gives a string, and offsets count its UTF-16
 * units; bytes give bytes, and offsets count bytes. */
export function filter(text, options = {}) {
  const asString = typeof text === 'string';
  if (asString && !text.isWellFormed()) {
    throw new TypeError('a string with a lone surrogate has no UTF-8 form: give the bytes instead');
  }
  const bytes = asString ? utf8.encode(text) : bytesOf(text, 'filter');
  // The output is the text with the changes made: built of the two at the end, it is the one
  // new array of the text's size that the call makes.
  const run = new Run({ ...options, [unwritten]: true });
  try {
    run.feed(bytes);
    run.finish();
  } finally {
    run.close();
  }
  const output = applied(bytes, run.changes);
  if (!asString) return { output, warnings: run.warnings, changes: run.changes };
  const inside = indexesOf(bytes, [...run.warnings.map((w) => w.offset), ...run.changes.map((c) => c.offset)]);
  const outside = indexesOf(output, run.changes.map((c) => c.outputOffset));
  return {
    output: fromUTF8.decode(output),
    warnings: run.warnings.map((w) => ({ ...w, offset: inside.get(w.offset) })),
    changes: run.changes.map((c) => ({ ...c, offset: inside.get(c.offset), outputOffset: outside.get(c.outputOffset),
      old: fromUTF8.decode(c.old), new: fromUTF8.decode(c.new) })),
  };
}
