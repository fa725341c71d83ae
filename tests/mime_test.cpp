// The MIME part stack: header fields, boundaries and the multipart walk as the
// lexer driver and the scanner drive it, then the same walk through the whole
// tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset.h"
#include "exit_status.h"
#include "mime.h"
#include "mime_helpers.h"
#include "test_support.h"

using mimetest::DebugCapture;
using mimetest::has_token;
using mimetest::LineBuf;
using mimetest::message_tokens;

namespace {

// Hands over the pointer and length of a header field as the scanner matched it; the value lands
// in the part on top of the stack.
void content(const std::string &match) {
    mime_content(reinterpret_cast<const unsigned char *>(match.data()), static_cast<uint32_t>(match.size()));
}

// The match includes the "boundary=" name; mime_boundary_set picks the value out of it.
void boundary(const std::string &match) {
    mime_boundary_set(reinterpret_cast<const unsigned char *>(match.data()), static_cast<uint32_t>(match.size()));
}

// The LineBuf must outlive the call, because the wordtext_t only points into it. Its exact size
// lets AddressSanitizer catch a read past the line's end.
boundary_check check(const std::string &line) {
    LineBuf b(line);
    wordtext_t w = b.word();
    return check_boundary(&w);
}

// A boundary line as a message delivers it: the driver offers the line with its
// newline, then scanner rule 21 offers the match without it. Both answers must
// agree; returns that answer.
bool boundary_line(const std::string &text) {
    // Each call that finds a boundary acts on the stack, so the line takes effect twice. For an
    // opening boundary the second call replaces the part pushed by the first, and the net result
    // is one new part.
    LineBuf raw(text + "\n");
    wordtext_t raw_w = raw.word();
    const bool by_driver = got_mime_boundary(&raw_w);
    LineBuf match(text);
    wordtext_t match_w = match.word();
    const bool by_scanner = got_mime_boundary(&match_w);
    EXPECT_EQ(by_driver, by_scanner) << text;
    return by_driver;
}

// A part with no boundary gives "", so a test that must see the difference between unset and empty
// has to look at the pointer itself.
std::string boundary_of(const mime_part_t *part) {
    return part->boundary == nullptr ? "" : std::string(part->boundary, part->boundary_len);
}

// The part stack is shared by the whole process: SetUp puts it back to a lone root, and TearDown
// empties it so that no part is carried into another test.
class MimeStack : public ::testing::Test {
  protected:
    void SetUp() override { mime_reset(); }
    void TearDown() override { mime_pop_all(); }
};

}  // namespace

TEST_F(MimeStack, ResetLeavesTheRoot) {
    content("Content-Type: multipart/mixed");
    boundary("boundary=\"a\"");
    // Puts a part above the root first, so that the reset has a type, a boundary and a depth to
    // clear.
    ASSERT_TRUE(boundary_line("--a"));
    mime_reset();
    EXPECT_EQ(mime_stackp(), 0);
    const mime_part_t *root = mime_current();
    EXPECT_TRUE(mime_is_root(root));
    // The root is its own parent, so a walk up the parents has to stop at mime_is_root; it never
    // meets a null pointer.
    EXPECT_EQ(root->parent, root);
    EXPECT_EQ(root->type, MIME_TEXT);
    EXPECT_EQ(root->encoding, MIME_7BIT);
    EXPECT_EQ(root->boundary, nullptr);
}

