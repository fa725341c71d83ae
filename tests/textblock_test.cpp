// Text blocks: stored lines, accounting and traces.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "debug.h"
#include "test_support.h"
#include "textblock.h"

namespace {

// Checks that a text block copies its lines, accounts for their bytes exactly and traces each
// step. TraceScope saves the debug mask, verbosity and trace stream, adds one mask bit per letter
// ('a' is bit 0, so "t" sets bit 19), points the trace at stderr and restores all three at the end
// of scope. The trace test captures descriptor 2 inside that scope and takes the text before
// leaving it.
struct TraceScope {
    uint32_t mask = debug_mask;
    int level = verbose;
    FILE *out = dbgout;
    TraceScope(const char *letters, int v) {
        for (const char *p = letters; *p; ++p) debug_mask |= 1u << (*p - 'a');
        verbose = v;
        dbgout = stderr;
    }
    ~TraceScope() {
        debug_mask = mask;
        verbose = level;
        dbgout = out;
    }
};

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

}  // namespace

TEST(TextBlock, StoresCopiesAndReturnsToTheStartingCount) {
    // The counters run on across blocks, so the checks below use differences from this snapshot.
    textblock_accounting before = textblock_counters();
    textblock_init();
    ASSERT_NE(textblocks, nullptr);
    char line[] = "first\n";
    textblock_add(bytes(line), 6);
    line[0] = 'X';  // the block keeps its own copy
    textblock_add(bytes("ignored"), 0);
    textblock_add(bytes("last"), 4);

    const textline_t *n = textblocks->head;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->leng, 6u);
    EXPECT_STREQ(reinterpret_cast<const char *>(n->text), "first\n");
    n = n->next;
    // A zero-length line still takes a node, but holds no text.
    EXPECT_EQ(n->leng, 0u);
    EXPECT_EQ(n->text, nullptr);
    n = n->next;
    EXPECT_STREQ(reinterpret_cast<const char *>(n->text), "last");
    n = n->next;
    EXPECT_EQ(n, textblocks->tail);  // the empty node that takes the next line
    EXPECT_EQ(n->leng, 0u);
    EXPECT_EQ(n->next, nullptr);

    // Three adds plus the empty tail make four nodes; the text is 6 + 0 + 4 = 10 bytes. The
    // terminators that the string comparisons rely on are not counted.
    const unsigned long nodes = 4 * sizeof(textline_t), lines = 10, block = sizeof(textblock_t);
    textblock_accounting full = textblock_counters();
    EXPECT_EQ(full.cur, before.cur + block + nodes + lines);
    EXPECT_EQ(full.tot, before.tot + block + nodes + lines);
    EXPECT_GE(full.max, full.cur);

    textblock_free();
    EXPECT_EQ(textblocks, nullptr);
    textblock_accounting after = textblock_counters();
    // Freeing lowers only cur; tot and max keep their values.
    EXPECT_EQ(after.cur, before.cur);
    EXPECT_EQ(after.tot, full.tot);
    EXPECT_EQ(after.max, full.max);

    textblock_add(bytes("no block"), 8);  // nothing to add to: ignored
    textblock_free();
    EXPECT_EQ(textblock_counters().tot, full.tot);
}

TEST(TextBlock, TracesEveryStepWithLetterT) {
    std::string out;
    {
        TraceScope trace("t", 3);
        vexotest::CaptureFd err(2);
        textblock_init();
        textblock_add(bytes("abc\n"), 4);
        textblock_free();
        out = err.finish();
    }
    // The second form is how a null pointer is printed by glibc.
    const std::string p = "(0x[0-9a-f]+|\\(nil\\))";
    const std::string counts = "cur: \\d+, max: \\d+, tot: \\d+\n";
    // The pattern holds source positions in textblock.cpp, so an edit there that moves a trace
    // call must be matched here. The whole output has to match, in the order init, add, release of
    // the line, release of the block, closing counts.
    std::regex expected("textblock\\.cpp:38  " + p + " " + p + " +\\d+ \\*ini\\* " + counts +  //
                        "textblock\\.cpp:64  " + p + " " + p + "   4 \\*add\\* " + counts +      //
                        "textblock\\.cpp:84  " + p + " " + p + "   4 \\*rel\\* " + counts +      //
                        "textblock\\.cpp:97  " + p + " " + p + " \\*rel\\* " + counts +           //
                        counts);
    EXPECT_TRUE(std::regex_match(out, expected)) << out;

    {
        TraceScope trace("t", 2);  // only the closing line below level 3
        vexotest::CaptureFd err(2);
        textblock_init();
        textblock_free();
        out = err.finish();
    }
    EXPECT_TRUE(std::regex_match(out, std::regex(counts))) << out;
}
