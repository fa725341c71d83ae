// The lexer driver: dropped result headers, line ends, long runs, transfer
// decoding around boundaries, read errors, the debug display, passthrough.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exit_status.h"
#include "format.h"
#include "test_support.h"
#include "textblock.h"
#include "tokenizer_support.h"

using namespace tokenizer_test;

namespace {

class LexerTest : public TokenizerTest {};

// The refills the driver gives the scanner for a message, each at most max bytes.
std::vector<std::string> refills(const std::string &message, int max) {
    MessageStream in(message);
    begin_message();
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(max) + 1);
    for (int n; (n = lexer_input(buf.data(), max)) > 0;) out.emplace_back(buf.data(), static_cast<size_t>(n));
    return out;
}

std::string run_of(size_t n, char c = 'x') { return std::string(n, c); }

struct DebugCapture {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    DebugCapture() { dbgout = fp; }
    std::string finish() {
        dbgout = stderr;
        fclose(fp);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

const char *const WITH_RESULT_HEADER =
    "From: sender@example.com\n"
    "X-Vexosity: Spam, tests=vexosift\n"
    "\tspamicity=0.999\n"
    "\tversion=checked\n"
    "Subject: kept words\n"
    "\n"
    "X-Vexosity: body line\n";

}  // namespace

TEST_F(LexerTest, EarlierResultHeaderIsDropped) {
    EXPECT_EQ(token_texts(WITH_RESULT_HEADER),
              (std::vector<std::string>{"from:sender", "from:example.com", "subj:kept", "subj:words", "X-Vexosity",
                                        "body", "line"}));
}

TEST_F(LexerTest, ConfiguredResultHeaderName) {
    const char *saved = spam_header_name;
    spam_header_name = "X-Other-Filter";
    EXPECT_EQ(token_texts("X-Other-Filter: yes\n\tmore\nX-Vexosity: kept\n"),
              (std::vector<std::string>{"head:X-Vexosity", "head:kept"}));
    spam_header_name = "X-V";  // shorter than before: compared by its own length
    EXPECT_EQ(token_texts("X-V: dropped\nX-Vexosity: dropped too\nSubject: kept\n"),
              (std::vector<std::string>{"subj:kept"}));
    spam_header_name = saved;
}

TEST_F(LexerTest, PassthroughCopyLeavesOutTheResultHeader) {
    textblock_init();
    if (textblocks == nullptr) GTEST_SKIP() << "needs the text block store";
    passthrough = true;
    tokenize(WITH_RESULT_HEADER);
    std::string copy;
    for (textline_t *l = textblocks->head; l != nullptr; l = l->next)
        if (l->leng > 0) copy.append(reinterpret_cast<const char *>(l->text), l->leng);
    textblock_free();
    EXPECT_EQ(copy, "From: sender@example.com\nSubject: kept words\n\nX-Vexosity: body line\n");
}

TEST_F(LexerTest, CrLfBecomesLf) {
    EXPECT_EQ(refills("Subject: abc\r\n\r\nbody\r\n", 8192),
              (std::vector<std::string>{"Subject: abc\n", "\n", "body\n"}));
    EXPECT_EQ(token_texts("Subject: abc\r\n\r\nbody\r\n"), (std::vector<std::string>{"subj:abc", "body"}));
}

TEST_F(LexerTest, LongRunsWithoutSeparator) {
    // A whole line is one refill: its newline is a separator.
    const std::string hundred = run_of(100);
    EXPECT_EQ(refills(hundred + "\n", 8192), (std::vector<std::string>{hundred + "\n"}));

    // A line in pieces: each time the run reaches 60 bytes only its last 30
    // stay. 20000 bytes come as 8192 + 8162 + 3647 (with the newline), so
    // the refill holds the last 30 + 3646 bytes of the run.
    std::string run;
    for (int i = 0; i < 20000; ++i) run.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(refills(run + "\n", 8192), (std::vector<std::string>{run.substr(20000 - 3676) + "\n"}));

    // A piece that holds a separator is not cut.
    std::vector<std::string> pieces = refills("word " + run + "\n", 8192);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0], ("word " + run).substr(0, 8192));

    // A short run at the end of the message, no newline, is kept.
    EXPECT_EQ(refills(run_of(45), 8192), (std::vector<std::string>{run_of(45)}));
}

