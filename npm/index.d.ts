// The types of the npm package orvane.

/** What a warning is about. New kinds may come: treat an unknown one as a warning. */
export declare const WarningKind: {
  readonly CHECK_DIGIT: 1;
  readonly PREFIX: 2;
  readonly BIBTEX: 3;
  readonly UNPLACED: 4;
  readonly WOULD_CHANGE: 5;
};
export type WarningKind = (typeof WarningKind)[keyof typeof WarningKind];

/** The version of the core, as `orvane --version` gives it ("3.07"). */
export declare const version: string;

export interface Options {
  /** Only the values of ISBN fields of BibTeX entries change. */
  bibtex?: boolean;
  /** Each ISBN-10 that the table places is written as its ISBN-13. */
  isbn13?: boolean;
  /** The ranges to hyphenate by; the built-in ones by default. */
  ranges?: Table | null;
  /** The input's name in warnings; "-" by default. */
  name?: string;
}

export interface Warning {
  name: string;
  line: number;
  /** Of what it is about (a number, an entry's '@'): in bytes, or UTF-16 units for a string. */
  offset: number;
  /** Without its final period. */
  message: string;
  /** The line that orvane writes to standard error: "NAME:LINE:MESSAGE.\n". */
  text: string;
  /** False for a note about the table, which orvane --check does not count. */
  counted: boolean;
  kind: WarningKind | number;
}

export interface Change<Text = Uint8Array> {
  name: string;
  line: number;
  offset: number;
  outputOffset: number;
  old: Text;
  new: Text;
}

export interface Result<Text = Uint8Array> {
  output: Text;
  warnings: Warning[];
  changes: Change<Text>[];
}

/** Filters a whole text as `orvane [--bibtex] [--isbn13]` does. A string gives a string (offsets
 * in UTF-16 units), bytes give bytes (offsets in bytes). */
export declare function filter(text: string, options?: Options): Result<string>;
export declare function filter(text: Uint8Array | ArrayBuffer | ArrayBufferView, options?: Options): Result<Uint8Array>;

export interface RunOptions extends Options {
  /** Takes each piece of the output as it is made, as a view valid during the call only (no
   * copy); feed() and finish() then return an empty array. What it throws ends the run; it may
   * not feed, finish or close a run. */
  output?: ((bytes: Uint8Array) => unknown) | null;
  /** False: the changes are not gathered (changes stays empty). */
  changes?: boolean;
}

/** One filtering of a text fed in parts. */
export declare class Run {
  constructor(options?: RunOptions);
  readonly name: string;
  /** There once finish() has returned. */
  readonly warnings: Warning[];
  readonly changes: Change<Uint8Array>[];
  /** The output of the whole lines fed so far. */
  feed(data: Uint8Array | ArrayBuffer | ArrayBufferView): Uint8Array;
  /** Feeds the rest of a source read straight into the module's memory: read(view) puts the next
   * bytes at the start of view and returns how many, 0 at the end (as fs.readSync(fd, view)). */
  feedFrom(read: (view: Uint8Array) => number): Uint8Array;
  /** The rest of the output. */
  finish(): Uint8Array;
  close(): void;
}

/** A table of ranges read from an agency export (RangeMessage.xml). */
export declare class Table {
  private constructor();
  static load(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, name?: string): Table;
  readonly name: string;
  readonly closed: boolean;
  close(): void;
}

/** A run or a load that failed, in the library's words. */
export declare class OrvaneError extends Error {
  readonly status: number;
}
