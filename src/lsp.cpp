// The language server: JSON-RPC over two descriptors (nlohmann's JSON), documents filtered by the
// embedding API, warnings as diagnostics, changes as code actions and formatting edits.

#include "lsp.h"

#include "orvane.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

using json = nlohmann::json;

namespace {

// Diagnostics wait until the editor has been quiet this long after a change: typing publishes
// once a pause comes, not for every key.
constexpr int DEBOUNCE_MS = 20;

// JSON-RPC's error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
// The longest body taken: a document of a gibibyte is more than any editor sends.
constexpr std::size_t BODY_MAX = std::size_t{1} << 30;
// The deepest nesting of arrays and objects taken in a message: the protocol's own messages are
// a few levels deep, and deeper JSON would cost its depth in recursion wherever it is copied.
constexpr int DEPTH_MAX = 64;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_NOT_INITIALIZED = -32002;

// What one filtering of a document found: each change and each warning with its offset.
struct found_change {
    std::uint64_t offset;
    std::string old_text;
    std::string new_text;
};
struct found_warning {
    std::uint64_t offset;
    std::string message;
    bool counted;
    orvane_warning_kind kind;
};
// A point a document can be read again from: its offset and line.
struct restart_point {
    std::uint64_t offset;
    std::int64_t line;
    bool operator<(const restart_point &other) const { return offset < other.offset; }
};

struct findings {
    std::vector<found_change> changes;
    std::vector<found_warning> warnings;
    std::size_t warnings_max = 0;        // the warnings kept; the others are counted
    std::uint64_t warnings_left_out = 0; // beyond warnings_max
    bool out_of_memory = false;          // in a hook, where an exception must not cross
    // The document's offset and line the reading started at (the run is resumed there, so that
    // every offset and message is the document's), and the points it can be read again from
    // (BibTeX mode), where wanted.
    std::uint64_t from = 0;
    std::int64_t from_line = 1;
    bool restarts_wanted = false;
    std::vector<restart_point> restarts;
    // Where a reading again may stop: at its first point at or after stop_after that the earlier
    // reading had too, delta bytes before (the change's length, in unsigned arithmetic): from
    // there on the text and the reader are as they were, so the rest reads as it did. Where the
    // lines have moved, not before last_worded: the messages of the earlier warnings up to there
    // quote lines.
    const std::vector<restart_point> *earlier = nullptr;
    std::uint64_t stop_after = 0;
    std::uint64_t delta = 0;
    std::uint64_t last_worded = 0;
    std::uint64_t stopped_at = UINT64_MAX; // where it stopped; UINT64_MAX where it read to the end
    std::int64_t line_delta = 0;           // the lines the change added there
};

// The most diagnostics published for a document: each costs about 450 bytes while it is made
// and sent, so that a file of a million wrong numbers would still need hundreds of megabytes; the
// rest are said once, in a message, and orvane --check lists them all.
constexpr std::size_t DIAGNOSTICS_MAX = 10000;

// A diagnostic's code: what its warning is about, as the library's kinds name it.
const char *code_of(orvane_warning_kind kind) {
    switch (kind) {
    case ORVANE_WARNING_CHECK_DIGIT:
        return "check-digit";
    case ORVANE_WARNING_PREFIX:
        return "prefix";
    case ORVANE_WARNING_BIBTEX:
        return "bibtex";
    case ORVANE_WARNING_UNPLACED:
        return "unplaced";
    case ORVANE_WARNING_WOULD_CHANGE:
        return "would-change";
    }
    return "warning";
}

// The path of a file: URI ("file:///w/a%20b.bib" is /w/a b.bib), or "" for another scheme.
std::string path_of(const std::string &uri) {
    constexpr std::string_view FILE_SCHEME = "file://";
    if (uri.compare(0, FILE_SCHEME.size(), FILE_SCHEME) != 0)
        return "";
    std::string path;
    for (std::size_t at = FILE_SCHEME.size(); at < uri.size(); ++at) {
        if (uri[at] == '%' && at + 2 < uri.size() &&
            std::isxdigit(static_cast<unsigned char>(uri[at + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(uri[at + 2])) != 0) {
            path += static_cast<char>(std::stoi(uri.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            path += uri[at];
        }
    }
    return path;
}

// The file: URI of an absolute path, every byte but the unreserved ones and '/' escaped.
std::string uri_of(const std::string &path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

// Whether a name is a BibTeX file's.
bool named_bib(const std::string &name) {
    return name.size() >= 4 && (name.compare(name.size() - 4, 4, ".bib") == 0 ||
                                name.compare(name.size() - 4, 4, ".BIB") == 0);
}

// The most files of a workspace looked at for .bib files, the most .bib files checked, and the
// largest one read: a home directory opened as a workspace costs a bounded walk.
constexpr std::size_t WORKSPACE_FILES_MAX = 100000;
constexpr std::size_t WORKSPACE_BIBS_MAX = 1000;
constexpr std::uintmax_t WORKSPACE_BIB_SIZE_MAX = std::uintmax_t{256} << 20;

// The check digit that digits (an ISBN-10's first nine or an ISBN-13's first twelve) call for.
char check_digit_of(const std::string &digits) {
    int sum = 0;
    if (digits.size() == 9) {
        for (std::size_t i = 0; i < 9; ++i)
            sum += (10 - static_cast<int>(i)) * (digits[i] - '0');
        int check = (11 - sum % 11) % 11;
        return check == 10 ? 'X' : static_cast<char>('0' + check);
    }
    for (std::size_t i = 0; i < 12; ++i)
        sum += (i % 2 == 0 ? 1 : 3) * (digits[i] - '0');
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The longest number the filter takes: a change starts at most this far before what it touches.
constexpr std::size_t TOKEN_LONGEST = 4096;

// Reads the pieces of a text (taken one after the other, from found.from in the document on)
// with the options and table through the API into found: its changes (only where changes_wanted),
// its first warnings_max warnings and its restart points (where wanted), up to where it may stop.
// Throws std::bad_alloc where memory ran out.
void read_into(findings &found, const std::array<std::string_view, 2> &pieces,
               const orvane_options &options, const orvane_table *table, bool changes_wanted) {
    orvane_hooks hooks = ORVANE_HOOKS_INIT;
    hooks.context = &found; // the output itself is dropped: only the changes are wanted
    if (changes_wanted)
        hooks.change = [](void *context, const orvane_change *change) {
            auto &kept = *static_cast<findings *>(context);
            try {
                kept.changes.push_back({change->offset,
                                        std::string(change->old_text, change->old_length),
                                        std::string(change->new_text, change->new_length)});
            } catch (const std::bad_alloc &) {
                kept.out_of_memory = true;
                return false;
            }
            return true;
        };
    hooks.warning = [](void *context, const orvane_warning *warning) {
        auto &kept = *static_cast<findings *>(context);
        if (kept.warnings.size() >= kept.warnings_max) {
            kept.warnings_left_out += 1;
            return true;
        }
        try {
            kept.warnings.push_back({warning->offset,
                                     std::string(warning->message, warning->message_length) + ".",
                                     warning->counted, warning->kind});
        } catch (const std::bad_alloc &) {
            kept.out_of_memory = true;
            return false;
        }
        return true;
    };
    if (found.restarts_wanted)
        hooks.restart = [](void *context, std::uint64_t offset, std::int64_t line) {
            auto &kept = *static_cast<findings *>(context);
            if (kept.earlier != nullptr && offset >= kept.stop_after) {
                auto was = std::lower_bound(kept.earlier->begin(), kept.earlier->end(),
                                            restart_point{offset - kept.delta, 0});
                if (was != kept.earlier->end() && was->offset == offset - kept.delta &&
                    (was->line == line || was->offset >= kept.last_worded)) {
                    kept.stopped_at = offset;
                    kept.line_delta = line - was->line;
                    return false;
                }
            }
            try {
                kept.restarts.push_back({offset, line});
            } catch (const std::bad_alloc &) {
                kept.out_of_memory = true;
                return false;
            }
            return true;
        };
    orvane_run *run = orvane_run_create(&options, table, "-", &hooks);
    if (run == nullptr)
        throw std::bad_alloc();
    orvane_status status = orvane_run_resume(run, found.from, found.from_line);
    for (std::string_view piece : pieces)
        if (status == ORVANE_OK)
            status = orvane_run_feed(run, piece.data(), piece.size());
    if (status == ORVANE_OK)
        status = orvane_run_finish(run);
    orvane_run_free(run);
    if (found.out_of_memory || status == ORVANE_OUT_OF_MEMORY)
        throw std::bad_alloc();
}

// Filters a whole text as read_into does.
findings filter_document(const std::string &text, const orvane_options &options,
                         const orvane_table *table, bool changes_wanted, std::size_t warnings_max) {
    findings found;
    found.warnings_max = warnings_max;
    read_into(found, {text, {}}, options, table, changes_wanted);
    return found;
}

// A document as the editor sent it: its text (the JSON's Unicode, held as UTF-8), the starts of
// its lines, and whether its diagnostics are due.
//
// A keystroke costs what it touches. The text is held with a gap where the last change was made,
// so that the next change near it moves only the bytes between the two; the gap stays where it
// is when the text is read (the two pieces on either side are fed in turn). The line starts
// after the last change are held less the length that changes have added since, which the next
// change nearby settles for the lines between the two only.
struct document {
    std::string language;
    bool due = false;
    bool told_left_out = false; // that it has more warnings than are published
    json version;               // the editor's version of the text, where it gave one
    bool utf8 = false;          // columns count bytes (UTF-8), not UTF-16 units
    // The text filtered for its changes, without and with isbn13, and the table generation each
    // was made with: made at the first request after a change, so that the requests an editor
    // sends at each cursor move cost a search, not a filtering of the whole text.
    mutable std::shared_ptr<const findings> filtered[2];
    mutable std::uint64_t filtered_with[2] = {0, 0};
    // The warnings of the diagnostics, and the points the text can be read again from, as the
    // text was when they were read; the choices they were read with (table generation, isbn13,
    // BibTeX mode) and the text's size then. What changed since: the bytes before changed_from
    // and the last unchanged_tail bytes of the text are as they were then.
    mutable std::shared_ptr<const findings> diagnosed;
    mutable std::uint64_t diagnosed_with = 0;
    mutable bool diagnosed_isbn13 = false;
    mutable bool diagnosed_bibtex = false;
    mutable std::size_t diagnosed_size = 0;
    mutable bool changed = false;
    mutable std::size_t changed_from = 0;
    mutable std::size_t unchanged_tail = 0;
    // Where the last position was counted: its line, its byte and its UTF-16 column.
    mutable std::size_t counted_line = 0;
    mutable std::size_t counted_at = 0;
    mutable std::size_t counted_units = 0;

    // The text's bytes, with gap_size bytes of gap at gap_at (in the text's own offsets).
    mutable std::string buffer;
    mutable std::size_t gap_at = 0;
    mutable std::size_t gap_size = 0;
    // The line starts: starts[i], plus pending for each i from pending_from on (in unsigned
    // arithmetic, which wraps as a negative length needs).
    std::vector<std::size_t> starts{0};
    std::size_t pending_from = 1;
    std::size_t pending = 0;
    std::vector<std::size_t> counted_; // the line starts a change counts again

    std::size_t size() const { return buffer.size() - gap_size; }

    // The bytes [begin, end) of the text as they lie on either side of the gap, which stays.
    std::array<std::string_view, 2> pieces(std::size_t begin, std::size_t end) const {
        std::size_t split = std::clamp(gap_at, begin, end);
        return {std::string_view(buffer.data() + begin, split - begin),
                std::string_view(buffer.data() + split + gap_size, end - split)};
    }

    char at(std::size_t offset) const {
        return buffer[offset < gap_at ? offset : offset + gap_size];
    }

    std::size_t line_count() const { return starts.size(); }

    std::size_t line_start(std::size_t line) const {
        return line < pending_from ? starts[line] : starts[line] + pending;
    }

    // The line that holds offset: the last whose start is at or before it.
    std::size_t line_of(std::size_t offset) const {
        std::size_t low = 0;
        std::size_t high = starts.size();
        while (high - low > 1) {
            std::size_t middle = low + (high - low) / 2;
            if (line_start(middle) <= offset)
                low = middle;
            else
                high = middle;
        }
        return low;
    }

    // The text becomes fresh: its lines are counted first, so that memory running out leaves
    // the document as it was.
    void set_text(std::string fresh) {
        std::vector<std::size_t> counted = line_starts(fresh);
        diagnosed.reset();
        filtered[0].reset();
        filtered[1].reset();
        counted_line = counted_at = counted_units = 0;
        buffer = std::move(fresh);
        gap_at = buffer.size();
        gap_size = 0;
        starts = std::move(counted);
        pending_from = starts.size();
        pending = 0;
    }

    // The starts of a text's lines. Lines end as the protocol has them: at "\n", "\r\n" and a
    // lone "\r" (old Mac files). A text without a CR, the common case, is counted with memchr
    // alone.
    static std::vector<std::size_t> line_starts(const std::string &whole) {
        std::vector<std::size_t> starts{0};
        const char *begin = whole.data();
        const char *end = begin + whole.size();
        if (std::memchr(begin, '\r', whole.size()) == nullptr) {
            for (const char *p = begin;
                 (p = static_cast<const char *>(std::memchr(p, '\n', end - p)));)
                starts.push_back(static_cast<std::size_t>(++p - begin));
        } else {
            for (const char *p = begin; p < end; ++p) {
                if (*p == '\r' && p + 1 < end && p[1] == '\n')
                    ++p;
                if (*p == '\n' || *p == '\r')
                    starts.push_back(static_cast<std::size_t>(p + 1 - begin));
            }
        }
        return starts;
    }

    // Applies one change as an editor sends it: a range and its new text, or the whole text.
    // Editors send a small range as each key is typed, so a document of 100 MB costs a copy of
    // the keys, not of the document, in JSON.
    void apply(json &change) {
        std::string &fresh = change.at("text").get_ref<std::string &>();
        if (!change.contains("range")) {
            set_text(std::move(fresh));
            return;
        }
        std::size_t begin = offset(change["range"].at("start"));
        std::size_t end = offset(change["range"].at("end"));
        if (end < begin)
            throw std::invalid_argument("a range that ends before it starts");
        // The memory that the line starts can need is had first, so that memory running out
        // leaves the document as it was: the line ends of the lines the change touches and of
        // its new text, at most.
        std::size_t first = line_of(begin);
        std::size_t bound =
            line_of(end + 1) + 3 - first +
            static_cast<std::size_t>(std::count_if(fresh.begin(), fresh.end(),
                                                   [](char c) { return c == '\n' || c == '\r'; }));
        counted_.clear();
        counted_.reserve(bound);
        if (starts.capacity() < starts.size() + bound)
            starts.reserve(std::max(starts.size() + bound, 2 * starts.capacity()));
        std::size_t before = size();
        replace(begin, end, fresh);
        if (!std::exchange(changed, true)) {
            changed_from = begin;
            unchanged_tail = before - end;
        }
        changed_from = std::min(changed_from, begin);
        unchanged_tail = std::min(unchanged_tail, before - end);
        recount_lines(begin, end, fresh.size());
    }

    // The bytes [begin, end) become fresh: the gap moves to begin (the bytes between it and
    // begin move across it), takes the removed bytes, and gives fresh its room. Where it is too
    // small it grows first, by at least a sixteenth of the text, so that memory running out
    // leaves the text as it was.
    void replace(std::size_t begin, std::size_t end, const std::string &fresh) {
        if (gap_size + (end - begin) < fresh.size()) {
            std::size_t more =
                std::max(fresh.size() - gap_size - (end - begin), size() / 16 + 4096);
            buffer.insert(gap_at + gap_size, more, '\0');
            gap_size += more;
        }
        char *bytes = buffer.data();
        if (begin < gap_at)
            std::memmove(bytes + begin + gap_size, bytes + begin, gap_at - begin);
        else if (begin > gap_at)
            std::memmove(bytes + gap_at, bytes + gap_at + gap_size, begin - gap_at);
        gap_at = begin;
        gap_size += end - begin;
        std::memcpy(buffer.data() + gap_at, fresh.data(), fresh.size());
        gap_at += fresh.size();
        gap_size -= fresh.size();
    }

    // The line starts after the bytes [begin, end) became fresh_size bytes: those of the lines
    // the change can touch are counted again, from the start of the line before it (a CR there
    // may now meet an LF) to the first start whose byte before lies after it. The later ones
    // keep their stored values: the change's length joins what is pending for them, and only
    // the starts between this change and the last one are settled.
    void recount_lines(std::size_t begin, std::size_t end, std::size_t fresh_size) {
        filtered[0].reset();
        filtered[1].reset();
        counted_line = counted_at = counted_units = 0;
        std::size_t first = line_of(begin);
        if (first != 0)
            --first;
        std::size_t last = line_of(end + 1) + 1; // the first start after end + 1
        std::size_t removed = end - begin;
        std::size_t from = line_start(first);
        std::size_t stop =
            last < starts.size() ? line_start(last) - removed + fresh_size : size() + 1;
        std::vector<std::size_t> &counted = counted_; // its memory had before the change
        for (std::size_t at_ = from; at_ + 1 < stop && at_ < size(); ++at_) {
            char c = at(at_);
            if (c == '\r' && at_ + 1 < size() && at(at_ + 1) == '\n')
                continue;
            if (c == '\n' || c == '\r')
                counted.push_back(at_ + 1);
        }
        // Every start from last on is to be held less the same pending length.
        if (pending_from < last) {
            for (std::size_t i = pending_from; i < last; ++i)
                starts[i] += pending;
        } else {
            for (std::size_t i = last; i < pending_from; ++i)
                starts[i] -= pending;
        }
        std::size_t window = first + 1;
        if (counted.size() == last - window) {
            std::copy(counted.begin(), counted.end(),
                      starts.begin() + static_cast<std::ptrdiff_t>(window));
        } else {
            starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(window),
                         starts.begin() + static_cast<std::ptrdiff_t>(last));
            starts.insert(starts.begin() + static_cast<std::ptrdiff_t>(window), counted.begin(),
                          counted.end());
        }
        pending_from = window + counted.size();
        pending += fresh_size - removed;
    }

    // The protocol's position of a byte offset: its line, and its column in UTF-16 code units
    // (a UTF-8 sequence of four bytes is two of them, every other one). Positions are asked for
    // in order, so the count goes on from the last one on the same line: a line of megabytes with
    // thousands of numbers costs its length once, not once for each.
    json position(std::uint64_t offset) const {
        std::size_t to = std::min<std::size_t>(offset, size());
        std::size_t index = line_of(to);
        if (index != counted_line || to < counted_at) {
            counted_line = index;
            counted_at = line_start(index);
            counted_units = 0;
        }
        if (utf8) {
            counted_units += to - counted_at;
            counted_at = to;
        }
        for (; counted_at < to; ++counted_at) {
            auto byte = static_cast<unsigned char>(at(counted_at));
            if ((byte & 0xC0) != 0x80)
                counted_units += byte >= 0xF0 ? 2 : 1;
        }
        return {{"line", index}, {"character", counted_units}};
    }

    json range(std::uint64_t begin, std::uint64_t end) const {
        return {{"start", position(begin)}, {"end", position(end)}};
    }

    // The byte offset of a protocol position, within the text.
    std::size_t offset(const json &position) const {
        if (position.at("line").get<std::int64_t>() < 0 ||
            position.at("character").get<std::int64_t>() < 0)
            throw std::invalid_argument("a position before the document's start");
        std::size_t line = position.at("line").get<std::size_t>();
        if (line >= line_count())
            return size();
        std::size_t to = line_start(line);
        std::size_t units = position.at("character").get<std::size_t>();
        while (to < size() && at(to) != '\n' && at(to) != '\r' && units > 0) {
            auto byte = static_cast<unsigned char>(at(to));
            std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (utf8)
                length = 1; // a column is a byte
            units -= std::min<std::size_t>(units, utf8 ? 1 : byte >= 0xF0 ? 2 : 1);
            to = std::min(size(), to + length);
        }
        return to;
    }

    // The end of the number that starts at offset: its digits, X and hyphens.
    std::size_t number_end(std::size_t from) const {
        while (from < size() && (std::isdigit(static_cast<unsigned char>(at(from))) != 0 ||
                                 at(from) == 'x' || at(from) == 'X' || at(from) == '-'))
            ++from;
        return from;
    }
};

class server {
  public:
    server(int in, int out) : in_(in), out_(out) {}

    int run() {
        for (;;) {
            // Diagnostics due are published once the debounce of the last change has passed,
            // whatever else comes meanwhile; a message already read whole is handled first, and
            // the input is waited for only where none is, until the debounce's end at most.
            bool due = std::any_of(documents_.begin(), documents_.end(),
                                   [](const auto &d) { return d.second.due; });
            auto now = std::chrono::steady_clock::now();
            if (due && now >= publish_at_) {
                publish_due();
                continue;
            }
            if (!holds_message()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(publish_at_ - now);
                pollfd ready{in_, POLLIN, 0};
                int polled = poll(&ready, 1, due ? static_cast<int>(left.count()) : -1);
                if (polled < 0 && errno == EINTR)
                    continue;
                if (polled == 0)
                    continue;
            }
            std::optional<std::string> body = read_message();
            if (!body)
                return shut_down_ ? 0 : 1; // the client went away
            handle(*body);
            if (exit_)
                return shut_down_ ? 0 : 1;
        }
    }

  private:
    // ---- Messages: a header with Content-Length, an empty line, then that many bytes of JSON.
    bool fill() {
        char chunk[1 << 16];
        ssize_t got = read(in_, chunk, sizeof chunk);
        while (got < 0 && errno == EINTR)
            got = read(in_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // The Content-Length of a header (its name in any case), where it has one: digits alone
    // (blanks around them), at most BODY_MAX; anything else is none, and the header bad.
    static std::optional<std::size_t> content_length(std::string_view header) {
        constexpr std::string_view NAME = "content-length:";
        for (std::size_t at = 0; at < header.size();) {
            std::size_t stop = std::min(header.find("\r\n", at), header.size());
            std::string_view line = header.substr(at, stop - at);
            at = stop + 2;
            if (line.size() < NAME.size() ||
                !std::equal(NAME.begin(), NAME.end(), line.begin(), [](char a, char b) {
                    return a == std::tolower(static_cast<unsigned char>(b));
                }))
                continue;
            std::string_view value = line.substr(NAME.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            if (value.empty() || value.size() > 10 ||
                value.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            std::size_t length = std::stoull(std::string(value));
            if (length > BODY_MAX)
                return std::nullopt;
            return length;
        }
        return std::nullopt;
    }

    // After a message whose framing was wrong (a bad header, or a body that is not JSON, which a
    // length too small makes), the bytes up to the next header are passed over: the next
    // message is found where its Content-Length begins.
    static constexpr std::string_view HEADER_NAME = "content-length:";
    std::string::iterator next_header() {
        return std::search(
            buffer_.begin(), buffer_.end(), HEADER_NAME.begin(), HEADER_NAME.end(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }

    bool resynchronise() {
        for (;;) {
            auto found = next_header();
            if (found != buffer_.end()) {
                buffer_.erase(buffer_.begin(), found);
                resynchronising_ = false;
                return true;
            }
            // Keep what could be the start of the name, and read on.
            if (buffer_.size() > HEADER_NAME.size())
                buffer_.erase(0, buffer_.size() - HEADER_NAME.size());
            if (!fill())
                return false;
        }
    }

    // Whether the input read so far holds a whole message (or a header without a length).
    bool holds_message() {
        if (resynchronising_)
            return next_header() != buffer_.end();
        std::size_t end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        std::optional<std::size_t> length =
            content_length(std::string_view(buffer_).substr(0, end));
        return !length || buffer_.size() - end - 4 >= *length;
    }

    // The next message's body; none where the input ends. A header without a good length is
    // answered as a parse error and passed over, with what follows it up to the next header.
    std::optional<std::string> read_message() {
        for (;;) {
            if (resynchronising_ && !resynchronise())
                return std::nullopt;
            std::size_t end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (!fill())
                    return std::nullopt;
                continue;
            }
            std::optional<std::size_t> length =
                content_length(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 4);
            if (!length) {
                send_error(nullptr, PARSE_ERROR, "a message without a good Content-Length");
                resynchronising_ = true;
                continue;
            }
            while (buffer_.size() < *length)
                if (!fill())
                    return std::nullopt;
            std::string body = buffer_.substr(0, *length);
            buffer_.erase(0, *length);
            return body;
        }
    }

    void send(const json &message) {
        std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        send_bytes("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    void send_bytes(const std::string &text) {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t put = write(out_, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                exit_ = true; // the client went away
                return;
            }
            done += static_cast<std::size_t>(put);
        }
    }

    void send_result(const json &id, const json &result) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
    }

    void send_error(const json &id, int code, const std::string &message) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }

    void notify(const std::string &method, const json &params) {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }

    // ---- Dispatch: every message gets the protocol's answer, whatever it holds.
    void handle(const std::string &body) {
        bool too_deep = false;
        json message = json::parse(
            body,
            [&too_deep](int depth, json::parse_event_t, json &) {
                if (depth <= DEPTH_MAX)
                    return true;
                too_deep = true;
                return false; // left out: nothing that deep is built
            },
            false);
        if (message.is_discarded()) {
            send_error(nullptr, PARSE_ERROR, "the message is not JSON");
            resynchronising_ = true;
            return;
        }
        if (too_deep) {
            send_error(nullptr, INVALID_REQUEST, "the message is nested too deeply");
            return;
        }
        if (message.is_array()) {
            send_error(nullptr, INVALID_REQUEST,
                       "a batch of messages, which the protocol does not have");
            return;
        }
        if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
            if (message.is_object() && message.contains("id") && !message.contains("result") &&
                !message.contains("error"))
                send_error(message["id"], INVALID_REQUEST, "a request without a method");
            else if (message.is_object() && message.contains("result"))
                answered(message["id"], message["result"]);
            return; // a response, or nothing to answer
        }
        std::string method = message["method"];
        bool request = message.contains("id");
        json id = request ? message["id"] : json();
        json params = message.contains("params") ? std::move(message["params"]) : json::object();
        if (method == "exit") {
            exit_ = true;
            return;
        }
        if (!initialized_ && method != "initialize") {
            if (request)
                send_error(id, SERVER_NOT_INITIALIZED, "initialize comes first");
            return;
        }
        if (shut_down_) {
            if (request)
                send_error(id, INVALID_REQUEST, "the server is shut down");
            return;
        }
        try {
            dispatch(method, request, id, params);
            // A notification's method sent as a request still gets its answer.
            if (request && is_notification(method))
                send_result(id, nullptr);
        } catch (const json::exception &error) {
            refused(request, id, INVALID_PARAMS, method, error.what());
        } catch (const std::invalid_argument &error) {
            refused(request, id, INVALID_PARAMS, method, error.what());
        } catch (const std::bad_alloc &) {
            refused(request, id, -32603, method, "out of memory");
        } catch (const std::exception &error) {
            // Whatever else a message sets off is an error of that message, never of the server.
            refused(request, id, -32603, method, error.what());
        }
    }

    // Diagnostics of d are due: published once DEBOUNCE_MS pass without another change.
    void make_due(document &d) {
        d.due = true;
        publish_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEBOUNCE_MS);
    }

    // A request that failed gets its error; a notification, which has no answer, is said in the
    // client's log.
    void refused(bool request, const json &id, int code, const std::string &method,
                 const std::string &why) {
        if (request)
            send_error(id, code, why);
        else
            notify("window/logMessage", {{"type", 1}, {"message", method + ": " + why}});
    }

    // The notifications the server knows; the protocol's "$/" ones it may pass over.
    static bool is_notification(const std::string &method) {
        return method == "initialized" || method == "workspace/didChangeConfiguration" ||
               method == "textDocument/didOpen" || method == "textDocument/didChange" ||
               method == "textDocument/didSave" || method == "textDocument/didClose" ||
               method == "$/cancelRequest" || method == "$/setTrace" ||
               method == "workspace/didChangeWatchedFiles";
    }

    void dispatch(const std::string &method, bool request, const json &id, json &params) {
        if (method == "initialize") {
            configure(params.value("initializationOptions", json::object()));
            resolves_edits_ = resolves_edits(params);
            workspace_roots(params);
            auto watches = capability(params, {"capabilities", "workspace", "didChangeWatchedFiles",
                                               "dynamicRegistration"});
            watches_files_ = watches && watches->is_boolean() && watches->get<bool>();
            auto pulls = capability(params, {"capabilities", "workspace", "configuration"});
            pulls_configuration_ = pulls && pulls->is_boolean() && pulls->get<bool>();
            utf8_ = offers_utf8(params);
            initialized_ = true;
            send_result(
                id, {{"capabilities",
                      {{"positionEncoding", utf8_ ? "utf-8" : "utf-16"},
                       {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", true}}},
                       {"codeActionProvider",
                        {{"codeActionKinds", {"quickfix", "refactor.rewrite", "source.fixAll"}},
                         {"resolveProvider", true}}},
                       {"diagnosticProvider",
                        {{"interFileDependencies", false}, {"workspaceDiagnostics", false}}},
                       {"hoverProvider", true},
                       {"documentFormattingProvider", true},
                       {"documentRangeFormattingProvider", true}}},
                     {"serverInfo", {{"name", "orvane"}}}});
        } else if (method == "shutdown") {
            shut_down_ = true;
            send_result(id, nullptr);
        } else if (method == "textDocument/didOpen") {
            json &item = params.at("textDocument");
            document &d = documents_[item.at("uri").get<std::string>()];
            d.utf8 = utf8_;
            d.language = item.value("languageId", "");
            d.version = item.value("version", json());
            d.set_text(std::move(item.at("text").get_ref<std::string &>()));
            make_due(d);
        } else if (method == "textDocument/didChange") {
            auto found = documents_.find(params.at("textDocument").at("uri").get<std::string>());
            if (found != documents_.end()) {
                // Republished whatever comes of the changes: a malformed one ends them, and the
                // document is then as the changes before it made it.
                make_due(found->second);
                found->second.version = params.at("textDocument").value("version", json());
                for (json &change : params.at("contentChanges"))
                    found->second.apply(change);
            }
        } else if (method == "textDocument/didSave") {
            auto found = documents_.find(params.at("textDocument").at("uri").get<std::string>());
            if (found != documents_.end())
                make_due(found->second);
        } else if (method == "textDocument/didClose") {
            std::string uri = params.at("textDocument").at("uri");
            documents_.erase(uri);
            // A .bib of the workspace is checked again as it stands on disk.
            if (!check_file(uri))
                notify("textDocument/publishDiagnostics",
                       {{"uri", uri}, {"diagnostics", json::array()}});
        } else if (method == "initialized") {
            ask_configuration();
            watch_bib_files();
            check_workspace();
        } else if (method == "workspace/didChangeWatchedFiles") {
            for (const json &change : params.at("changes")) {
                std::string uri = change.at("uri").get<std::string>();
                if (documents_.count(uri) == 0 && named_bib(uri) && !check_file(uri))
                    notify("textDocument/publishDiagnostics",
                           {{"uri", uri}, {"diagnostics", json::array()}});
            }
        } else if (method == "workspace/didChangeConfiguration") {
            const json &settings = params.value("settings", json::object());
            if (settings.is_object() && !settings.empty())
                configure(settings.contains("orvane") ? settings["orvane"] : settings);
            for (auto &[uri, d] : documents_)
                make_due(d);
            ask_configuration(); // a client that is asked sends no settings of its own
        } else if (method == "textDocument/formatting" ||
                   method == "textDocument/rangeFormatting") {
            send_result(id, format(params, method == "textDocument/rangeFormatting"));
        } else if (method == "textDocument/codeAction") {
            send_result(id, code_actions(params));
        } else if (method == "textDocument/hover") {
            send_result(id, hover(params));
        } else if (method == "textDocument/diagnostic") {
            send_pulled_diagnostics(id, params);
        } else if (method == "codeAction/resolve") {
            send_result(id, resolve_action(params));
        } else if (request && !is_notification(method)) {
            send_error(id, METHOD_NOT_FOUND, "no method " + method);
        }
        // An unknown notification, "$/" or other, is passed over.
    }

    // ---- Settings: isbn13, a range export's path (else ISBN_RANGE_MESSAGE's), as editors send
    // them. An export that is refused is said in the command line's words, and the table in use
    // stays.
    void configure(const json &settings) {
        if (settings.is_object() && settings.contains("isbn13") && settings["isbn13"].is_boolean())
            isbn13_ = settings["isbn13"];
        std::string path;
        std::string source;
        if (settings.is_object() && settings.contains("ranges")) {
            const json &ranges = settings["ranges"];
            if (!ranges.is_string() || ranges.get<std::string>().empty()) {
                table_.reset(); // the built-in ranges
                table_generation_ += 1;
                return;
            }
            path = ranges;
        } else if (const char *variable = std::getenv("ISBN_RANGE_MESSAGE");
                   variable != nullptr && *variable != '\0' && !variable_read_) {
            variable_read_ = true;
            path = variable;
            source = "ISBN_RANGE_MESSAGE=";
        } else {
            return;
        }
        orvane_table *table = nullptr;
        char fault[1024];
        if (orvane_table_read(path.c_str(), (source + path).c_str(), &table, fault, sizeof fault) !=
            ORVANE_OK) {
            notify("window/showMessage", {{"type", 1}, {"message", std::string("?? ") + fault}});
            return;
        }
        table_.reset(table);
        table_generation_ += 1;
    }

    // The value at a path of keys in a message, if every key is there.
    static std::optional<json> capability(const json &message,
                                          std::initializer_list<const char *> keys) {
        const json *at = &message;
        for (const char *key : keys) {
            if (!at->is_object() || !at->contains(key))
                return std::nullopt;
            at = &(*at)[key];
        }
        return *at;
    }

    // ---- The workspace: every .bib file under its folders is checked when the client is
    // initialized, and again when the client says it changed; an open document is the editor's.
    void workspace_roots(const json &params) {
        if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array()) {
            for (const json &folder : params["workspaceFolders"])
                if (folder.is_object() && folder.contains("uri") && folder["uri"].is_string())
                    roots_.push_back(path_of(folder["uri"]));
        } else if (params.contains("rootUri") && params["rootUri"].is_string()) {
            roots_.push_back(path_of(params["rootUri"]));
        }
        roots_.erase(std::remove(roots_.begin(), roots_.end(), std::string()), roots_.end());
    }

    void watch_bib_files() {
        if (!watches_files_ || roots_.empty())
            return;
        send({{"jsonrpc", "2.0"},
              {"id", "orvane/watch"},
              {"method", "client/registerCapability"},
              {"params",
               {{"registrations",
                 json::array(
                     {{{"id", "orvane/bib-files"},
                       {"method", "workspace/didChangeWatchedFiles"},
                       {"registerOptions",
                        {{"watchers", json::array({{{"globPattern", "**/*.bib"}}})}}}}})}}}});
    }

    // Walks the folders (hidden directories left out), at most WORKSPACE_FILES_MAX entries, and
    // checks at most WORKSPACE_BIBS_MAX .bib files.
    void check_workspace() {
        namespace fs = std::filesystem;
        std::size_t seen = 0;
        std::size_t checked = 0;
        for (const std::string &root : roots_) {
            std::error_code error;
            fs::recursive_directory_iterator walk(
                root, fs::directory_options::skip_permission_denied, error);
            for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
                if (++seen > WORKSPACE_FILES_MAX || checked >= WORKSPACE_BIBS_MAX)
                    return;
                std::string name = walk->path().filename().string();
                if (!name.empty() && name[0] == '.') {
                    if (walk->is_directory(error))
                        walk.disable_recursion_pending();
                    continue;
                }
                if (named_bib(name) && walk->is_regular_file(error)) {
                    std::string uri = uri_of(walk->path().string());
                    if (documents_.count(uri) == 0 && check_file(uri))
                        ++checked;
                }
            }
        }
    }

    // Publishes the diagnostics of a .bib file as it stands on disk, if it is one under the
    // workspace's folders that can be read; says whether it was.
    bool check_file(const std::string &uri) {
        std::string path = path_of(uri);
        if (path.empty() || !named_bib(path) ||
            std::none_of(roots_.begin(), roots_.end(), [&](const std::string &root) {
                return path.compare(0, root.size(), root) == 0 &&
                       (path.size() == root.size() || path[root.size()] == '/' ||
                        root.back() == '/');
            }))
            return false;
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error || size > WORKSPACE_BIB_SIZE_MAX)
            return false;
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return false;
        document on_disk;
        on_disk.language = "bibtex";
        on_disk.utf8 = utf8_;
        std::string text(static_cast<std::size_t>(size), '\0');
        file.read(text.data(), static_cast<std::streamsize>(size));
        text.resize(static_cast<std::size_t>(file.gcount()));
        on_disk.set_text(std::move(text));
        try {
            publish(uri, on_disk);
        } catch (const std::bad_alloc &) {
            notify(
                "window/showMessage",
                {{"type", 1}, {"message", "orvane: out of memory for the diagnostics of " + uri}});
        }
        return true;
    }

    // ---- Settings asked of a client that answers workspace/configuration: at "initialized" and
    // at each change of them; the answer to the last request sent is taken, older ones passed
    // over.
    void ask_configuration() {
        if (!pulls_configuration_)
            return;
        ++asked_;
        send({{"jsonrpc", "2.0"},
              {"id", "orvane/configuration/" + std::to_string(asked_)},
              {"method", "workspace/configuration"},
              {"params", {{"items", json::array({{{"section", "orvane"}}})}}}});
    }

    void answered(const json &id, const json &result) {
        if (id != "orvane/configuration/" + std::to_string(asked_) || !result.is_array() ||
            result.empty())
            return;
        configure(result[0].is_object() ? result[0] : json::object());
        for (auto &[uri, d] : documents_)
            make_due(d);
    }

    // Whether the array at a path of keys in a message holds value.
    static bool lists(const json &message, std::initializer_list<const char *> keys,
                      const char *value) {
        auto list = capability(message, keys);
        return list && list->is_array() &&
               std::find(list->begin(), list->end(), value) != list->end();
    }

    // Whether the client offers positions in UTF-8, the text's own encoding, which costs no count
    // of UTF-16 units.
    static bool offers_utf8(const json &params) {
        return lists(params, {"capabilities", "general", "positionEncodings"}, "utf-8");
    }

    // Whether the client resolves a code action's edit when it is chosen.
    static bool resolves_edits(const json &params) {
        return lists(params,
                     {"capabilities", "textDocument", "codeAction", "resolveSupport", "properties"},
                     "edit");
    }

    orvane_options options_for(const std::string &uri, const document &d, bool isbn13) const {
        orvane_options options = ORVANE_OPTIONS_INIT;
        options.bibtex = d.language == "bibtex" || d.language == "biblatex" ||
                         (uri.size() >= 4 && uri.compare(uri.size() - 4, 4, ".bib") == 0);
        options.isbn13 = isbn13;
        return options;
    }

    // The document filtered for its changes, with every warning: made once for each text, table
    // and isbn13.
    const findings &filtered(const std::string &uri, const document &d, bool isbn13) const {
        auto &kept = d.filtered[isbn13 ? 1 : 0];
        auto &made_with = d.filtered_with[isbn13 ? 1 : 0];
        if (kept == nullptr || made_with != table_generation_) {
            auto found = std::make_shared<findings>();
            found->warnings_max = SIZE_MAX;
            read_into(*found, d.pieces(0, d.size()), options_for(uri, d, isbn13), table_.get(),
                      true);
            kept = std::move(found);
            made_with = table_generation_;
        }
        return *kept;
    }

    // ---- Diagnostics: a wrong check digit an error, a valid number that no range places
    // information, every other warning a warning; each at its number's range (an entry's at
    // its '@').
    // A document whose diagnostics memory cannot hold gets none, and a message says so; the
    // server goes on serving.
    void publish_due() {
        for (auto &[uri, d] : documents_) {
            if (!d.due)
                continue;
            d.due = false;
            try {
                publish(uri, d);
            } catch (const std::bad_alloc &) {
                notify("window/showMessage",
                       {{"type", 1},
                        {"message", "orvane: out of memory for the diagnostics of " + uri}});
            }
        }
    }

    // The document's warnings for its diagnostics, the first DIAGNOSTICS_MAX. A keystroke costs
    // what it touches: after a change the text is read again only from the last point before it
    // that a reading may start from (in BibTeX mode the '@' of an entry between entries, in the
    // default mode, which reads each line alone, the line's start) up to the first such point
    // after it where the reading goes on as before; the other warnings are kept, moved by the
    // change's length. The text is read whole the first time, with other choices, and where the
    // warnings were too many to keep.
    const findings &diagnosed(const std::string &uri, const document &d) const {
        orvane_options options = options_for(uri, d, isbn13_);
        std::size_t size = d.size();
        const findings *old = d.diagnosed.get();
        if (old != nullptr && d.diagnosed_with == table_generation_ &&
            d.diagnosed_isbn13 == options.isbn13 && d.diagnosed_bibtex == options.bibtex &&
            old->warnings_left_out == 0) {
            if (!d.changed)
                return *old;
            auto again = std::make_shared<findings>(read_again(d, *old, options));
            if (again->warnings_left_out == 0)
                return keep_diagnosed(d, std::move(again), options, table_generation_);
        }
        auto whole = std::make_shared<findings>();
        whole->warnings_max = DIAGNOSTICS_MAX;
        whole->restarts_wanted = options.bibtex;
        read_into(*whole, d.pieces(0, size), options, table_.get(), false);
        return keep_diagnosed(d, std::move(whole), options, table_generation_);
    }

    // The warnings and restart points of d after its changes, old's outside what changed and
    // those of a reading of what did. Warnings beyond DIAGNOSTICS_MAX are counted, not kept.
    findings read_again(const document &d, const findings &old,
                        const orvane_options &options) const {
        std::size_t size = d.size();
        std::uint64_t delta = size - d.diagnosed_size; // unsigned: wraps as a shorter text needs
        std::size_t first = d.changed_from;            // the first byte changed
        std::size_t after = size - d.unchanged_tail;   // the first byte unchanged after it
        findings fresh;
        fresh.warnings_max = DIAGNOSTICS_MAX;
        std::size_t to = size;
        if (options.bibtex) {
            auto point =
                std::upper_bound(old.restarts.begin(), old.restarts.end(), restart_point{first, 0});
            if (point != old.restarts.begin()) {
                fresh.from = (point - 1)->offset;
                fresh.from_line = (point - 1)->line;
            }
            fresh.restarts_wanted = true;
            fresh.earlier = &old.restarts;
            fresh.stop_after = after;
            fresh.delta = delta;
            for (auto w = old.warnings.rbegin(); w != old.warnings.rend(); ++w)
                if (w->kind == ORVANE_WARNING_BIBTEX) {
                    fresh.last_worded = w->offset + 1;
                    break;
                }
        } else {
            // The default mode's messages quote no line: the run starts at line 1 wherever.
            // From the start of the first changed line to the end of the line that holds the
            // first unchanged byte, which may have joined a changed one.
            fresh.from = first;
            while (fresh.from > 0 && d.at(fresh.from - 1) != '\n')
                --fresh.from;
            for (to = after; to < size && d.at(to) != '\n';)
                ++to;
            to = std::min(to + 1, size);
            fresh.stopped_at = to;
        }
        read_into(fresh, d.pieces(fresh.from, to), options, table_.get(), false);
        std::uint64_t stop = fresh.stopped_at == UINT64_MAX ? size : fresh.stopped_at;
        findings joined;
        joined.warnings_max = DIAGNOSTICS_MAX;
        joined.warnings_left_out = fresh.warnings_left_out;
        for (const found_warning &w : old.warnings)
            if (w.offset < fresh.from)
                joined.warnings.push_back(w);
        for (found_warning &w : fresh.warnings)
            joined.warnings.push_back(std::move(w));
        for (const found_warning &w : old.warnings)
            if (w.offset >= stop - delta) {
                joined.warnings.push_back(w);
                joined.warnings.back().offset += delta;
            }
        if (joined.warnings.size() > DIAGNOSTICS_MAX) {
            joined.warnings_left_out += joined.warnings.size() - DIAGNOSTICS_MAX;
            joined.warnings.erase(joined.warnings.begin() + DIAGNOSTICS_MAX, joined.warnings.end());
        }
        for (const restart_point &point : old.restarts)
            if (point.offset < fresh.from)
                joined.restarts.push_back(point);
        joined.restarts.insert(joined.restarts.end(), fresh.restarts.begin(), fresh.restarts.end());
        for (const restart_point &point : old.restarts)
            if (point.offset >= stop - delta)
                joined.restarts.push_back({point.offset + delta, point.line + fresh.line_delta});
        return joined;
    }

    // Keeps found as d's diagnosed warnings, read from the text as it stands.
    static const findings &keep_diagnosed(const document &d, std::shared_ptr<const findings> found,
                                          const orvane_options &options, std::uint64_t generation) {
        d.diagnosed = std::move(found);
        d.diagnosed_with = generation;
        d.diagnosed_isbn13 = options.isbn13;
        d.diagnosed_bibtex = options.bibtex;
        d.diagnosed_size = d.size();
        d.changed = false;
        return *d.diagnosed;
    }

    // The document's diagnostics as the text of a JSON array, at most DIAGNOSTICS_MAX; left_out
    // gets how many more there are. Each is written out as it is made, so that it costs its
    // bytes (about 200), not a tree of JSON values (about 4 KiB).
    std::string diagnostics_of(const std::string &uri, const document &d,
                               std::uint64_t &left_out) const {
        const findings &found = diagnosed(uri, d);
        left_out = found.warnings_left_out;
        std::string text = "[";
        for (const found_warning &w : found.warnings) {
            bool entry = w.kind == ORVANE_WARNING_BIBTEX;
            std::size_t end = entry ? w.offset + 1 : d.number_end(w.offset);
            int severity = w.kind == ORVANE_WARNING_UNPLACED      ? 3
                           : w.kind == ORVANE_WARNING_CHECK_DIGIT ? 1
                                                                  : 2;
            if (text.size() > 1)
                text += ',';
            text += "{\"range\":";
            text += d.range(w.offset, std::max<std::size_t>(end, w.offset + 1)).dump();
            text += ",\"severity\":" + std::to_string(severity) + ",\"code\":\"";
            text += code_of(w.kind);
            text += "\",\"source\":\"orvane\",\"message\":";
            text += json(w.message).dump(-1, ' ', false, json::error_handler_t::replace);
            text += '}';
        }
        text += ']';
        return text;
    }

    // Sends a message whose body is already JSON text.
    void send_text(const std::string &body) {
        send_bytes("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    void publish(const std::string &uri, document &d) {
        std::uint64_t left_out = 0;
        std::string diagnostics = diagnostics_of(uri, d, left_out);
        std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\","
                           "\"params\":{\"uri\":" +
                           json(uri).dump(-1, ' ', false, json::error_handler_t::replace);
        if (d.version.is_number_integer())
            body += ",\"version\":" + d.version.dump();
        body += ",\"diagnostics\":";
        diagnostics.insert(0, body);
        diagnostics += "}}";
        send_text(diagnostics);
        // Said once for a document, not at each keystroke, while it has more than are shown.
        if (left_out == 0) {
            d.told_left_out = false;
        } else if (!d.told_left_out) {
            d.told_left_out = true;
            notify("window/showMessage",
                   {{"type", 2},
                    {"message", "orvane: " + uri + " has " + std::to_string(left_out) +
                                    " warnings more than the " + std::to_string(DIAGNOSTICS_MAX) +
                                    " shown; orvane --check lists them all"}});
        }
    }

    // ---- Hover: the number at a position (its ISBN characters and hyphens), its parts named
    // (prefix, group with the area the table gives it, registrant, publication, check digit),
    // its other form, and whether the table places it; a wrong check digit said with the one
    // that would be right. Nothing where the position is on no number of 10 or 13 characters.
    json hover(const json &params) const {
        std::string uri;
        const document *d = find(params, uri);
        if (d == nullptr)
            return nullptr;
        std::size_t at = d->offset(params.at("position"));
        auto is_part = [&](std::size_t i) {
            char c = d->at(i);
            return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == 'X' || c == 'x' ||
                   c == '-';
        };
        std::size_t begin = at;
        while (begin > 0 && is_part(begin - 1))
            --begin;
        while (begin < d->size() && d->at(begin) == '-')
            ++begin;
        std::size_t end = d->number_end(begin);
        while (end > begin && d->at(end - 1) == '-')
            --end;
        if (begin >= end || at > end)
            return nullptr;
        std::string digits;
        for (std::size_t i = begin; i < end; ++i)
            if (d->at(i) != '-')
                digits += d->at(i);
        if (digits.size() != 10 && digits.size() != 13)
            return nullptr;
        std::string kind = digits.size() == 10 ? "ISBN-10" : "ISBN-13";
        std::string value = "**" + kind + " ";
        for (std::size_t i = begin; i < end; ++i)
            value += d->at(i);
        value += "**\n\n";
        orvane_options plain = ORVANE_OPTIONS_INIT;
        findings alone = filter_document(digits + "\n", plain, table_.get(), true, 4);
        bool wrong = std::any_of(alone.warnings.begin(), alone.warnings.end(), [](const auto &w) {
            return w.kind == ORVANE_WARNING_CHECK_DIGIT;
        });
        char check = check_digit_of(digits.substr(0, digits.size() - 1));
        bool prefix = std::any_of(alone.warnings.begin(), alone.warnings.end(),
                                  [](const auto &w) { return w.kind == ORVANE_WARNING_PREFIX; });
        char area[256] = "";
        if (wrong) {
            value +=
                std::string("The check digit is wrong: ") + check + " would make the number valid.";
        } else if (prefix) {
            value += "Not an ISBN: its prefix is neither 978 nor 979.";
        } else if (alone.changes.empty()) {
            value += "A valid number that no range of the table places; it is written as it came.";
        } else {
            if (orvane_isbn_area(table_.get(), digits.data(), digits.size(), area, sizeof area) !=
                ORVANE_OK)
                area[0] = '\0';
            std::vector<std::string> parts;
            const std::string &form = alone.changes[0].new_text;
            for (std::size_t from = 0;;) {
                std::size_t hyphen = form.find('-', from);
                parts.push_back(form.substr(from, hyphen - from));
                if (hyphen == std::string::npos)
                    break;
                from = hyphen + 1;
            }
            static const char *const NAMES[] = {"prefix", "group", "registrant", "publication",
                                                "check digit"};
            const char *const *names = digits.size() == 13 ? NAMES : NAMES + 1;
            for (std::size_t i = 0; i < parts.size() && i < (digits.size() == 13 ? 5u : 4u); ++i) {
                value += std::string(i == 0 ? "" : ", ") + names[i] + " " + parts[i];
                if (names[i] == NAMES[1] && area[0] != '\0')
                    value += std::string(" (") + area + ")";
            }
            value += ".";
            // The other form: the ISBN-13 of an ISBN-10; the ISBN-10 of a 978 ISBN-13.
            std::string other;
            if (digits.size() == 10) {
                orvane_options longer = ORVANE_OPTIONS_INIT;
                longer.isbn13 = true;
                findings as13 = filter_document(digits + "\n", longer, table_.get(), true, 0);
                if (!as13.changes.empty())
                    other = "ISBN-13 " + as13.changes[0].new_text;
            } else if (digits.compare(0, 3, "978") == 0) {
                std::string ten = digits.substr(3, 9);
                ten += check_digit_of(ten);
                findings as10 = filter_document(ten + "\n", plain, table_.get(), true, 0);
                other = "ISBN-10 " + (as10.changes.empty() ? ten : as10.changes[0].new_text);
            }
            if (!other.empty())
                value += "\n\nAs " + other + ".";
        }
        return {{"contents", {{"kind", "markdown"}, {"value", value}}},
                {"range", d->range(begin, end)}};
    }

    // A client's pull of a document's diagnostics: all of them, at most DIAGNOSTICS_MAX.
    void send_pulled_diagnostics(const json &id, const json &params) {
        std::string uri;
        const document *d = find(params, uri);
        if (d == nullptr)
            throw std::invalid_argument("no open document " + uri);
        std::uint64_t left_out = 0;
        std::string items = diagnostics_of(uri, *d, left_out);
        send_text("{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() +
                  ",\"result\":{\"kind\":\"full\",\"items\":" + items + "}}");
    }

    const document *find(const json &params, std::string &uri) const {
        uri = params.at("textDocument").at("uri").get<std::string>();
        auto found = documents_.find(uri);
        return found == documents_.end() ? nullptr : &found->second;
    }

    static json edit_of(const document &d, const found_change &change) {
        return {{"range", d.range(change.offset, change.offset + change.old_text.size())},
                {"newText", change.new_text}};
    }

    // The filter's result as the smallest edits: one for each number it rewrites; for a range,
    // those of the numbers that lie in it.
    json format(const json &params, bool ranged) const {
        std::string uri;
        const document *d = find(params, uri);
        json edits = json::array();
        if (d == nullptr)
            throw std::invalid_argument("the document is not open: " + uri);
        std::size_t begin = ranged ? d->offset(params.at("range").at("start")) : 0;
        std::size_t end = ranged ? d->offset(params.at("range").at("end")) : d->size();
        for (const found_change &change : filtered(uri, *d, isbn13_).changes)
            if (change.offset >= begin && change.offset + change.old_text.size() <= end)
                edits.push_back(edit_of(*d, change));
        return edits;
    }

    json workspace_edit(const std::string &uri, const json &edits) const {
        return {{"changes", {{uri, edits}}}};
    }

    // At a wrong check digit, the quick fix "Correct the check digit to N"; at a number that would
    // be rewritten, the refactors "Hyphenate this ISBN", and "Write as ISBN-13" where that writes
    // it otherwise; anywhere in a file with such numbers, "Hyphenate every ISBN in this file". Only
    // the kinds the client asks for, where it names them.
    json code_actions(const json &params) const {
        const json &range = params.at("range");
        range.at("start").at("line").get<std::size_t>();
        range.at("end").at("line").get<std::size_t>();
        std::string uri;
        const document *d = find(params, uri);
        json actions = json::array();
        if (d == nullptr)
            return actions;
        std::size_t begin = d->offset(params.at("range").at("start"));
        std::size_t end = d->offset(params.at("range").at("end"));
        // The changes that touch the range, found by their offsets, which come in order: a
        // number is never longer than the filter's longest token.
        auto touching = [&](const findings &found, auto &&each) {
            std::size_t from = begin > TOKEN_LONGEST ? begin - TOKEN_LONGEST : 0;
            auto at = std::lower_bound(
                found.changes.begin(), found.changes.end(), from,
                [](const found_change &c, std::size_t offset) { return c.offset < offset; });
            for (; at != found.changes.end() && at->offset <= end; ++at)
                if (begin <= at->offset + at->old_text.size())
                    each(*at);
        };
        const findings &found = filtered(uri, *d, isbn13_);
        // A wrong check digit's fix: the one digit that makes the number valid, where it is the
        // last character of a number of 10 or 13 digits.
        for (const found_warning &w : found.warnings) {
            std::size_t number_end = d->number_end(w.offset);
            if (w.kind != ORVANE_WARNING_CHECK_DIGIT || w.offset > end || number_end < begin)
                continue;
            std::string digits;
            for (std::size_t at = w.offset; at < number_end; ++at)
                if (d->at(at) != '-')
                    digits += d->at(at);
            if (digits.size() != 10 && digits.size() != 13)
                continue;
            char check = check_digit_of(digits.substr(0, digits.size() - 1));
            json diagnostic = {{"range", d->range(w.offset, number_end)},
                               {"severity", 1},
                               {"code", code_of(w.kind)},
                               {"source", "orvane"},
                               {"message", w.message}};
            json edit = {{"range", d->range(number_end - 1, number_end)},
                         {"newText", std::string(1, check)}};
            actions.push_back({{"title", std::string("Correct the check digit to ") + check},
                               {"kind", "quickfix"},
                               {"diagnostics", json::array({diagnostic})},
                               {"isPreferred", true},
                               {"edit", workspace_edit(uri, json::array({edit}))}});
        }
        std::vector<const found_change *> hyphenated;
        touching(found, [&](const found_change &change) {
            hyphenated.push_back(&change);
            actions.push_back({{"title", "Hyphenate this ISBN"},
                               {"kind", "refactor.rewrite"},
                               {"edit", workspace_edit(uri, json::array({edit_of(*d, change)}))}});
        });
        if (!isbn13_)
            touching(filtered(uri, *d, true), [&](const found_change &change) {
                if (std::none_of(hyphenated.begin(), hyphenated.end(), [&](const auto *c) {
                        return c->offset == change.offset && c->new_text == change.new_text;
                    }))
                    actions.push_back(
                        {{"title", "Write as ISBN-13"},
                         {"kind", "refactor.rewrite"},
                         {"edit", workspace_edit(uri, json::array({edit_of(*d, change)}))}});
            });
        if (!found.changes.empty()) {
            json every = {{"title", "Hyphenate every ISBN in this file"},
                          {"kind", "source.fixAll"}};
            // A client that resolves edits gets this one's only when it is chosen.
            if (resolves_edits_)
                every["data"] = {{"uri", uri}};
            else
                every["edit"] = every_edit(uri, *d);
            actions.push_back(every);
        }
        // The kinds the client asked for, where it named them ("refactor" takes
        // "refactor.rewrite").
        const json &context = params.value("context", json::object());
        if (context.is_object() && context.contains("only") && context["only"].is_array()) {
            json wanted = json::array();
            for (json &action : actions) {
                std::string kind = action["kind"];
                for (const json &only : context["only"])
                    if (only.is_string() && (kind == only.get<std::string>() ||
                                             kind.rfind(only.get<std::string>() + ".", 0) == 0)) {
                        wanted.push_back(std::move(action));
                        break;
                    }
            }
            return wanted;
        }
        return actions;
    }

    json every_edit(const std::string &uri, const document &d) const {
        json edits = json::array();
        for (const found_change &change : filtered(uri, d, isbn13_).changes)
            edits.push_back(edit_of(d, change));
        return workspace_edit(uri, edits);
    }

    // The edit of "Hyphenate every ISBN in this file", as the document stands when it is chosen.
    json resolve_action(json action) const {
        std::string uri = action.at("data").at("uri").get<std::string>();
        auto found = documents_.find(uri);
        if (found == documents_.end())
            throw std::invalid_argument("no open document " + uri);
        action["edit"] = every_edit(uri, found->second);
        return action;
    }

    int in_;
    int out_;
    std::string buffer_;
    bool resynchronising_ = false; // the bytes up to the next header are passed over
    std::chrono::steady_clock::time_point publish_at_{}; // the end of the debounce
    std::map<std::string, document> documents_;
    // An export's table, or none: the built-in ranges.
    std::unique_ptr<orvane_table, decltype(&orvane_table_free)> table_{nullptr, orvane_table_free};
    bool isbn13_ = false;
    std::uint64_t table_generation_ = 1; // grows with each change of the table
    bool resolves_edits_ = false;        // the client resolves a code action's edit when chosen
    bool pulls_configuration_ = false;   // the client answers workspace/configuration
    bool watches_files_ = false;         // the client watches files for the server
    std::vector<std::string> roots_;     // the workspace's folders, as paths
    std::uint64_t asked_ = 0;            // the last request of the settings sent to the client
    bool utf8_ = false;                  // positions in UTF-8, which the client offered
    bool variable_read_ = false; // ISBN_RANGE_MESSAGE is read once, where no setting names ranges
    bool initialized_ = false;
    bool shut_down_ = false;
    bool exit_ = false;
};

} // namespace

int serve_language_server(int in, int out) {
    server s(in, out);
    return s.run();
}
