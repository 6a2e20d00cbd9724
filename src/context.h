// What filtering shares from block to block: the output, the options, the table, whom warnings
// and changes go to, and the count of warnings. The filters, the BibTeX reader and the warnings
// take this and nothing more of the run; the input and the embedder's handle stand above it.
#pragma once

#include "isbn.h"
#include "output.h"

#include <cstdint>

struct warning;
struct token_change;

// How a text is read and written: the choices of --bibtex and --isbn13.
struct filter_options {
    bool bibtex = false; // only the values of ISBN fields of BibTeX entries change
    bool isbn13 = false; // each ISBN-10 that the table places is written as its ISBN-13
};

// Whom the run tells, each with the caller's context; any may be nullptr. warning takes each
// warning instead of standard error's text; change each token written otherwise than it came,
// right after the output was given its new text.
struct run_listeners {
    void *context = nullptr;
    void (*warning)(void *context, const warning &w) = nullptr;
    void (*change)(void *context, const token_change &change) = nullptr;
    // restart each offset of the input, and its line, where the run stands as it started
    // (BibTeX mode: before an entry's '@' between entries at a line's start): a new run could read
    // the rest from there.
    void (*restart)(void *context, std::uint64_t offset, std::int64_t line) = nullptr;
};

struct filter_context {
    // The output first: the filter reaches it for every change, at the context's own address.
    output_state out;
    filter_options options;
    const range_table *table = nullptr; // nullptr until the built-in table is first needed
    run_listeners listeners;
    std::uint64_t warnings = 0; // the warnings given, notices left out
};

// The table filtering places numbers by: the built-in one is made only when a run first needs
// it, so a text without a number to place costs nothing of it.
inline const range_table &table_of(filter_context &context) {
    if (context.table == nullptr)
        context.table = &built_in_ISBN_table();
    return *context.table;
}
