// The embedding API as embedders use it: each way of driving runs and tables gives exactly what
// separate runs of the command line give for the same texts, warnings and changes as data.

#include "files.h"
#include "orvane.h"
#include "range_message.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct taken {
    std::string output;
    std::string errors; // the warnings' lines, as standard error would get them
    std::vector<std::tuple<std::int64_t, std::uint64_t, std::string, bool>> warnings;
    std::vector<std::tuple<std::int64_t, std::uint64_t, std::uint64_t, std::string, std::string>>
        changes;
    std::vector<std::pair<std::uint64_t, std::int64_t>> restarts;
};

// The hooks that gather what a run hands over into a taken.
orvane_hooks taking(taken &t) {
    orvane_hooks hooks = ORVANE_HOOKS_INIT;
    hooks.context = &t;
    hooks.output = [](void *c, const char *bytes, std::size_t count) {
        static_cast<taken *>(c)->output.append(bytes, count);
        return true;
    };
    hooks.warning = [](void *c, const orvane_warning *w) {
        auto &into = *static_cast<taken *>(c);
        into.errors.append(w->text, w->text_length);
        into.warnings.emplace_back(w->line, w->offset, std::string(w->message, w->message_length),
                                   w->counted);
        return true;
    };
    hooks.change = [](void *c, const orvane_change *change) {
        static_cast<taken *>(c)->changes.emplace_back(
            change->line, change->offset, change->output_offset,
            std::string(change->old_text, change->old_length),
            std::string(change->new_text, change->new_length));
        return true;
    };
    hooks.restart = [](void *c, std::uint64_t offset, std::int64_t line) {
        static_cast<taken *>(c)->restarts.emplace_back(offset, line);
        return true;
    };
    return hooks;
}

// The options of a mode.
orvane_options mode(bool bibtex, bool isbn13 = false) {
    orvane_options options = ORVANE_OPTIONS_INIT;
    options.bibtex = bibtex;
    options.isbn13 = isbn13;
    return options;
}

