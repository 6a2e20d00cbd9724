/*
 * Checks that report_warning writes "file:line:message." and a newline to standard error alone.
 * Percent signs pass through untouched, a line number beyond 32 bits prints in full, and an empty
 * or 3000-character message is kept whole.
 */
#include "diagnostics.h"
#include "test_support.h"

TEST(ReportWarning, PrintsFileLineAndMessageVerbatim) {
    struct {
        std::int64_t line;
        const char *message;
        const char *expected;
    } cases[] = {
        {0, "invalid ISBN-10 value [0201633613]", "-:0:invalid ISBN-10 value [0201633613].\n"},
        {12, "100% %s %n sure", "-:12:100% %s %n sure.\n"},
        {5000000000, "", "-:5000000000:.\n"},
    };
    for (const auto &c : cases) {
        // capture collects what the call writes to standard output and standard error apart, so
        // each can be checked on its own.
        captured_output got = capture([&] {
            report_warning(test_run(), warning_kind::check_digit, "-", c.line, NO_OFFSET,
                           c.message);
        });
        EXPECT_EQ(got.err, c.expected);
        // A warning must leave standard output empty.
        EXPECT_EQ(got.out, "");
    }
    // A file's name, and a message longer than the usual buffer, whole.
    std::string long_message(3000, 'm');
    captured_output got = capture([&] {
        report_warning(test_run(), warning_kind::check_digit, "refs.bib", 7, 0,
                       long_message.c_str());
    });
    EXPECT_EQ(got.err, "refs.bib:7:" + long_message + ".\n");
}