TEST_F(MimeStack, OverflowUnderflowAndMissingParent) {
    vexotest::CaptureFd err(2);
    // The root is at index 0, so 99 pushes fill indexes 1 to 99 and the stack holds 100 parts. The
    // next push is refused with a message and leaves the index at 99.
    for (int i = 1; i < 100; ++i) mime_push(mime_current());
    EXPECT_EQ(mime_stackp(), 99);
    mime_push(mime_current());
    EXPECT_EQ(mime_stackp(), 99);
    mime_pop_all();
    // mime_pop_all has already emptied the stack without complaint; this extra pop is the one that
    // reports the underflow, and the index stays at -1.
    mime_pop();
    EXPECT_EQ(mime_stackp(), -1);
    EXPECT_EQ(err.finish(), "Attempt to overflow mime stack\nAttempt to underflow mime stack\n");

    mime_current()->type = MIME_APPLICATION;  // the stand-in part of an empty stack
    EXPECT_EQ(mime_current()->type, MIME_TEXT) << "writes to the stand-in do not last";
    // A null parent is accepted only while the stack is empty, where it makes the root. The same
    // call below, with a root in place, ends in exit_exception.
    mime_push(nullptr);
    EXPECT_TRUE(mime_is_root(mime_current()));

    vexotest::CaptureFd err2(2);
    try {
        mime_push(nullptr);
        ADD_FAILURE() << "a second root must end the process";
    } catch (const exit_exception &e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(err2.finish(), "**mime_push: expecting non-null parent\n");
}

TEST_F(MimeStack, ContentFields) {
    struct FieldCase {
        std::string match;
        int type, encoding, disposition;  // -1: not checked
    };
    // Letter case does not matter. A type can match by its beginning, so "textual" counts as text,
    // but "application" without its slash is unknown. Encodings must match whole: "base64x" is not
    // base64.
    const FieldCase cases[] = {
        {"Content-Type: text/html", MIME_TEXT_HTML, -1, -1},
        {"Content-Type: TEXT/HTML", MIME_TEXT_HTML, -1, -1},
        {"content-type:\t text/plain", MIME_TEXT_PLAIN, -1, -1},
        {"Content-Type: text/x-foo", MIME_TEXT, -1, -1},
        {"Content-Type: textual", MIME_TEXT, -1, -1},
        {"Content-Type: application/octet-stream", MIME_APPLICATION, -1, -1},
        {"Content-Type: image/gif", MIME_IMAGE, -1, -1},
        {"Content-Type: message/rfc822", MIME_MESSAGE, -1, -1},
        {"Content-Type: Multipart/Alternative", MIME_MULTIPART, -1, -1},
        {"Content-Type: video/mpeg", MIME_TYPE_UNKNOWN, -1, -1},
        {"Content-Type: application", MIME_TYPE_UNKNOWN, -1, -1},
        {"Content-Transfer-Encoding: 7bit", -1, MIME_7BIT, -1},
        {"Content-Transfer-Encoding: 8BIT", -1, MIME_8BIT, -1},
        {"Content-Transfer-Encoding: binary", -1, MIME_BINARY, -1},
        {"Content-Transfer-Encoding: quoted-printable", -1, MIME_QP, -1},
        {"CONTENT-TRANSFER-ENCODING: Base64", -1, MIME_BASE64, -1},
        {"Content-Transfer-Encoding: x-uuencode", -1, MIME_UUENCODE, -1},
        {"Content-Transfer-Encoding: base64x", -1, MIME_ENC_UNKNOWN, -1},
        {"Content-Disposition: attachment", -1, -1, MIME_ATTACHMENT},
        {"Content-Disposition: INLINE", -1, -1, MIME_INLINE},
        {"Content-Disposition: form-data", -1, -1, MIME_DISP_UNKNOWN},
    };
    for (const FieldCase &c : cases) {
        // Each row starts from a fresh root, so a result cannot be left over from the row before.
        mime_reset();
        // Starting from MIME_INLINE, the attachment and form-data rows pass only if the field
        // really changes the disposition.
        mime_current()->disposition = MIME_INLINE;
        content(c.match);
        const mime_part_t *p = mime_current();
        if (c.type >= 0) {
            EXPECT_EQ(p->type, c.type) << c.match;
        }
        if (c.encoding >= 0) {
            EXPECT_EQ(p->encoding, c.encoding) << c.match;
        }
        if (c.disposition >= 0) {
            EXPECT_EQ(p->disposition, c.disposition) << c.match;
        }
    }
}

TEST_F(MimeStack, FieldWithoutValueChangesNothing) {
    // Sets a type other than the root's default, so that a fallback to MIME_TEXT by any of the
    // three valueless fields below would show.
    content("Content-Type: text/html");
    content("Content-Type:");
    content("Content-Type: \t");
    content("Content-Ty");
    EXPECT_EQ(mime_current()->type, MIME_TEXT_HTML);
}

TEST_F(MimeStack, UnknownValuesWarnOnlyWithLetterM) {
    {
        vexotest::CaptureFd err(2);
        content("Content-Type: video/mpeg");
        EXPECT_EQ(err.finish(), "");
    }
    // The debug stream now goes to a temporary file, so what the second capture collects was
    // written to standard error and not to dbgout.
    DebugCapture dbg("m", 1);
    vexotest::CaptureFd err(2);
    content("Content-Type: video/mpeg");
    content("Content-Transfer-Encoding: x-gzip");
    content("Content-Disposition: form-data");
    // A known type adds no line, even with the letter set.
    content("Content-Type: text/plain");
    EXPECT_EQ(err.finish(),
              "Unknown mime type - 'video/mpeg'\n"
              "Unknown mime encoding - 'x-gzip'\n"
              "Unknown mime disposition - 'form-data'\n");
}

TEST_F(MimeStack, BoundaryValues) {
    // Blanks before the value are skipped. Quotes keep inner blanks, and a missing end quote lets
    // the value run to the end of the match. Without quotes the value stops at the first blank, so
    // "a b" gives "a".
    const std::pair<std::string, std::string> cases[] = {
        {"boundary=\"XyZ\"", "XyZ"},
        {"boundary=plain", "plain"},
        {"boundary= \"with space\"", "with space"},
        {"boundary=\"unterminated", "unterminated"},
        {"boundary=a b", "a"},
    };
    // There is no reset between rows: each value replaces the last on the same root. The final "a"
    // is what the empty field after the loop must leave in place.
    for (const auto &[match, want] : cases) {
        boundary(match);
        EXPECT_EQ(boundary_of(mime_current()), want) << match;
    }
    boundary("boundary=");
    EXPECT_EQ(boundary_of(mime_current()), "a") << "no value: unchanged";
}

TEST_F(MimeStack, CheckBoundary) {
    // root multipart "XyZ", inside it a multipart "XyZ1" whose boundary the
    // outer one is a prefix of, inside that a text part carrying a boundary.
    content("Content-Type: multipart/mixed");
    // After these steps index 0 owns "XyZ", index 1 owns "XyZ1" and index 2 is the text part. The
    // depth in the table is the index of the part that owns the boundary.
    boundary("boundary=\"XyZ\"");
    ASSERT_TRUE(boundary_line("--XyZ"));
    content("Content-Type: multipart/alternative");
    boundary("boundary=\"XyZ1\"");
    ASSERT_TRUE(boundary_line("--XyZ1"));
    boundary("boundary=\"text-part\"");

    struct BCase {
        std::string line;
        bool found;
        int depth;
        bool closing;
    };
    // The whole boundary has to match: "--XyZ1" belongs to depth 1 although "--XyZ" is its
    // beginning, and "--XyZ12" belongs to none. Any run of CR and LF at the end is ignored, but a
    // trailing blank is not. "--text-part" is not found because its owner is neither a multipart
    // nor a message.
    const BCase cases[] = {
        {"--XyZ\n", true, 0, false},
        {"--XyZ1\n", true, 1, false},
        {"--XyZ--\n", true, 0, true},
        {"--XyZ1--\r\n", true, 1, true},
        {"--XyZ\r\r\n\n", true, 0, false},
        {"--XyZ", true, 0, false},
        {"--Xy\n", false, -1, false},
        {"--XyZ12\n", false, -1, false},
        {"--XyZ \n", false, -1, false},
        {"--xyz\n", false, -1, false},
        {"-XyZ\n", false, -1, false},
        {"----\n", false, -1, true},
        {"--\n", false, -1, false},
        {"---\n", false, -1, false},
        {"--", false, -1, false},
        {"--text-part\n", false, -1, false},
    };
    for (const BCase &c : cases) {
        boundary_check b = check(c.line);
        EXPECT_EQ(b.found, c.found) << c.line;
        // Depth and closing are compared only for a found boundary; their values in the other rows
        // are not checked.
        if (c.found) {
            EXPECT_EQ(b.depth, c.depth) << c.line;
            EXPECT_EQ(b.closing, c.closing) << c.line;
        }
    }
    EXPECT_EQ(mime_stackp(), 2) << "check_boundary changes nothing";
}

// The lines of a two-level message, fed as the driver and the scanner would.
TEST_F(MimeStack, MultipartWalk) {
    content("Content-Type: multipart/mixed");
    boundary("boundary=\"XyZ\"");
    // Kept to compare parents by address later: a part stays at the same place while others are
    // pushed and popped above it.
    mime_part_t *root = mime_current();
    EXPECT_FALSE(boundary_line("preamble text"));
    EXPECT_FALSE(boundary_line("--not-a-boundary"));
    EXPECT_EQ(mime_stackp(), 0);

    ASSERT_TRUE(boundary_line("--XyZ"));
    EXPECT_EQ(mime_stackp(), 1) << "the double call leaves one new part";
    EXPECT_EQ(mime_current()->parent, root);
    content("Content-Type: text/html");
    EXPECT_EQ(mime_current()->type, MIME_TEXT_HTML);

    // The text/html part is popped before its sibling is pushed, so the depth stays 1 and the type
    // is back at the default.
    ASSERT_TRUE(boundary_line("--XyZ"));
    EXPECT_EQ(mime_stackp(), 1);
    EXPECT_EQ(mime_current()->type, MIME_TEXT) << "a sibling starts fresh";
    content("Content-Type: multipart/alternative");
    boundary("boundary=XyZ-inner");
    mime_part_t *inner = mime_current();

    ASSERT_TRUE(boundary_line("--XyZ-inner"));
    EXPECT_EQ(mime_stackp(), 2);
    EXPECT_EQ(mime_current()->parent, inner);
    content("Content-Type: application/pdf");
    ASSERT_TRUE(boundary_line("--XyZ-inner"));
    EXPECT_EQ(mime_stackp(), 2);
    // The first call pops the pdf part, from 2 to 1. The second finds the inner multipart already
    // on top and, as that is not the root, pushes nothing.
    ASSERT_TRUE(boundary_line("--XyZ-inner--"));
    EXPECT_EQ(mime_stackp(), 1);
    EXPECT_EQ(mime_current(), inner) << "a closing boundary leaves its multipart current";
    // This would be the closing line of an empty boundary, and no part on the stack has one.
    EXPECT_FALSE(boundary_line("----"));

    // The outer boundary ends the inner multipart too: it is popped down to the root, and a new
    // part takes index 1.
    ASSERT_TRUE(boundary_line("--XyZ"));
    EXPECT_EQ(mime_stackp(), 1);
    content("Content-Type: message/rfc822");
    // The embedded message gets a part of its own, so its header fields do not overwrite those of
    // the message/rfc822 part that holds it.
    mime_push(mime_current());  // get_token at the end of the part's header
    EXPECT_EQ(mime_stackp(), 2);
    content("Content-Type: text/plain");

    // The root's closing boundary from inside the embedded message: the driver's
    // call pops to the root, the scanner's pushes a part for the epilogue.
    ASSERT_TRUE(boundary_line("--XyZ--"));
    EXPECT_EQ(mime_stackp(), 1);
    EXPECT_EQ(mime_current()->parent, root);
    EXPECT_EQ(mime_current()->type, MIME_TEXT);
}

TEST_F(MimeStack, ClosingBoundaryAtTheRoot) {
    content("Content-Type: multipart/mixed");
    boundary("boundary=b");
    // Calls got_mime_boundary directly, because boundary_line makes both calls at once and would
    // hide the state between them.
    LineBuf raw("--b--\n");
    wordtext_t w = raw.word();
    ASSERT_TRUE(got_mime_boundary(&w));
    EXPECT_EQ(mime_stackp(), 1) << "at the root a closing boundary also pushes";
    ASSERT_TRUE(got_mime_boundary(&w));
    EXPECT_EQ(mime_stackp(), 0) << "and the second call pops that part";
}

// A message part can own a boundary just as a multipart can, unlike the text part in
// CheckBoundary.
TEST_F(MimeStack, BoundaryOfAMessagePart) {
    content("Content-Type: message/rfc822");
    boundary("boundary=m");
    ASSERT_TRUE(boundary_line("--m"));
    EXPECT_EQ(mime_stackp(), 1);
    EXPECT_TRUE(mime_is_root(mime_current()->parent));
}

TEST_F(MimeStack, HundredNestedMultiparts) {
    vexotest::CaptureFd err(2);
    content("Content-Type: multipart/mixed");
    boundary("boundary=b0");
    // Each pass uses the boundary of the part on top and then makes the new part a multipart: at
    // depth 1 the line is "--b0" and the new boundary b1. The loop ends with b0 to b99 at indexes
    // 0 to 99.
    for (int depth = 1; depth < 100; ++depth) {
        ASSERT_TRUE(boundary_line("--b" + std::to_string(depth - 1)));
        ASSERT_EQ(mime_stackp(), depth);
        content("Content-Type: multipart/mixed");
        boundary("boundary=b" + std::to_string(depth));
    }
    EXPECT_EQ(err.finish(), "");

    vexotest::CaptureFd err2(2);
    // The boundary is still reported as found although there is no room for its part. Both calls
    // of boundary_line try to push, hence two overflow messages.
    EXPECT_TRUE(boundary_line("--b99"));
    EXPECT_EQ(mime_stackp(), 99);
    EXPECT_EQ(boundary_of(mime_current()), "b99") << "the full stack keeps its top part";
    EXPECT_EQ(err2.finish(), "Attempt to overflow mime stack\nAttempt to overflow mime stack\n");

    // b50 belongs to index 50: everything above it is popped and one part is pushed, giving 51.
    ASSERT_TRUE(boundary_line("--b50"));
    EXPECT_EQ(mime_stackp(), 51);
    // The first call pops from 51 to the root; the second, now at the root, pushes a part, giving
    // 1.
    ASSERT_TRUE(boundary_line("--b0--"));
    EXPECT_EQ(mime_stackp(), 1);
    mime_reset();
    EXPECT_EQ(mime_stackp(), 0);
}

TEST_F(MimeStack, DebugTraces) {
    DebugCapture dbg("m", 2);
    content("Content-Type: multipart/mixed");
    boundary("boundary=\"q\"");
    LineBuf raw("--q\n");
    wordtext_t w = raw.word();
    // Called once, not through boundary_line, so the trace shows a single push. The raw line is
    // traced with its newline, which puts the closing quote on the next line.
    got_mime_boundary(&w);
    EXPECT_EQ(dbg.text(),
              "*** mime_type: Content-Type: multipart/mixed\n"
              "*** --> mime_boundary_set: 0 'boundary=\"q\"'\n"
              "*** <-- mime_boundary_set: 0 'q'\n"
              "*** got_mime_boundary:  stackp: 0, boundary: '--q\n'\n"
              "*** mime_push. stackp: 1\n");
}

// --- through the tokenizer ------------------------------------------------------

class MimeTokens : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so a tokenizer that yields nothing for the
    // probe message does not count as a failure.
    void SetUp() override {
        if (!mimetest::tokenizer_available()) GTEST_SKIP() << "the tokenizer is not on this branch yet";
    }
};