// One run of text, fed in parts of part bytes (0: whole).
taken filter(const std::string &text, orvane_options options = mode(false), const char *name = "-",
             const orvane_table *table = nullptr, std::size_t part = 0) {
    taken t;
    orvane_hooks hooks = taking(t);
    orvane_run *run = orvane_run_create(&options, table, name, &hooks);
    EXPECT_NE(run, nullptr);
    for (std::size_t at = 0; at < text.size(); at += part == 0 ? text.size() : part)
        EXPECT_EQ(orvane_run_feed(run, text.data() + at,
                                  std::min(text.size() - at, part == 0 ? text.size() : part)),
                  ORVANE_OK);
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    orvane_run_free(run);
    return t;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the command line writes for text on standard input: standard output and error.
struct cli_result {
    std::string out;
    std::string err;
};

cli_result cli(const std::string &arguments, const std::string &text) {
    // Names of this process's own: ctest runs the tests in processes side by side.
    std::string stem = testing::TempDir() + "/api-" + std::to_string(getpid());
    std::string in = stem + "-in", out = stem + "-out", err = stem + "-err";
    std::ofstream(in, std::ios::binary) << text;
    std::string command =
        std::string(ORVANE_BINARY) + " " + arguments + " < " + in + " > " + out + " 2> " + err;
    EXPECT_NE(std::system(command.c_str()), -1);
    cli_result result{read_file(out), read_file(err)};
    for (const std::string &path : {in, out, err})
        std::remove(path.c_str());
    return result;
}

const std::string SMALL_EXPORT = ORVANE_SOURCE_DIR "/tests/fixtures/ranges/RangeMessage-small.xml";
const std::string TEXT = "x 0201633612\n\n0201633613 and 9780201896831\nlast 400-0201633614 "
                         "9789969500127\n";
const std::string BIB = "@book{k, doi = {10.1/9781107358331},\n isbn = {0201633612}}\n"
                        "@book{l, isbn = {0201633613}, isbn = {9789969500127}\n";

// A table of the small export, which places 978-9969 that the built-in ranges do not.
orvane_table *small_table() {
    std::string bytes = read_file(SMALL_EXPORT);
    orvane_table *table = nullptr;
    char fault[512];
    EXPECT_EQ(
        orvane_table_load(bytes.data(), bytes.size(), "small.xml", &table, fault, sizeof fault),
        ORVANE_OK)
        << fault;
    return table;
}

TEST(API, GivesOutputWarningsAndChangesWithLinesAndOffsets) {
    taken t = filter(TEXT);
    cli_result want = cli("", TEXT);
    EXPECT_EQ(t.output, want.out);
    EXPECT_EQ(t.errors, want.err);
    ASSERT_EQ(t.warnings.size(), 2u);
    EXPECT_EQ(t.warnings[0],
              std::make_tuple(std::int64_t{3}, std::uint64_t{14},
                              std::string("invalid ISBN-10 value [0201633613]"), true));
    ASSERT_EQ(t.changes.size(), 2u);
    // Offsets in the input and of the new text in the output, which the first change grew by 3.
    EXPECT_EQ(t.changes[0],
              std::make_tuple(std::int64_t{1}, std::uint64_t{2}, std::uint64_t{2},
                              std::string("0201633612"), std::string("0-201-63361-2")));
    EXPECT_EQ(t.changes[1],
              std::make_tuple(std::int64_t{3}, std::uint64_t{29}, std::uint64_t{32},
                              std::string("9780201896831"), std::string("978-0-201-89683-1")));
    EXPECT_EQ(t.output.substr(32, 17), "978-0-201-89683-1");
    // Every change's new text stands at its output offset, however many changes came before.
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += i % 3 == 0 ? "0201633612 9780201896831 x\n" : "z 0-201-63361-2\n";
    taken m = filter(many, mode(false), "-", nullptr, 100);
    ASSERT_EQ(m.changes.size(), 200u);
    for (const auto &[line, offset, output_offset, old_text, new_text] : m.changes) {
        ASSERT_EQ(many.compare(offset, old_text.size(), old_text), 0) << line;
        ASSERT_EQ(m.output.compare(output_offset, new_text.size(), new_text), 0) << line;
    }
    // Names are escaped as in every message; a notice about the table does not count.
    taken bib = filter(BIB, mode(true), "refs\n.bib");
    const std::string warned = ":3:invalid ISBN-10 value [0201633613].\n"
                               "NAME:3:valid ISBN [9789969500127] is in no range of the table; "
                               "--ranges with a current export may place it.\n"
                               "NAME:3:BibTeX entry not closed at the end of the input.\n";
    auto named = [&](const std::string &name) {
        std::string lines = name + warned;
        for (std::size_t at; (at = lines.find("NAME")) != std::string::npos;)
            lines.replace(at, 4, name);
        return lines;
    };
    EXPECT_EQ(bib.errors, named("refs\\n.bib"));
    EXPECT_EQ(cli("--bibtex", BIB).err, named("-"));
    ASSERT_EQ(bib.warnings.size(), 3u);
    EXPECT_FALSE(std::get<3>(bib.warnings[1]));
    EXPECT_EQ(std::get<1>(bib.warnings[2]), std::uint64_t{59}); // the entry's '@'
}

// Each row is one way that embedders drive runs; every run gives what the command line gives.
TEST(API, EveryWayOfDrivingRunsGivesTheCommandLinesAnswer) {
    cli_result text = cli("", TEXT);
    cli_result bib13 = cli("--bibtex --isbn13", BIB);
    cli_result small = cli("--ranges=" + SMALL_EXPORT, TEXT);

    // Two runs interleaved a block at a time, each with its own options.
    {
        taken a, b;
        orvane_hooks ha = taking(a), hb = taking(b);
        orvane_options bibtex13 = mode(true, true);
        orvane_run *first = orvane_run_create(nullptr, nullptr, "-", &ha);
        orvane_run *second = orvane_run_create(&bibtex13, nullptr, "-", &hb);
        for (std::size_t at = 0; at < std::max(TEXT.size(), BIB.size()); at += 7) {
            if (at < TEXT.size())
                orvane_run_feed(first, TEXT.data() + at,
                                std::min<std::size_t>(7, TEXT.size() - at));
            if (at < BIB.size())
                orvane_run_feed(second, BIB.data() + at, std::min<std::size_t>(7, BIB.size() - at));
        }
        EXPECT_EQ(orvane_run_finish(second), ORVANE_OK);
        EXPECT_EQ(orvane_run_finish(first), ORVANE_OK);
        orvane_run_free(first);
        orvane_run_free(second);
        EXPECT_EQ(a.output, text.out);
        EXPECT_EQ(a.errors, text.err);
        EXPECT_EQ(b.output, bib13.out);
        EXPECT_EQ(b.errors, bib13.err);
    }

    // A run made, fed and finished inside another run's hooks.
    {
        struct nest {
            taken outer, inner;
        } n;
        orvane_hooks hooks = taking(n.outer);
        hooks.context = &n;
        hooks.change = [](void *c, const orvane_change *) {
            auto &nested = *static_cast<nest *>(c);
            nested.inner = filter(BIB, mode(true, true));
            return true;
        };
        orvane_run *run = orvane_run_create(nullptr, nullptr, "-", &hooks);
        orvane_run_feed(run, TEXT.data(), TEXT.size());
        EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
        orvane_run_free(run);
        EXPECT_EQ(n.outer.output, text.out);
        EXPECT_EQ(n.outer.errors, text.err);
        EXPECT_EQ(n.inner.output, bib13.out);
        EXPECT_EQ(n.inner.errors, bib13.err);
    }

    // Runs on two threads at once, with different options and tables, many times over.
    {
        orvane_table *table = small_table();
        std::atomic<int> wrong{0};
        std::thread one([&] {
            for (int i = 0; i < 200; ++i) {
                taken t = filter(TEXT, mode(false), "-", table);
                wrong += t.output != small.out || t.errors != small.err;
            }
        });
        std::thread two([&] {
            for (int i = 0; i < 200; ++i) {
                taken t = filter(BIB, mode(true, true), "-", nullptr, 5);
                wrong += t.output != bib13.out || t.errors != bib13.err;
            }
        });
        one.join();
        two.join();
        EXPECT_EQ(wrong, 0);
        orvane_table_free(table);
    }

    // A hook that cancels, and one that throws, each followed by an unrelated run.
    for (bool throws : {false, true}) {
        taken t;
        orvane_hooks hooks = taking(t);
        hooks.output = throws ? [](void *, const char *, std::size_t) -> bool {
            throw std::runtime_error("the embedder gives up");
        }
        : [](void *, const char *, std::size_t) { return false; };
        std::string big;
        while (big.size() < std::size_t{600} << 10)
            big += "a line with 0201633613 and 0201633612 in it\n";
        orvane_run *run = orvane_run_create(nullptr, nullptr, "-", &hooks);
        orvane_status ended = throws ? ORVANE_HOOK_FAILED : ORVANE_CANCELLED;
        EXPECT_EQ(orvane_run_feed(run, big.data(), big.size()), ended);
        EXPECT_EQ(orvane_run_feed(run, "x\n", 2), ended);
        EXPECT_EQ(orvane_run_finish(run), ended);
        orvane_run_free(run);
        taken next = filter(TEXT);
        EXPECT_EQ(next.output, text.out) << throws;
        EXPECT_EQ(next.errors, text.err) << throws;
    }

    // A warning hook that cancels: nothing more is handed over, not even what was written
    // before the warning and not yet handed over.
    {
        taken t;
        orvane_hooks hooks = taking(t);
        hooks.warning = [](void *, const orvane_warning *) { return false; };
        std::string big;
        while (big.size() < std::size_t{600} << 10)
            big += "0201633613 and 0201633612\n";
        orvane_run *run = orvane_run_create(nullptr, nullptr, "-", &hooks);
        EXPECT_EQ(orvane_run_feed(run, big.data(), big.size()), ORVANE_CANCELLED);
        EXPECT_EQ(orvane_run_finish(run), ORVANE_CANCELLED);
        orvane_run_free(run);
        EXPECT_EQ(t.output, "");
        EXPECT_EQ(filter(TEXT).output, text.out);
    }

    // A refused export leaves the table in use as it was; a run on it is the export's.
    {
        orvane_table *table = small_table();
        orvane_table *refused = nullptr;
        char fault[256];
        std::string broken = "This is a list of ranges.\n";
        EXPECT_EQ(orvane_table_load(broken.data(), broken.size(), "bad\x1b.xml", &refused, fault,
                                    sizeof fault),
                  ORVANE_BAD_EXPORT);
        EXPECT_EQ(refused, nullptr);
        EXPECT_STREQ(fault, "bad\\033.xml: line 1, column 0: not well-formed XML (syntax error)");
        taken t = filter(TEXT, mode(false), "-", table);
        EXPECT_EQ(t.output, small.out);
        EXPECT_EQ(filter(TEXT).output, text.out); // the built-in table is untouched
        orvane_table_free(table);
    }

    // --check after a run with warnings: its status is its files' alone.
    {
        taken warned = filter("0201633613\n");
        ASSERT_EQ(warned.warnings.size(), 1u);
        std::string clean = testing::TempDir() + "/api-clean-" + std::to_string(getpid());
        std::ofstream(clean) << "nothing to change, 0-201-63361-2\n";
        char *names[] = {clean.data()};
        EXPECT_EQ(check_files(names, 1, filter_options{}, nullptr), 0);
    }
}

// Tables through their life: loaded, a load refused, another loaded, the first freed while the
// second is in use; each run gives the command line's answer for its table.
TEST(API, TablesLoadedRefusedAndFreedInTurn) {
    const std::string REAL = ORVANE_SOURCE_DIR "/tests/fixtures/ranges/RangeMessage-2024-01-08.xml";
    const std::string probe = "9789969500127 9786010000009 9791032305690 0201633612\n";
    orvane_table *small = small_table();
    orvane_table *refused = nullptr;
    char fault[256];
    std::string broken = read_file(REAL).substr(0, 5000);
    EXPECT_EQ(
        orvane_table_load(broken.data(), broken.size(), "cut.xml", &refused, fault, sizeof fault),
        ORVANE_BAD_EXPORT);
    std::string bytes = read_file(REAL);
    orvane_table *real = nullptr;
    ASSERT_EQ(orvane_table_load(bytes.data(), bytes.size(), "real.xml", &real, fault, sizeof fault),
              ORVANE_OK);
    EXPECT_EQ(filter(probe, mode(false), "-", small).output,
              cli("--ranges=" + SMALL_EXPORT, probe).out);
    orvane_table_free(small);
    EXPECT_EQ(filter(probe, mode(false), "-", real).output, cli("--ranges=" + REAL, probe).out);
    EXPECT_EQ(filter(probe).output, cli("", probe).out);
    orvane_table_free(real);
    EXPECT_EQ(filter(probe, mode(true, true)).output, cli("--bibtex --isbn13", probe).out);
}

// Names and warnings of any length come whole, as standard error would get them.
TEST(API, LongNamesAndWarningsComeWhole) {
    std::string name(1500, 'n');
    name.replace(700, 1, "\t");
    taken t = filter("0201633613\n@book{k, isbn = {0201633612}", mode(true), name.c_str());
    std::string shown = name.substr(0, 700) + "\\t" + name.substr(701);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_EQ(t.errors, shown + ":2:BibTeX entry not closed at the end of the input.\n");
    taken plain = filter("0201633613\n", mode(false), name.c_str());
    EXPECT_EQ(plain.errors, shown + ":1:invalid ISBN-10 value [0201633613].\n");
    EXPECT_EQ(std::get<2>(plain.warnings[0]), "invalid ISBN-10 value [0201633613]");
}

TEST(API, ATextGivenAByteOrALineAtATimeGivesTheSameAnswer) {
    const std::string text =
        "@book{a,\n  isbn = {0201633612},\n  note = {0201633613},\n"
        "  isbn = \"978020189683\n1 and 0201633613\"}\n@misc{b, isbn = {0201633612}\n"
        "http://x/0201633612 0201633612\r\nlast 9780201896831";
    for (bool bibtex : {false, true}) {
        taken whole = filter(text, mode(bibtex));
        for (std::size_t part : {1, 2, 13}) {
            taken t = filter(text, mode(bibtex), "-", nullptr, part);
            EXPECT_EQ(t.output, whole.output) << bibtex << part;
            EXPECT_EQ(t.errors, whole.errors) << bibtex << part;
            EXPECT_EQ(t.changes, whole.changes) << bibtex << part;
        }
    }
}

// What a part's whole lines make is handed over when the part is fed, not held until the end:
// an embedder shows its output as it comes.
TEST(API, EachPartsOutputIsHandedOverAtOnce) {
    taken t;
    orvane_hooks hooks = taking(t);
    orvane_run *run = orvane_run_create(nullptr, nullptr, "-", &hooks);
    EXPECT_EQ(orvane_run_feed(run, "a 0201633612\nb 02016", 20), ORVANE_OK);
    EXPECT_EQ(t.output, "a 0-201-63361-2\n");
    EXPECT_EQ(orvane_run_feed(run, "33612\n", 6), ORVANE_OK);
    EXPECT_EQ(t.output, "a 0-201-63361-2\nb 0-201-63361-2\n");
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    orvane_run_free(run);
}

// A hook's false, or its exception, ends the run at once, whichever hook gives it and wherever it
// falls: at its first call, or in the middle of one long write of many pieces. Neither that hook
// nor any other is called again, nothing is handed over twice (what came is the start of the
// whole run's output and warnings), and every later step says how the run ended.
TEST(API, AHooksRefusalEndsTheRunAtOnce) {
    struct calls {
        int refusing; // 0 output, 1 warning, 2 change; -1 none
        std::size_t refuse_at;
        bool throws = false;
        std::size_t seen[3] = {0, 0, 0};
        std::size_t made = 0;
        std::size_t refused_after = 0; // how many calls were made up to the refusal
        std::string output;
        std::string errors;
        bool take(int kind) {
            ++made;
            if (++seen[kind] == refuse_at && kind == refusing) {
                refused_after = made;
                if (throws)
                    throw std::runtime_error("refused");
                return false;
            }
            return true;
        }
    };
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line 0201633612 and 0201633613 " + std::to_string(i) + "\n";
    // Two feeds of the text and the finish.
    auto run_with = [&text](calls &c) {
        orvane_hooks hooks = ORVANE_HOOKS_INIT;
        hooks.context = &c;
        hooks.output = [](void *context, const char *bytes, std::size_t count) {
            auto &made = *static_cast<calls *>(context);
            if (!made.take(0))
                return false;
            made.output.append(bytes, count);
            return true;
        };
        hooks.warning = [](void *context, const orvane_warning *w) {
            auto &made = *static_cast<calls *>(context);
            if (!made.take(1))
                return false;
            made.errors.append(w->text, w->text_length);
            return true;
        };
        hooks.change = [](void *context, const orvane_change *) {
            return static_cast<calls *>(context)->take(2);
        };
        orvane_run *run = orvane_run_create(nullptr, nullptr, "-", &hooks);
        std::vector<orvane_status> statuses{orvane_run_feed(run, text.data(), text.size()),
                                            orvane_run_feed(run, text.data(), text.size()),
                                            orvane_run_finish(run)};
        orvane_run_free(run);
        return statuses;
    };
    // How often each hook is called in a whole run (the output in a few large pieces, the
    // warnings and changes 40,000 times each), so that a refusal falls at the first, the
    // second, the middle and the last call of each.
    calls whole{-1, 0, false, {}, 0, 0, "", ""};
    EXPECT_EQ(run_with(whole), std::vector<orvane_status>(3, ORVANE_OK));
    for (bool throws : {false, true})
        for (int kind : {0, 1, 2}) {
            std::size_t total = whole.seen[kind];
            ASSERT_GE(total, 4U) << kind;
            for (std::size_t at : {std::size_t{1}, std::size_t{2}, total / 2, total}) {
                calls c{kind, at, throws, {}, 0, 0, "", ""};
                std::vector<orvane_status> statuses = run_with(c);
                // OK up to the step in which the refusal falls, ended from there on.
                orvane_status ended = throws ? ORVANE_HOOK_FAILED : ORVANE_CANCELLED;
                auto first = std::find(statuses.begin(), statuses.end(), ended);
                EXPECT_TRUE(
                    first != statuses.end() &&
                    std::all_of(statuses.begin(), first,
                                [](orvane_status s) { return s == ORVANE_OK; }) &&
                    std::all_of(first, statuses.end(), [&](orvane_status s) { return s == ended; }))
                    << throws << " " << kind << " " << at;
                EXPECT_EQ(c.seen[kind], at) << throws << " " << kind << " " << at;
                EXPECT_EQ(c.made, c.refused_after)
                    << "hooks called after a refusal: " << throws << " " << kind << " " << at;
                EXPECT_EQ(whole.output.compare(0, c.output.size(), c.output), 0)
                    << "output handed over twice: " << throws << " " << kind << " " << at;
                EXPECT_EQ(whole.errors.compare(0, c.errors.size(), c.errors), 0)
                    << "a warning handed over twice: " << throws << " " << kind << " " << at;
            }
        }
}

// A text read again from any point a run reports (BibTeX mode), or any line start (the default
// mode, which reports none), by a run resumed there gives the rest of the whole run's output,
// warnings (their lines and messages too) and changes; a restart hook's refusal ends the run at
// that point.
TEST(API, ATextReadAgainFromARestartPointReadsTheRestAlike) {
    const std::vector<std::string> texts = {
        "@book{a, isbn = {0201633613}}\n@book{b, isbn = {0201633612}}\n",
        "@comment{x} @book{c, isbn={0201633613}} tail @book{c2, isbn={0201633612}}",
        "@book{d, note = {see\n@book{e, isbn = {0201633613}}}, isbn = {0201633613}}\n@misc{f}",
        "@book{g, isbn = 0201633613 oops}\n@book{h, isbn = {0201633613}}\n@book{h2, isbn = 1}\n",
        "x\n@book(i, isbn = \"0201633613\")\r\n@string{s = {0201633613}}@preamble{\"y\"}"
        "@book{j, ISBN = {0-201-63361-3}}\r@book{k, isbn = {0201633613}\n@book{l,",
        "see http://x @book{m, isbn = {0201633613}} @book{n, isbn = {0201633612}}\n"
        "@book{o, isbn = {0201633613}} http://y\n",
    };
    // The text from a point of a longer one, read by a run resumed there.
    auto from_point = [](const std::string &rest, bool bibtex, std::uint64_t offset,
                         std::int64_t line) {
        taken t;
        orvane_hooks hooks = taking(t);
        orvane_options options = mode(bibtex);
        orvane_run *run = orvane_run_create(&options, nullptr, "-", &hooks);
        EXPECT_EQ(orvane_run_resume(run, offset, line), ORVANE_OK);
        EXPECT_EQ(orvane_run_feed(run, rest.data(), rest.size()), ORVANE_OK);
        EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
        orvane_run_free(run);
        return t;
    };
    for (const std::string &text : texts) {
        taken whole = filter(text, mode(true));
        ASSERT_FALSE(whole.restarts.empty()) << text;
        // Fed a byte at a time, a line to a block: the same points and warnings.
        taken bytewise = filter(text, mode(true), "-", nullptr, 1);
        EXPECT_EQ(bytewise.restarts, whole.restarts) << text;
        EXPECT_EQ(bytewise.warnings, whole.warnings) << text;
        std::vector<std::pair<std::uint64_t, std::int64_t>> points;
        std::int64_t lines = 1;
        for (std::size_t at = 0; at < text.size(); ++at)
            if (text[at] == '\n')
                points.emplace_back(at + 1, ++lines); // line starts, for the default mode
        for (bool bibtex : {true, false}) {
            taken reference = bibtex ? whole : filter(text, mode(false));
            EXPECT_TRUE(bibtex || reference.restarts.empty()) << text;
            for (auto [point, line] : bibtex ? whole.restarts : points) {
                taken before = filter(text.substr(0, point), mode(bibtex));
                taken after = from_point(text.substr(point), bibtex, point, line);
                before.warnings.insert(before.warnings.end(), after.warnings.begin(),
                                       after.warnings.end());
                for (auto &[at_line, offset, output_offset, old_text, new_text] : after.changes)
                    before.changes.emplace_back(at_line, offset,
                                                output_offset + before.output.size() - point,
                                                old_text, new_text);
                before.restarts.insert(before.restarts.end(), after.restarts.begin(),
                                       after.restarts.end());
                before.errors += after.errors;
                EXPECT_EQ(before.output + after.output, reference.output) << point << " " << text;
                EXPECT_EQ(before.warnings, reference.warnings) << point << " " << text;
                EXPECT_EQ(before.errors, reference.errors) << point << " " << text;
                EXPECT_EQ(before.changes, reference.changes) << point << " " << text;
                EXPECT_EQ(before.restarts, reference.restarts) << point << " " << text;
            }
        }
    }
    // The '@' inside a value is no point; the one after a broken entry is; each with its line.
    using points = std::vector<std::pair<std::uint64_t, std::int64_t>>;
    EXPECT_EQ(filter(texts[2], mode(true)).restarts, (points{{0, 1}, {74, 3}}));
    EXPECT_EQ(filter(texts[4], mode(true)).restarts, (points{{2, 2}, {33, 3}}));
    EXPECT_EQ(filter(texts[3], mode(true)).restarts, (points{{0, 1}, {33, 2}, {63, 3}}));
    // A refusal at a point: cancelled there, and no warning of the rest handed over.
    struct refusing : taken {
        std::size_t left = 2;
    } r;
    orvane_hooks hooks = taking(r);
    hooks.restart = [](void *c, std::uint64_t, std::int64_t) {
        return --static_cast<refusing *>(static_cast<taken *>(c))->left != 0;
    };
    orvane_options options = mode(true);
    orvane_run *run = orvane_run_create(&options, nullptr, "-", &hooks);
    EXPECT_EQ(orvane_run_feed(run, texts[0].data(), texts[0].size()), ORVANE_CANCELLED);
    EXPECT_EQ(orvane_run_finish(run), ORVANE_CANCELLED);
    orvane_run_free(run);
    EXPECT_EQ(r.warnings.size(), 1U);
    // Resumed only before the first bytes, at line 1 or later.
    run = orvane_run_create(nullptr, nullptr, "-", nullptr);
    EXPECT_EQ(orvane_run_resume(run, 5, 0), ORVANE_MISUSE);
    EXPECT_EQ(orvane_run_feed(run, "x", 1), ORVANE_OK);
    EXPECT_EQ(orvane_run_resume(run, 5, 2), ORVANE_MISUSE);
    orvane_run_free(run);
    EXPECT_EQ(orvane_run_resume(nullptr, 0, 1), ORVANE_MISUSE);
}

TEST(API, MisuseAndStatusesAreWorded) {
    EXPECT_EQ(orvane_run_feed(nullptr, "x", 1), ORVANE_MISUSE);
    EXPECT_EQ(orvane_run_fed(nullptr, 0), ORVANE_MISUSE);
    EXPECT_EQ(orvane_run_finish(nullptr), ORVANE_MISUSE);
    orvane_run_free(nullptr);
    taken t;
    orvane_hooks hooks = taking(t);
    orvane_run *run = orvane_run_create(nullptr, nullptr, nullptr, &hooks);
    // Bytes handed over without room given for them are refused, and the run goes on.
    EXPECT_EQ(orvane_run_fed(run, 0), ORVANE_OK);
    EXPECT_EQ(orvane_run_fed(run, 10), ORVANE_MISUSE);
    std::size_t space = 0;
    char *room = orvane_run_room(run, &space);
    ASSERT_NE(room, nullptr);
    ASSERT_GE(space, 11u);
    std::memcpy(room, "0201633612\n", 11);
    EXPECT_EQ(orvane_run_fed(run, space + 1), ORVANE_MISUSE);
    EXPECT_EQ(orvane_run_fed(run, 11), ORVANE_OK);
    EXPECT_EQ(orvane_run_fed(run, 11), ORVANE_MISUSE); // the room was used up
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    // A misuse after the end is refused and leaves the run's status as it was.
    EXPECT_EQ(orvane_run_feed(run, "x", 1), ORVANE_MISUSE);
    EXPECT_EQ(orvane_run_room(run, &space), nullptr);
    EXPECT_EQ(space, 0u);
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    orvane_run_free(run);
    EXPECT_EQ(t.output, "0-201-63361-2\n");
    for (orvane_status status : {ORVANE_OK, ORVANE_OUT_OF_MEMORY, ORVANE_CANCELLED,
                                 ORVANE_BAD_EXPORT, ORVANE_MISUSE, ORVANE_HOOK_FAILED})
        EXPECT_STRNE(orvane_status_text(status), "Unknown status");
    EXPECT_STREQ(orvane_status_text(ORVANE_OUT_OF_MEMORY), "Out of memory");
    std::string huge(RANGE_MESSAGE_MAX + 1, ' ');
    // A failed load sets *table to null whatever it held (here a table of the caller's own).
    orvane_table *held = small_table();
    orvane_table *table = held;
    char fault[128];
    EXPECT_EQ(orvane_table_load(huge.data(), huge.size(), "huge.xml", &table, fault, sizeof fault),
              ORVANE_BAD_EXPORT);
    EXPECT_STREQ(fault, "huge.xml: larger than 16 MiB, far more than a range export");
    EXPECT_EQ(table, nullptr);
    table = held;
    EXPECT_EQ(orvane_table_load(nullptr, 5, "x", &table, fault, sizeof fault), ORVANE_MISUSE);
    EXPECT_EQ(table, nullptr);
    orvane_table_free(held);
    EXPECT_EQ(orvane_table_read("/nonexistent/r.xml", nullptr, &table, fault, sizeof fault),
              ORVANE_BAD_EXPORT);
    EXPECT_STREQ(fault, "/nonexistent/r.xml: No such file or directory");
    EXPECT_EQ(orvane_table_read(SMALL_EXPORT.c_str(), "small.xml", &table, fault, sizeof fault),
              ORVANE_OK);
    EXPECT_EQ(filter(TEXT, mode(false), "-", table).output,
              cli("--ranges=" + SMALL_EXPORT, TEXT).out);
    orvane_table_free(table);
    orvane_table_free(const_cast<orvane_table *>(orvane_built_in_table())); // ignored
    EXPECT_EQ(filter(TEXT).output, cli("", TEXT).out);
}

// Options and hooks carry their size: a caller built with an older header is read as far as it
// knew them; one built with a newer header is refused where it set fields this library lacks.
TEST(API, OptionsAndHooksAreReadAsFarAsTheirSize) {
    struct newer {
        orvane_options options;
        long added;
    } given{mode(true), 0};
    given.options.size = sizeof given;
    orvane_run *run = orvane_run_create(&given.options, nullptr, "-", nullptr);
    EXPECT_NE(run, nullptr);
    orvane_run_free(run);
    given.added = 1;
    EXPECT_EQ(orvane_run_create(&given.options, nullptr, "-", nullptr), nullptr);
    orvane_options unsized = mode(true);
    unsized.size = 0;
    EXPECT_EQ(orvane_run_create(&unsized, nullptr, "-", nullptr), nullptr);
    // An older caller's hooks: only the output hook (the fields after it left off).
    taken t;
    orvane_hooks hooks = taking(t);
    hooks.size = offsetof(orvane_hooks, warning);
    run = orvane_run_create(nullptr, nullptr, "-", &hooks);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(orvane_run_feed(run, TEXT.data(), TEXT.size()), ORVANE_OK);
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    orvane_run_free(run);
    EXPECT_EQ(t.output, cli("", TEXT).out);
    EXPECT_TRUE(t.warnings.empty() && t.changes.empty());
    EXPECT_EQ(orvane_version(), unsigned{ORVANE_VERSION_NUMBER});
    EXPECT_STREQ(orvane_version_string(), ORVANE_VERSION_STRING);
    EXPECT_EQ(
        cli("--version", "").out.rfind(std::string("orvane ") + ORVANE_VERSION_STRING + " ", 0),
        0u);
}

// Each warning says what it is about.
TEST(API, WarningsCarryTheirKind) {
    std::vector<orvane_warning_kind> kinds;
    orvane_hooks hooks = ORVANE_HOOKS_INIT;
    hooks.context = &kinds;
    hooks.warning = [](void *c, const orvane_warning *w) {
        static_cast<std::vector<orvane_warning_kind> *>(c)->push_back(w->kind);
        return true;
    };
    orvane_options bibtex = mode(true);
    orvane_run *run = orvane_run_create(&bibtex, nullptr, "-", &hooks);
    std::string text = BIB + "@book{m, isbn = {4000201633614}}\n";
    orvane_run_feed(run, text.data(), text.size());
    EXPECT_EQ(orvane_run_finish(run), ORVANE_OK);
    orvane_run_free(run);
    EXPECT_EQ(kinds,
              (std::vector<orvane_warning_kind>{ORVANE_WARNING_CHECK_DIGIT, ORVANE_WARNING_UNPLACED,
                                                ORVANE_WARNING_BIBTEX, ORVANE_WARNING_PREFIX}));
}

// A number's group area as the table names it: the built-in table's and an export's, for
// ISBN-10 and ISBN-13 with or without hyphens; "" where no range places it; misuse refused.
TEST(API, TheAreaOfANumbersGroup) {
    orvane_table *small = small_table();
    struct {
        const orvane_table *table;
        const char *isbn;
        orvane_status status;
        const char *area;
    } cases[] = {
        {nullptr, "0201633612", ORVANE_OK, "English language"},
        {nullptr, "978-0-201-89683-1", ORVANE_OK, "English language"},
        {nullptr, "9789993700001", ORVANE_OK, "Macau"}, // the check digit is not looked at
        {nullptr, "9789969500127", ORVANE_OK, ""},      // a group the built-in table lacks
        {small, "9789969500127", ORVANE_OK, "Algeria"},
        {nullptr, "9770201633612", ORVANE_OK, ""}, // neither 978 nor 979
        {nullptr, "020163361", ORVANE_MISUSE, ""},
        {nullptr, "02016336123", ORVANE_MISUSE, ""},
        {nullptr, "02016X3612", ORVANE_MISUSE, ""},
    };
    for (const auto &c : cases) {
        char area[64] = "unchanged";
        EXPECT_EQ(orvane_isbn_area(c.table, c.isbn, std::strlen(c.isbn), area, sizeof area),
                  c.status)
            << c.isbn;
        if (c.status == ORVANE_OK) {
            EXPECT_STREQ(area, c.area) << c.isbn;
        }
    }
    char cut[8];
    EXPECT_EQ(orvane_isbn_area(nullptr, "0201633612", 10, cut, sizeof cut), ORVANE_OK);
    EXPECT_STREQ(cut, "English");
    EXPECT_EQ(orvane_isbn_area(nullptr, nullptr, 10, cut, sizeof cut), ORVANE_MISUSE);
    EXPECT_EQ(orvane_isbn_area(nullptr, "0201633612", 10, cut, 0), ORVANE_MISUSE);
    orvane_table_free(small);
}

// A hook that calls its own run is refused, and nothing else happens: the run goes on and gives
// the command line's answer. Other runs may be driven from the hook.
TEST(API, AHookThatCallsItsOwnRunIsRefused) {
    struct own {
        orvane_run *run = nullptr;
        std::string output;
        std::vector<orvane_status> statuses;
        bool room_refused = true;
    } o;
    orvane_hooks hooks = ORVANE_HOOKS_INIT;
    hooks.context = &o;
    hooks.output = [](void *c, const char *bytes, std::size_t count) {
        static_cast<own *>(c)->output.append(bytes, count);
        return true;
    };
    hooks.change = [](void *c, const orvane_change *) {
        auto &me = *static_cast<own *>(c);
        me.statuses.push_back(orvane_run_feed(me.run, "0201633612\n", 11));
        me.statuses.push_back(orvane_run_fed(me.run, 0));
        me.statuses.push_back(orvane_run_finish(me.run));
        std::size_t space = 1;
        me.room_refused &= orvane_run_room(me.run, &space) == nullptr && space == 0;
        orvane_run_free(me.run); // does nothing
        return true;
    };
    o.run = orvane_run_create(nullptr, nullptr, "-", &hooks);
    EXPECT_EQ(orvane_run_feed(o.run, TEXT.data(), TEXT.size()), ORVANE_OK);
    EXPECT_EQ(orvane_run_finish(o.run), ORVANE_OK);
    orvane_run_free(o.run);
    EXPECT_EQ(o.output, cli("", TEXT).out);
    ASSERT_FALSE(o.statuses.empty());
    for (orvane_status status : o.statuses)
        EXPECT_EQ(status, ORVANE_MISUSE);
    EXPECT_TRUE(o.room_refused);
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every allocation of a load, made to fail in turn: each load fails as out of memory or
// succeeds, and the table in use before it gives the command line's answer after it.
namespace {
std::atomic<long> allocations_left{-1}; // -1: never fail
} // namespace

void *operator new(std::size_t size) {
    if (allocations_left >= 0 && allocations_left-- == 0)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

TEST(API, ALoadThatRunsOutOfMemoryAnywhereLeavesTheTableInUse) {
    std::string bytes = read_file(SMALL_EXPORT);
    cli_result small = cli("--ranges=" + SMALL_EXPORT, TEXT);
    orvane_table *in_use = small_table();
    int failed = 0;
    for (long n = 0;; ++n) {
        orvane_table *table = nullptr;
        char fault[256];
        allocations_left = n;
        orvane_status status =
            orvane_table_load(bytes.data(), bytes.size(), "small.xml", &table, fault, sizeof fault);
        allocations_left = -1;
        if (status == ORVANE_OK) {
            // Only a whole table is ever given.
            EXPECT_EQ(filter(TEXT, mode(false), "-", table).output, small.out) << n;
            orvane_table_free(table);
            break;
        }
        ++failed;
        ASSERT_EQ(status, ORVANE_OUT_OF_MEMORY) << n << ": " << fault;
        ASSERT_TRUE(std::string(fault) == "small.xml: out of memory while loading it" ||
                    std::string(fault) == "small.xml: out of memory while reading it")
            << fault;
        ASSERT_EQ(table, nullptr);
        taken t = filter(TEXT, mode(false), "-", in_use);
        ASSERT_EQ(t.output, small.out) << n;
    }
    EXPECT_GT(failed, 10);
    orvane_table_free(in_use);
}
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// The bytes malloc holds in use, which every allocation of the library and of expat counts in.
std::size_t bytes_in_use() {
    return mallinfo2().uordblks;
}

} // namespace

// Every allocation of a run made to fail in turn, in BibTeX mode, with warnings longer than any
// buffer on the stack: each step fails as out of memory or goes on, no exception leaves a call,
// nothing leaks, and what was handed over is the start of the command line's answer. (The hooks
// here write into room reserved beforehand, so that only the library's allocations fail.)
TEST(API, ARunThatRunsOutOfMemoryAnywhereSaysSo) {
    std::string name(700, 'n');
    std::string text = BIB + TEXT + BIB;
    taken whole = filter(text, mode(true), name.c_str());
    struct gathered {
        std::string output, errors;
    };
    orvane_hooks hooks = ORVANE_HOOKS_INIT;
    hooks.output = [](void *c, const char *bytes, std::size_t count) {
        static_cast<gathered *>(c)->output.append(bytes, count);
        return true;
    };
    hooks.warning = [](void *c, const orvane_warning *w) {
        static_cast<gathered *>(c)->errors.append(w->text, w->text_length);
        return true;
    };
    gathered g;
    g.output.reserve(whole.output.size() * 2);
    g.errors.reserve(whole.errors.size() * 2);
    hooks.context = &g;
    orvane_options options = mode(true);
    try { // the first exception of a process sets up the unwinder's own memory, for good
        throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
    }
    int failed = 0;
    for (long n = 0;; ++n) {
        g.output.clear();
        g.errors.clear();
        std::size_t before = bytes_in_use();
        allocations_left = n;
        orvane_run *run = orvane_run_create(&options, nullptr, name.c_str(), &hooks);
        orvane_status fed = ORVANE_OUT_OF_MEMORY, finished = ORVANE_OUT_OF_MEMORY;
        if (run != nullptr) {
            fed = orvane_run_feed(run, text.data(), text.size());
            finished = orvane_run_finish(run);
            orvane_run_free(run);
        }
        bool exhausted = allocations_left < 0;
        allocations_left = -1;
        std::size_t after = bytes_in_use();
        if (!exhausted) {
            EXPECT_EQ(fed, ORVANE_OK);
            EXPECT_EQ(finished, ORVANE_OK);
            EXPECT_EQ(g.output, whole.output);
            EXPECT_EQ(g.errors, whole.errors);
            break;
        }
        ++failed;
        EXPECT_EQ(after, before) << "leaked after failing allocation " << n;
        EXPECT_TRUE(fed == ORVANE_OK || fed == ORVANE_OUT_OF_MEMORY) << n << " " << fed;
        EXPECT_EQ(finished, ORVANE_OUT_OF_MEMORY) << n;
        EXPECT_EQ(whole.output.compare(0, g.output.size(), g.output), 0) << n;
        EXPECT_EQ(whole.errors.compare(0, g.errors.size(), g.errors), 0) << n;
    }
    EXPECT_GT(failed, 2);
}

// The built-in table is made whole on first use or not at all: where memory runs out while it
// is made, making a run fails as out of memory, and the next try makes it and places numbers.
// Each try is in a new process, whose table is not made yet.
TEST(API, TheBuiltInTableIsMadeWholeOrNotAtAll) {
    cli_result expected = cli("", TEXT);
    int failed = 0;
    for (long n = 0;; ++n) {
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            allocations_left = n;
            orvane_run *run = orvane_run_create(nullptr, nullptr, "-", nullptr);
            bool exhausted = allocations_left < 0;
            allocations_left = -1;
            if (run != nullptr && !exhausted) {
                orvane_run_free(run);
                _exit(3); // no allocation failed: every one was tried
            }
            if (run != nullptr || orvane_built_in_table() == nullptr)
                _exit(1); // a run over a table that was not made, or no second try
            taken t = filter(TEXT);
            _exit(t.output == expected.out && t.errors == expected.err ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << n;
        if (WEXITSTATUS(status) == 3)
            break;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "allocation " << n;
        ++failed;
    }
    EXPECT_GT(failed, 0);
}
#endif