TEST_F(LexerTest, Base64PartEndsAtItsBoundary) {
    REQUIRE_MIME();
    EXPECT_EQ(token_texts("Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                          "--b1\n"
                          "Content-Type: text/plain\n"
                          "Content-Transfer-Encoding: base64\n\n"
                          "SGVsbG8gd29ybGQhCg==\n"  // "Hello world!" and a newline
                          "--b1\n"
                          "Content-Type: text/plain\n\n"
                          "after\n"
                          "--b1--\n"),
              (std::vector<std::string>{"head:Content-Type", "head:multipart", "head:mixed", "head:Content-Type",
                                        "head:text", "head:plain", "head:Content-Transfer-Encoding", "head:base64",
                                        "Hello", "world!", "head:Content-Type", "head:text", "head:plain", "after"}));
}

// The scanner reads the boundary line before it is done with the line above;
// the part's header begins where the boundary line stands, and the line read
// right after it is a header line.
TEST_F(LexerTest, BoundaryTakesEffectWhereItStands) {
    REQUIRE_MIME();
    const std::string head = "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/html\n\n";
    EXPECT_EQ(token_texts(head +
                          "<p>foo<b>bar</b></p>\n"
                          "--b1\n"
                          "X-Vexosity: Spam, tests=old\n"
                          "Content-Type: text/plain\n\n"
                          "plain\n"
                          "--b1--\n"),
              (std::vector<std::string>{"head:Content-Type", "head:multipart", "head:mixed", "head:Content-Type",
                                        "head:text", "head:html", "foobar", "head:Content-Type", "head:text",
                                        "head:plain", "plain"}));
    // A tag left open runs over the boundary line: the header begins there.
    std::vector<std::string> got = token_texts(head +
                                               "foo<b\n"
                                               "--b1\n"
                                               "Content-Type: text/plain\n\n"
                                               "plain x>words\n");
    EXPECT_TRUE(contains(got, "head:plain"));
    EXPECT_TRUE(contains(got, "plain"));
}

TEST_F(LexerTest, QuotedPrintableSoftBreaks) {
    REQUIRE_MIME();
    // "caf=E9 =" and "bar=" lose their line ends; the line "=" decodes to
    // nothing and is scanned as read, so it still ends "foo".
    EXPECT_EQ(token_texts("Content-Transfer-Encoding: quoted-printable\n\n"
                          "caf=E9 =\nbar=\nfoo=\n=\nend line=3Dnext\n"),
              (std::vector<std::string>{"head:Content-Transfer-Encoding", "head:quoted-printable", "caf\xe9",
                                        "barfoo", "end", "line", "next"}));
}

TEST_F(LexerTest, ReadErrorEndsTheProcess) {
    FILE *dir = fopen("/", "r");
    ASSERT_NE(dir, nullptr);
    (void)fgetc(dir);  // a directory cannot be read: the stream is in error
    ASSERT_TRUE(ferror(dir));
    FILE *saved = fpin;
    fpin = dir;
    line_reader = [](buff_t *) { return -1; };
    begin_message();
    vexotest::CaptureFd err(2);
    int status = -1;
    try {
        while (get_token() != TC_END) {
        }
    } catch (const exit_exception &e) {
        status = e.status;
    }
    std::string text = err.finish();
    fpin = saved;
    fclose(dir);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, "vexosift: input in flex scanner failed\n");
}

TEST_F(LexerTest, DebugDisplayOfLines) {
    debug_mask = 1u << ('l' - 'a');
    verbose = 1;
    DebugCapture cap;
    tokenize("Subject: x\n\nbody\nend");
    EXPECT_EQ(cap.finish(),
              "***  0 hi 11 Subject: x\n"
              "***  1 hi  1 \n"
              "***  2 bi  5 body\n"
              "***  3 bt  3 end\n");
    EXPECT_EQ(lines_read, 4u);

    verbose = 2;
    DebugCapture cap2;
    tokenize("");
    EXPECT_EQ(cap2.finish(), "BEGIN INITIAL\n");
}

TEST_F(LexerTest, InputGoesThroughTheCharsetTable) {
    REQUIRE_CHARSETS();
    // No-break space is a blank; KOI8-R and windows-1251 letters come out alike.
    EXPECT_EQ(token_texts("Subject: x\n\nfoo\xa0" "bar\n"), (std::vector<std::string>{"foo", "bar"}));
    const std::string cp866 = "\x8f\xe0\xa8\xa2\xa5\xe2";
    EXPECT_EQ(token_texts("Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\xd7\xc5\xd4\n").back(), cp866);
    EXPECT_EQ(token_texts("Content-Type: text/plain; charset=windows-1251\n\n\xcf\xf0\xe8\xe2\xe5\xf2\n").back(),
              cp866);
}
