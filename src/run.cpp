// The run: made with its options and table, its output started by its caller.

#include "run.h"

#include "input.h"

#include <cstdlib>

filter_run::filter_run(const filter_options &chosen, const range_table *ranges)
    : options(chosen), table(ranges), mode(&filter_mode(chosen.bibtex)) {
    input.run = this;
}

filter_run::~filter_run() {
    std::free(buffer);
}
