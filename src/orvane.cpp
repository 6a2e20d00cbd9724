// The library's interface over the run: the handle an embedder holds (the run, its hooks, its
// name and how it has gone), the same input loop, filters and output as the command line, and
// range tables loaded from exports. No exception leaves these functions.

#define ORVANE_BUILDING
#include "orvane.h"

#include "diagnostics.h"
#include "input.h"
#include "range_message.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

static_assert(static_cast<int>(warning_kind::check_digit) == ORVANE_WARNING_CHECK_DIGIT);
static_assert(static_cast<int>(warning_kind::prefix) == ORVANE_WARNING_PREFIX);
static_assert(static_cast<int>(warning_kind::bibtex) == ORVANE_WARNING_BIBTEX);
static_assert(static_cast<int>(warning_kind::unplaced) == ORVANE_WARNING_UNPLACED);
static_assert(static_cast<int>(warning_kind::would_change) == ORVANE_WARNING_WOULD_CHANGE);

// A table as the library hands it out: a loaded one owns its ranges; the built-in one's belong
// to the core.
struct orvane_table {
    std::unique_ptr<range_table> owned;
    const range_table *ranges = nullptr;
};

// The longest piece of output joined from short ones before it goes to the output hook. The
// output is a list of pieces, a short one for each new number and each stretch between two: on
// dense numbers a hook would otherwise be called several times a number, which costs a binding
// (Python's ctypes, a WebAssembly import) far more than the copy.
constexpr std::size_t OUTPUT_JOIN = 64 * 1024;

// The embedder's run: the core's run, the hooks it hands things to, its input's name as
// messages show it, how it has gone, whether its text has ended, whether one of its hooks is
// being called (a call on the run from there is refused), and the room last given.
struct orvane_run {
    orvane_run(const filter_options &chosen, const range_table *ranges) : run(chosen, ranges) {}

    filter_run run;
    orvane_hooks hooks{};
    std::string shown;
    orvane_status status = ORVANE_OK;
    bool ended = false;
    bool in_hook = false;
    std::size_t room = 0;
    bool fed = false;            // whether any bytes were fed
    const char *cause = nullptr; // the status's words where they say more than its own
    // Short pieces of output joined before they go to the hook (see write_to_hook).
    std::unique_ptr<char[]> join;
    std::size_t joined = 0;
};

