// The run of one input: its bytes taken in blocks of whole lines, handed to the filter of the
// run's mode. Everything that one filtering of one input needs is in one object that its caller
// makes, feeds and ends; nothing of a run lives anywhere else, so runs may live side by side, one
// inside another's listener, or on threads of their own.
#pragma once

#include "context.h"
#include "filter.h"

#include <cstddef>

// Input is read in blocks of this size; the buffer grows only for a longer line. Against 128 KiB,
// blocks of 256 KiB took 0.92 to 0.93 times as long on 100 MB of prose written to a file, and
// 0.94 to 0.95 on the BibTeX corpus in either mode (three runs of 41 interleaved rounds), with
// the same peak memory: half as many reads and writes. 512 KiB gained a little more on the
// BibTeX corpus (0.91) and nothing on prose, for a quarter of a MiB more memory; 64 KiB took
// 1.08 to 1.10 times as long on prose. Tests build with a tiny block so that every boundary is
// crossed.
#ifndef ORVANE_BLOCK_SIZE
#define ORVANE_BLOCK_SIZE (256 * 1024)
#endif

// A mode of filtering an input: what starts it (the line count, and the mode's own state, which
// the input carries), the filter of each block of whole lines, whose last line lacks its newline
// only at the end of the input, and what ends an input that was read to its end (a warning about
// an entry left open).
struct input_mode {
    void (*start)(text_input &input);
    void (*filter)(text_input &input, const char *text, std::size_t length);
    void (*finish)(text_input &input);
};

// The run: what filtering shares (its output first), the mode, the input being read (its name,
// line, offset and mode state), and the bytes held of it whose whole lines have not been
// filtered yet. The filters are handed the shared part alone.
struct filter_run : filter_context {
    // Over ranges, or, with nullptr, the built-in table, which is made when it is first needed.
    // The caller starts the output.
    filter_run(const filter_options &chosen, const range_table *ranges);
    ~filter_run();
    filter_run(const filter_run &) = delete;
    filter_run &operator=(const filter_run &) = delete;

    const input_mode *mode;
    text_input input;
    char *buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t held = 0;
};

// The mode of the default filter, or of BibTeX mode.
const input_mode &filter_mode(bool bibtex);

// What a line that memory cannot hold is called, in every message.
constexpr const char *OUT_OF_MEMORY_FOR_A_LINE = "Out of memory for an input line";

// Starts the run's input, which its warnings name name (as messages show it, "-" for standard
// input): line 1, offset 0, the mode's own state, nothing held.
void start_input(filter_run &run, const char *name);

// Room for the next bytes of the input, after those held: space bytes at the place returned. A
// line that fills the buffer makes it grow, so a line is never cut however long it is. Returns
// nullptr where memory runs out for a line: the input cannot go on.
char *input_room(filter_run &run, std::size_t &space);

// Takes count bytes put at the room: every whole line held goes to the mode's filter, in one
// block, and the output is released as release_input() says; the unfinished line waits for the
// next bytes. Where a write fails, output_error() says so and nothing more is written.
void input_added(filter_run &run, std::size_t count, bool next_read_may_wait);

// Ends the input: the unfinished line is filtered, and the mode ends what it left open.
void finish_input(filter_run &run);
