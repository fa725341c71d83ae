// Transfer decoders (quoted-printable, base64, uuencode), mime_decode and
// RFC 2047 encoded words. Every line is held in a buffer of its exact size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "charset.h"
#include "mime.h"
#include "mime_helpers.h"

using mimetest::LineBuf;

namespace {

// The texts are std::string because some expected results contain zero bytes. Those are built with
// an explicit length, since a plain literal would end at the first one.
struct Case {
    const char *name;
    std::string in;
    std::string want;
};

using decoder = uint32_t (*)(wordtext_t *);

// A decoder works in place and returns the new length. It does not change w.leng, so the caller
// has to use the return value: the result is the first n bytes of the buffer, and what follows is
// leftover input.
std::string run(decoder fn, const std::string &in) {
    LineBuf line(in);
    wordtext_t w = line.word();
    uint32_t n = fn(&w);
    EXPECT_LE(n, in.size());
    EXPECT_EQ(w.leng, in.size()) << "the line's own length is left alone";
    return line.prefix(n);
}

// Same check for encoded words, which take a pointer and a length instead of a wordtext_t.
std::string run_words(const std::string &in) {
    LineBuf line(in);
    uint32_t n = decode_encoded_words(line.data(), line.leng());
    EXPECT_LE(n, in.size());
    return line.prefix(n);
}

// The stack of MIME parts and the charset table are global, so both are put into a known state
// before and after each test.
class Decoders : public ::testing::Test {
  protected:
    void SetUp() override {
        mime_reset();
        init_charset_table("us-ascii");
    }
    void TearDown() override {
        mime_pop_all();
        init_charset_table("us-ascii");
    }
};

}  // namespace