namespace {

// Copies a caller's sized struct: the fields its size covers, the rest left as they are. A size
// too small for the size field itself is refused, and so is a larger struct (a newer caller's)
// whose fields this library lacks are not all zero.
template <typename Sized> bool take_sized(const Sized *given, Sized &taken) {
    if (given == nullptr)
        return true;
    std::size_t size = given->size;
    if (size < sizeof given->size)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(given);
    for (std::size_t i = sizeof(Sized); i < size; ++i)
        if (bytes[i] != 0)
            return false;
    std::memcpy(&taken, given, std::min(size, sizeof(Sized)));
    taken.size = sizeof(Sized);
    return true;
}

// The status of a run after a step: a write that failed without a hook's say is memory that ran
// out (the only other failure of a hooked output).
orvane_status status_of(orvane_run &handle) {
    int error = output_error(handle.run.out);
    if (handle.status == ORVANE_OK && error != 0)
        handle.status = error == ECANCELED ? ORVANE_CANCELLED : ORVANE_OUT_OF_MEMORY;
    return handle.status;
}

// Calls a hook with the run marked as inside it, so that a call on the run from the hook is
// refused. A hook that returns false cancels the run; one that throws ends it with
// ORVANE_HOOK_FAILED. Either way the run's output fails at once, so nothing is handed over
// again and nothing more is made. Returns whether the run goes on.
template <typename Hook, typename... Arguments>
bool call_hook(orvane_run &handle, Hook hook, Arguments... arguments) {
    handle.in_hook = true;
    bool going_on = false;
#if __cpp_exceptions
    try {
        going_on = hook(handle.hooks.context, arguments...);
    } catch (...) {
        handle.in_hook = false;
        if (handle.status == ORVANE_OK)
            handle.status = ORVANE_HOOK_FAILED;
        fail_output(handle.run.out, ECANCELED);
        return false;
    }
#else
    going_on = hook(handle.hooks.context, arguments...);
#endif
    handle.in_hook = false;
    if (!going_on) {
        if (handle.status == ORVANE_OK)
            handle.status = ORVANE_CANCELLED;
        fail_output(handle.run.out, ECANCELED);
    }
    return going_on;
}

// Hands the joined bytes to the hook; false where it refused them.
bool hand_joined(orvane_run &handle) {
    std::size_t count = std::exchange(handle.joined, 0);
    return count == 0 || call_hook(handle, handle.hooks.output, handle.join.get(), count);
}

// Hands the output's pieces to the hook: short ones (an ISBN's new text, the stretch between two
// numbers) joined into pieces of up to OUTPUT_JOIN bytes, long ones as they are, all of them
// before the write returns. A piece the hook refused fails the write.
ssize_t write_to_hook(void *context, int, const iovec *pieces, int count) {
    auto &handle = *static_cast<orvane_run *>(context);
    std::size_t written = 0;
    for (int i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const char *>(pieces[i].iov_base);
        std::size_t length = pieces[i].iov_len;
        written += length;
        if (handle.hooks.output == nullptr)
            continue;
        bool handed = true;
        if (length >= OUTPUT_JOIN / 2) {
            handed = hand_joined(handle) && call_hook(handle, handle.hooks.output, bytes, length);
        } else {
            if (handle.joined + length > OUTPUT_JOIN)
                handed = hand_joined(handle);
            std::memcpy(handle.join.get() + handle.joined, bytes, length);
            handle.joined += length;
        }
        if (!handed) {
            handle.joined = 0;
            errno = ECANCELED;
            return -1;
        }
    }
    if (!hand_joined(handle)) {
        errno = ECANCELED;
        return -1;
    }
    return static_cast<ssize_t>(written);
}

void warning_to_hook(void *context, const warning &w) {
    auto &handle = *static_cast<orvane_run *>(context);
    if (handle.hooks.warning == nullptr || status_of(handle) != ORVANE_OK)
        return;
    orvane_warning given{
        w.name,           w.line,           w.offset,
        w.message.data(), w.message.size(), w.text.data(),
        w.text.size(),    w.counted,        static_cast<orvane_warning_kind>(w.kind)};
    call_hook(handle, handle.hooks.warning, &given);
}

void change_to_hook(void *context, const token_change &change) {
    auto &handle = *static_cast<orvane_run *>(context);
    if (handle.hooks.change == nullptr || status_of(handle) != ORVANE_OK)
        return;
    orvane_change given{change.name,
                        change.line,
                        change.offset,
                        change.output_offset,
                        change.old_text.data(),
                        change.old_text.size(),
                        change.new_text.data(),
                        change.new_text.size()};
    call_hook(handle, handle.hooks.change, &given);
}

void restart_to_hook(void *context, std::uint64_t offset, std::int64_t line) {
    auto &handle = *static_cast<orvane_run *>(context);
    if (status_of(handle) == ORVANE_OK)
        call_hook(handle, handle.hooks.restart, offset, line);
}

// Whether a call may act on the run: not null, not from inside one of its own hooks.
bool usable(const orvane_run *handle) {
    return handle != nullptr && !handle->in_hook;
}

// Runs a step of the run's filtering: memory that runs out in it ends the run.
template <typename Step> orvane_status guarded_step(orvane_run &handle, Step step) {
#if __cpp_exceptions
    try {
        step();
    } catch (const std::bad_alloc &) {
        if (handle.status == ORVANE_OK)
            handle.status = ORVANE_OUT_OF_MEMORY;
        fail_output(handle.run.out, ENOMEM);
    }
#else
    step();
#endif
    return status_of(handle);
}

// The run, started: its name, hooks, output and input. Throws std::bad_alloc where memory runs
// out (BibTeX mode's parser state is made here).
orvane_run *make_run(const filter_options &chosen, const range_table *ranges, const char *name,
                     const orvane_hooks &hooks) {
    std::unique_ptr<orvane_run> handle(new orvane_run(chosen, ranges));
    handle->shown = shown_name(name != nullptr ? name : "-");
    handle->hooks = hooks;
    if (hooks.output != nullptr)
        handle->join.reset(new char[OUTPUT_JOIN]);
    handle->run.listeners = run_listeners{handle.get(), warning_to_hook, change_to_hook,
                                          hooks.restart != nullptr ? restart_to_hook : nullptr};
    start_output(handle->run.out, HOOKED_OUTPUT, write_to_hook, handle.get());
    start_input(handle->run, handle->shown.c_str());
    return handle.release();
}

} // namespace