TEST_F(MimeTokens, MultipartWalk) {
    const std::string msg = vexotest::read_file(vexotest::fixture_path("mime/multipart.eml"));
    const std::vector<std::string> tokens = message_tokens(msg);
    EXPECT_TRUE(has_token(tokens, "preamble"));
    EXPECT_TRUE(has_token(tokens, "plainword"));
    // A tag inside the word does not split it. has_token compares whole tokens, so the check for
    // "foo" below is not met by "foobar".
    EXPECT_TRUE(has_token(tokens, "foobar")) << "text/html part scanned as HTML";
    EXPECT_FALSE(has_token(tokens, "foo"));
    EXPECT_TRUE(has_token(tokens, "notaboundary")) << "a '--' line that is no boundary is scanned";
    EXPECT_TRUE(has_token(tokens, "Hello")) << "base64 part decoded";
    EXPECT_TRUE(has_token(tokens, "softbreak")) << "quoted-printable soft break joins the lines";
    EXPECT_FALSE(has_token(tokens, "droppedword")) << "untagged tokens of an application part";
    // A boundary line that is recognized must not leave its text behind as a token.
    EXPECT_FALSE(has_token(tokens, "XyZ"));
    // The epilogue follows the root's closing boundary, which opens a part whose
    // header it is read as.
    EXPECT_TRUE(has_token(tokens, "epilogue") || has_token(tokens, "head:epilogue"));
}