TEST_F(Decoders, QuotedPrintable) {
    // An "=" is dropped only when two hex digits or a bare newline follow. In "==41" the first "="
    // has "=4" behind it and stays, and decoding resumes at the second one, which gives "A". A
    // soft break takes its newline with it.
    const Case cases[] = {
        {"hex escape and soft break", "caf=E9 =\n", "caf\xE9 "},
        {"lower-case hex", "a=3db=3D\n", "a=b=\n"},
        {"not hex stays", "=ZZ\n", "=ZZ\n"},
        {"bytes after a kept = are decoded", "==41\n", "=A\n"},
        {"soft break alone", "=\n", ""},
        {"= at the very end", "abc=", "abc="},
        {"second digit beyond the line", "abc=4", "abc=4"},
        {"= before CR LF is not a soft break", "x=\r\n", "x=\r\n"},
        {"empty line", "", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(run(qp_decode, c.in), c.want) << c.name;
}

TEST_F(Decoders, Base64) {
    // Four characters give three bytes, and padding shortens its own group without ending the
    // line: "QQ==QUI=" gives "A" and then "AB". In "QU*D" the sextets are 16, 20, 0 and 3, which
    // make the bytes 0x41, 0x40 and 0x03.
    const Case cases[] = {
        {"whole groups", "SGVsbG8gd29ybGQh\n", "Hello world!"},
        {"fill in third place", "QQ==\n", "A"},
        {"fill in fourth place", "QUI=\n", "AB"},
        {"no newline", "QUJD", "ABC"},
        {"CR LF between groups", "QUJD\r\nQUJD\r\n", "ABCABC"},
        {"padded group then more", "QQ==QUI=\n", "AAB"},
        {"trailing partial group dropped", "QUJDQQ\n", "ABC"},
        {"byte outside the alphabet counts as 0", "QU*D", std::string("A@\x03", 3)},
        // "=" in the first or second place: no bytes, and what came before stays
        {"fill first", "=QUJ\n", ""},
        {"fill second", "Q===\n", ""},
        {"fill first after a good group", "QUJD=A==\n", "ABC"},
        {"fill second after a good group", "QUJDQ=QQ\n", "ABC"},
        {"fewer than four bytes", "QQ=", ""},
        {"only line ends", "\r\n", ""},
        {"empty", "", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(run(base64_decode, c.in), c.want) << c.name;
}

TEST_F(Decoders, Uuencode) {
    // The first character "K" stands for 75 - 32 = 43 bytes, the length of the sentence. The 60
    // characters after it make 15 groups or 45 bytes, so two zero bytes follow the text, and with
    // the newline the result is 46 long.
    const std::string fox = "K5&AE(\'%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R(\'1H92!L87IY(&1O9P  \n";
    // Whole groups are written whatever the length character says: "!" announces one byte, yet
    // "````" gives three zeros. Begin and end lines, and lines whose first byte is a control
    // character with or without the high bit, pass through unchanged.
    const Case cases[] = {
        {"short line", "#0V%T\n", "Cat\n"},
        {"full line, padding bytes kept", fox,
         std::string("The quick brown fox jumps over the lazy dog\0\0\n", 46)},
        {"begin line", "begin 644 f.txt\n", "begin 644 f.txt\n"},
        {"end line, case-blind", "END\n", "END\n"},
        {"control first byte", "\x01" "abcdefg\n", "\x01" "abcdefg\n"},
        {"high bit control first byte", "\x8A" "abcdefg\n", "\x8A" "abcdefg\n"},
        {"newline only", "\n", "\n"},
        {"truncated: tail copied", "#0V\n", "0V\n"},
        {"length character only", "M", ""},
        {"backquote is zero", "!````\n", std::string("\0\0\0\n", 4)},
    };
    for (const Case &c : cases) EXPECT_EQ(run(uu_decode, c.in), c.want) << c.name;
}

// The steps build on each other: each mime_content call changes the encoding of the open part, and
// the lines after it are decoded by that encoding.
TEST_F(Decoders, MimeDecodeFollowsTheCurrentPart) {
    // A multipart root with one base64 part open.
    const std::string type = "Content-Type: multipart/mixed";
    // The root must be multipart and its boundary known before the "--XyZ" line below can open a
    // part.
    mime_content(reinterpret_cast<const unsigned char *>(type.data()), static_cast<uint32_t>(type.size()));
    const std::string bnd = "boundary=\"XyZ\"";
    mime_boundary_set(reinterpret_cast<const unsigned char *>(bnd.data()), static_cast<uint32_t>(bnd.size()));
    LineBuf open("--XyZ\n");
    wordtext_t open_w = open.word();
    // An ASSERT, because without an open part the later encodings would not apply to the part
    // under test.
    ASSERT_TRUE(got_mime_boundary(&open_w));

    // A part without an encoding header starts as 7BIT, so this base64 text comes back as it is.
    EXPECT_EQ(run(mime_decode, "SGVsbG8gd29ybGQh\n"), "SGVsbG8gd29ybGQh\n") << "7BIT is not decoded";

    const std::string enc = "Content-Transfer-Encoding: base64";
    mime_content(reinterpret_cast<const unsigned char *>(enc.data()), static_cast<uint32_t>(enc.size()));
    EXPECT_EQ(run(mime_decode, "SGVsbG8gd29ybGQh\n"), "Hello world!");
    // Four bytes without a newline are left alone. The next check has the same text with its
    // newline, five bytes in all, and is decoded.
    EXPECT_EQ(run(mime_decode, "QUJD"), "QUJD") << "shorter than 5";
    EXPECT_EQ(run(mime_decode, "QUJD\n"), "ABC");
    // The boundary check comes before decoding. Otherwise base64 would turn the line into other
    // bytes and the end of the part would be missed.
    EXPECT_EQ(run(mime_decode, "--XyZ\n"), "--XyZ\n") << "a boundary line is not decoded";
    EXPECT_EQ(run(mime_decode, "--XyZ--\r\n"), "--XyZ--\r\n");

    const std::string qp = "Content-Transfer-Encoding: Quoted-Printable";
    mime_content(reinterpret_cast<const unsigned char *>(qp.data()), static_cast<uint32_t>(qp.size()));
    EXPECT_EQ(run(mime_decode, "caf=E9 =\n"), "caf\xE9 ");

    const std::string uu = "Content-Transfer-Encoding: x-uuencode";
    mime_content(reinterpret_cast<const unsigned char *>(uu.data()), static_cast<uint32_t>(uu.size()));
    EXPECT_EQ(run(mime_decode, "begin 644 f.txt\n"), "begin 644 f.txt\n");
    EXPECT_EQ(run(mime_decode, "#0V%T\n"), "Cat\n");

    const std::string unknown = "Content-Transfer-Encoding: x-gzip64";
    mime_content(reinterpret_cast<const unsigned char *>(unknown.data()), static_cast<uint32_t>(unknown.size()));
    // An unlisted name replaces the uuencode setting by MIME_ENC_UNKNOWN; the previous encoding
    // does not stay in force.
    EXPECT_EQ(mime_current()->encoding, MIME_ENC_UNKNOWN);
    EXPECT_EQ(run(mime_decode, "QUJD\n"), "QUJD\n") << "an unknown encoding is not decoded";
}

TEST_F(Decoders, EncodedWords) {
    // Blanks between two good words vanish, but they stay before plain text or a broken word. When
    // the text of a word has a byte its encoding does not allow, the markers still go and the raw
    // text is kept. In the high byte case the "_" before that byte is already a blank, while
    // "_c=41" after it is untouched.
    const Case cases[] = {
        {"two B words, blank dropped", "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=", "Hello world"},
        {"Q underscore", "=?iso-8859-1?q?a_b?=", "a b"},
        {"Q hex", "=?iso-8859-1?Q?Caf=E9?=", "Caf\xE9"},
        {"word prefix stays", "abc=?us-ascii?q?def?=", "abcdef"},
        {"folded between words", "=?us-ascii?q?a?=\n\t=?us-ascii?q?b?=", "ab"},
        {"text after the last word stays", "=?us-ascii?q?a?= tail", "a tail"},
        {"Q raw high byte: undecoded, mapped bytes stay", "=?us-ascii?q?a_b\xE9_c=41?=", "a b\xE9_c=41"},
        {"Q tab: undecoded", "=?us-ascii?q?a\tb=41?=", "a\tb=41"},
        {"B text outside the alphabet: undecoded", "=?us-ascii?b?QUJ*?=", "QUJ*"},
        {"empty B text", "=?us-ascii?b?" "?=", ""},
        {"empty charset name", "=??q?abc?=", "abc"},
        {"no encoded word", "plain text", "plain text"},
        {"unterminated", "=?us-ascii?q?abc", "=?us-ascii?q?abc"},
        {"unknown encoding letter", "=?us-ascii?x?abc?=", "=?us-ascii?x?abc?="},
        {"? inside text", "=?us-ascii?q?a?b?=", "=?us-ascii?q?a?b?="},
        {"bad second word kept", "=?us-ascii?q?a?= =?us", "a =?us"},
        {"lone =?", "=?", "=?"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        // A word's charset name switches the global table, so it is reset to keep one case from
        // changing the next.
        init_charset_table("us-ascii");
        EXPECT_EQ(run_words(c.in), c.want) << c.name;
    }
}

TEST_F(Decoders, EncodedWordSwitchesCharsetForTheMessage) {
    // "Привет" in KOI8-R, base64; decoded text is mapped to code page 866.
    EXPECT_EQ(run_words("=?koi8-r?b?8NLJ18XU?="), "\x8F\xE0\xA8\xA2\xA5\xE2");
    // 0xC1 is the same Cyrillic letter in KOI8-R as 0xA0 in code page 866. The table stays
    // switched after the word has been decoded.
    EXPECT_EQ(charset_table[0xC1], 0xA0) << "later lines get the koi8-r table too";
    // The name is used as written: "iso-8859-1" is not in the list.
    EXPECT_EQ(run_words("=?iso-8859-1?q?x?="), "x");
    // An unlisted name brings back the default table, in which these bytes map to themselves, so
    // the koi8-r mapping is gone.
    EXPECT_EQ(charset_table[0xC1], 0xC1);
    EXPECT_EQ(charset_table[0xA0], 0xA0);
}

TEST_F(Decoders, EncodedWordCharsetNames) {
    // Starts from a table that differs from the default, so that both keeping it and resetting it
    // can be seen.
    init_charset_table("koi8-r");
    EXPECT_EQ(run_words("=??q?abc?="), "abc");
    EXPECT_EQ(charset_table[0xC1], 0xA0) << "an empty name leaves the tables alone";

    const std::string long_name(70, 'k');
    mimetest::DebugCapture dbg("c", 1);
    EXPECT_EQ(run_words("=?" + long_name + "?q?abc?="), "abc");
    // The name is cut to 63 of its 70 characters, and the word is decoded all the same.
    EXPECT_EQ(dbg.text(), "Unknown charset '" + std::string(63, 'k') + "';  using default.\n");
    EXPECT_EQ(charset_table[0xC1], 0xC1);
}

// Arbitrary bytes through every decoder: lengths never grow and, under the
// sanitizers, nothing is read or written outside the line.
TEST_F(Decoders, ArbitraryLinesStayInsideTheLine) {
    // Mostly characters the decoders treat specially, such as "=", "?", "_" and line ends, with a
    // few control and high bytes, so that random lines often reach the edge cases.
    const std::string alphabet = "=?_ \t\n\r-QUJDqb8AZaz09+/#`M\xE9\x01\x80";
    std::mt19937 gen(20031106);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<size_t> length(0, 48);
    const std::string prefixes[] = {"", "=?", "=?koi8-r?b?", "=?us-ascii?q?", "--", "begin ", "abc=?x?Q?"};
    for (int i = 0; i < 20000; ++i) {
        // The prefixes take turns by i modulo 7, and a closing "?=" is added when i is divisible
        // by 3. As 7 and 3 share no factor, each prefix appears both with and without it.
        std::string s = prefixes[static_cast<size_t>(i) % std::size(prefixes)];
        for (size_t n = length(gen); n > 0; --n) s.push_back(alphabet[pick(gen)]);
        if (i % 3 == 0) s += "?=";
        // The results are dropped, because the length checks are made inside run and run_words.
        run(qp_decode, s);
        run(base64_decode, s);
        run(uu_decode, s);
        run_words(s);
    }
}

// --- through the tokenizer ------------------------------------------------------

TEST(EncodedWordTokens, BothEncodingsInAHeader) {
    if (!mimetest::tokenizer_available()) GTEST_SKIP() << "the tokenizer is not on this branch yet";
    // The second word decodes to " world". The blank between the words is dropped, so this encoded
    // one is what parts the two tokens.
    const auto b = mimetest::message_tokens("Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\n\nbody\n");
    EXPECT_TRUE(mimetest::has_token(b, "subj:Hello"));
    EXPECT_TRUE(mimetest::has_token(b, "subj:world"));
    const auto q = mimetest::message_tokens("Subject: =?iso-8859-1?q?cheap_pills?=\n\nbody\n");
    EXPECT_TRUE(mimetest::has_token(q, "subj:cheap"));
    EXPECT_TRUE(mimetest::has_token(q, "subj:pills"));
    // The "_" must become a blank before the line is cut into tokens, or the two words would stay
    // joined as one.
    EXPECT_FALSE(mimetest::has_token(q, "subj:cheap_pills"));
}