unsigned orvane_version(void) {
    return ORVANE_VERSION_NUMBER;
}

const char *orvane_version_string(void) {
    return ORVANE_VERSION_STRING;
}

const char *orvane_status_text(orvane_status status) {
    switch (status) {
    case ORVANE_OK:
        return "Done";
    case ORVANE_OUT_OF_MEMORY:
        return "Out of memory";
    case ORVANE_CANCELLED:
        return "Cancelled by the caller";
    case ORVANE_BAD_EXPORT:
        return "The range export was refused";
    case ORVANE_MISUSE:
        return "Called out of order, with a null or unknown argument, or from the run's own hook";
    case ORVANE_HOOK_FAILED:
        return "A hook failed: it threw or jumped out";
    }
    return "Unknown status";
}

orvane_run *orvane_run_create(const orvane_options *options, const orvane_table *table,
                              const char *name, const orvane_hooks *hooks) {
    orvane_options chosen = ORVANE_OPTIONS_INIT;
    orvane_hooks taken = ORVANE_HOOKS_INIT;
    if (!take_sized(options, chosen) || !take_sized(hooks, taken))
        return nullptr;
    const range_table *ranges = table != nullptr ? table->ranges : try_built_in_ISBN_table();
    if (ranges == nullptr)
        return nullptr;
    filter_options filtering;
    filtering.bibtex = chosen.bibtex;
    filtering.isbn13 = chosen.isbn13;
#if __cpp_exceptions
    try {
        return make_run(filtering, ranges, name, taken);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
#else
    return make_run(filtering, ranges, name, taken);
#endif
}

char *orvane_run_room(orvane_run *run, size_t *space) {
    if (space != nullptr)
        *space = 0;
    if (!usable(run) || space == nullptr || run->ended || run->status != ORVANE_OK)
        return nullptr;
    run->room = 0;
    char *room = input_room(run->run, *space);
    if (room == nullptr) {
        run->status = ORVANE_OUT_OF_MEMORY;
        run->cause = OUT_OF_MEMORY_FOR_A_LINE;
        *space = 0;
        return nullptr;
    }
    run->room = *space;
    return room;
}

// Every whole line goes to the filter at once, and what it made goes to the hook before the call
// returns, as it would to a pipe whose next read may wait: an embedder shows output as it comes.
// Only bytes put in room that orvane_run_room gave are taken.
orvane_status orvane_run_fed(orvane_run *run, size_t count) {
    if (!usable(run))
        return ORVANE_MISUSE;
    if (run->status != ORVANE_OK)
        return run->status;
    if (run->ended || count > run->room)
        return ORVANE_MISUSE;
    run->room = 0;
    if (count == 0)
        return ORVANE_OK;
    run->fed = true;
    return guarded_step(*run, [&] { input_added(run->run, count, true); });
}

orvane_status orvane_run_resume(orvane_run *run, uint64_t offset, int64_t line) {
    if (!usable(run))
        return ORVANE_MISUSE;
    if (run->status != ORVANE_OK)
        return run->status;
    if (run->ended || run->fed || line < 1)
        return ORVANE_MISUSE;
    run->run.input.offset = offset;
    run->run.input.line = line;
    return ORVANE_OK;
}

orvane_status orvane_run_feed(orvane_run *run, const char *bytes, size_t count) {
    if (!usable(run) || (bytes == nullptr && count != 0))
        return ORVANE_MISUSE;
    if (run->status != ORVANE_OK)
        return run->status;
    if (run->ended)
        return ORVANE_MISUSE;
    while (count != 0) {
        std::size_t space = 0;
        char *room = orvane_run_room(run, &space);
        if (room == nullptr)
            return run->status;
        std::size_t part = std::min(space, count);
        std::memcpy(room, bytes, part);
        bytes += part;
        count -= part;
        if (orvane_run_fed(run, part) != ORVANE_OK)
            return run->status;
    }
    return run->status;
}

orvane_status orvane_run_finish(orvane_run *run) {
    if (!usable(run))
        return ORVANE_MISUSE;
    if (run->ended)
        return run->status;
    run->ended = true;
    run->room = 0;
    return guarded_step(*run, [&] {
        if (run->status == ORVANE_OK)
            finish_input(run->run);
        finish_output(run->run.out);
    });
}

const char *orvane_run_status_text(const orvane_run *run) {
    if (run == nullptr)
        return orvane_status_text(ORVANE_MISUSE);
    return run->cause != nullptr ? run->cause : orvane_status_text(run->status);
}

uint64_t orvane_run_warning_count(const orvane_run *run) {
    return run != nullptr ? run->run.warnings : 0;
}

void orvane_run_free(orvane_run *run) {
    if (usable(run))
        delete run;
}

namespace {

// The fault's line, cut to fit, always ended by a NUL.
void give_fault(const std::string &text, char *fault, std::size_t fault_size) {
    if (fault == nullptr || fault_size == 0)
        return;
    std::size_t length = std::min(text.size(), fault_size - 1);
    std::memcpy(fault, text.data(), length);
    fault[length] = '\0';
}

// The fault of memory that ran out, made without the heap.
[[maybe_unused]] void give_out_of_memory(const char *name, char *fault, std::size_t fault_size) {
    if (fault == nullptr || fault_size == 0)
        return;
    const char *shown = name != nullptr ? name : "-";
    std::snprintf(fault, fault_size, "%s: out of memory while loading it", shown);
}

// The table of an export that read (or parse, for the bytes) made, or the fault. Throws
// std::bad_alloc where memory runs out outside the reader.
template <typename Reader>
orvane_status load(Reader read, const char *name, orvane_table **table, char *fault,
                   std::size_t fault_size) {
    std::string shown = shown_name(name != nullptr ? name : "-");
    range_message message;
    std::string refused = read(shown, message);
    if (!refused.empty()) {
        give_fault(refused, fault, fault_size);
        return message.out_of_memory ? ORVANE_OUT_OF_MEMORY : ORVANE_BAD_EXPORT;
    }
    auto made = std::make_unique<orvane_table>();
    made->owned = std::make_unique<range_table>();
    if (!make_ISBN_table(*made->owned, message)) {
        give_fault(shown + ": out of memory while loading it", fault, fault_size);
        return ORVANE_OUT_OF_MEMORY;
    }
    made->ranges = made->owned.get();
    give_fault("", fault, fault_size);
    *table = made.release();
    return ORVANE_OK;
}

template <typename Reader>
orvane_status guarded_load(Reader read, const char *name, orvane_table **table, char *fault,
                           std::size_t fault_size) {
#if __cpp_exceptions
    try {
        return load(read, name, table, fault, fault_size);
    } catch (const std::bad_alloc &) {
        give_out_of_memory(name, fault, fault_size);
        return ORVANE_OUT_OF_MEMORY;
    }
#else
    return load(read, name, table, fault, fault_size);
#endif
}

} // namespace

orvane_status orvane_table_load(const char *bytes, size_t length, const char *name,
                                orvane_table **table, char *fault, size_t fault_size) {
    if (table != nullptr)
        *table = nullptr;
    if (table == nullptr || (bytes == nullptr && length != 0)) {
        give_fault("", fault, fault_size);
        return ORVANE_MISUSE;
    }
    return guarded_load(
        [&](const std::string &shown, range_message &message) {
            return parse_range_message(bytes, length, shown, message);
        },
        name, table, fault, fault_size);
}

orvane_status orvane_table_read(const char *path, const char *name, orvane_table **table,
                                char *fault, size_t fault_size) {
    if (table != nullptr)
        *table = nullptr;
    if (table == nullptr || path == nullptr) {
        give_fault("", fault, fault_size);
        return ORVANE_MISUSE;
    }
    return guarded_load(
        [&](const std::string &shown, range_message &message) {
            return read_range_message(path, shown, message);
        },
        name != nullptr ? name : path, table, fault, fault_size);
}

const orvane_table *orvane_built_in_table(void) {
    const range_table *ranges = try_built_in_ISBN_table();
    if (ranges == nullptr)
        return nullptr;
    static const orvane_table built_in{nullptr, ranges};
    return &built_in;
}

// The group's first row holds its annotation, "Region name:     NAME\tCountry code(s): ...":
// the rows of a group come together, so the row that places the number is walked back to it.
orvane_status orvane_isbn_area(const orvane_table *table, const char *isbn, size_t length,
                               char *area, size_t area_size) {
    if (isbn == nullptr || area == nullptr || area_size == 0)
        return ORVANE_MISUSE;
    char characters[ISBN_BUFFER_SIZE] = {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = isbn[i];
        if (c == '-')
            continue;
        bool check = (count == 9 || count == 12) && (c == 'X' || c == 'x');
        if (count == 13 || ((c < '0' || c > '9') && !check))
            return ORVANE_MISUSE;
        characters[count++] = c;
    }
    if (count != 10 && count != 13)
        return ORVANE_MISUSE;
    const range_table *ranges = table != nullptr ? table->ranges : try_built_in_ISBN_table();
    if (ranges == nullptr)
        return ORVANE_OUT_OF_MEMORY;
    ISBN_rows rows = count == 10 ? ISBN_rows::prefix_978 : ISBN_13_rows(characters);
    const ISBN_range_row *row =
        rows == ISBN_rows::all ? nullptr
                               : find_ISBN_range(*ranges, characters + (count == 13 ? 3 : 0), rows);
    area[0] = '\0';
    if (row == nullptr)
        return ORVANE_OK;
    std::size_t first = ISBN_rows_of(*ranges, rows).first;
    std::size_t at = static_cast<std::size_t>(row - ranges->rows.data());
    while (at > first && ranges->rows[at].countries[0] == '\0')
        --at;
    std::string_view annotation = ranges->rows[at].countries;
    constexpr std::string_view REGION = "Region name:";
    if (annotation.substr(0, REGION.size()) != REGION)
        return ORVANE_OK;
    annotation.remove_prefix(REGION.size());
    annotation = annotation.substr(0, annotation.find('\t'));
    while (!annotation.empty() && annotation.front() == ' ')
        annotation.remove_prefix(1);
    std::size_t kept = std::min(annotation.size(), area_size - 1);
    std::memcpy(area, annotation.data(), kept);
    area[kept] = '\0';
    return ORVANE_OK;
}

void orvane_table_free(orvane_table *table) {
    if (table != nullptr && table->owned != nullptr)
        delete table;
}
