// The tokenizer as a whole: real messages token by token, and hostile input
// that must give its tokens without a crash, a hang or a fatal scanner error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "tokenizer_support.h"

using namespace tokenizer_test;

namespace {

// Runs whole messages through the tokenizer, first three mail fixtures compared token by token,
// then generated input of extreme size or shape. Each case goes through tokenize or token_texts,
// which open a fresh stream and reset the per-message state, so one message cannot colour the
// next. The fixture cases fix class, text and order of the full stream. Several of the generated
// cases check only the words around the difficult stretch, which shows that scanning got past it
// without tying the test to how the stretch was cut up.
class TokenizerWholeTest : public TokenizerTest {};

// A fixture that cannot be read comes back empty, so the test then fails on a missing token stream
// rather than on a file error.
std::string fixture(const char *name) { return vexotest::read_file(vexotest::fixture_path(std::string("tokenizer/") + name)); }

// Reserving the full size first avoids repeated copying while the megabyte inputs are built.
std::string repeat(const std::string &s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

}  // namespace

// Expected streams worked out line by line from the rules.
TEST_F(TokenizerWholeTest, PlainSpamMessage) {
    // Words carry the prefix of their header field, so one name can appear as "head:sathar",
    // "rtrn:sathar" and "from:sathar". Delivery-Date, MIME-Version, Date and Message-Id each give
    // a single class 2 token and nothing from their values. Addresses are class 5 and carry no
    // prefix. Body words, from "Could" on, have none either.
    const std::vector<Tok> want = {
        {1, "head:From"}, {1, "head:sathar"}, {1, "head:amtelsa.com"}, {1, "head:Mon"}, {1, "head:Jun"},
        {1, "rtrn:sathar"}, {1, "rtrn:amtelsa.com"},
        {2, "head:Delivery-Date"},
        {1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:amtelsa.com"}, {5, "212.64.129.48"},
        {1, "rcvd:dogma.slashnull.org"},
        {1, "rcvd:with"}, {1, "rcvd:ESMTP"}, {1, "rcvd:for"}, {1, "rcvd:webmaster"}, {1, "rcvd:efi.ie"},
        {1, "rcvd:Sat"}, {1, "rcvd:Feb"}, {1, "rcvd:GMT"},
        {1, "subj:Your"}, {1, "subj:Agent"}, {1, "subj:Saudi"}, {1, "subj:Arabia"},
        {2, "head:MIME-Version"},
        {1, "head:Content-Type"}, {1, "head:text"}, {1, "head:plain"}, {1, "head:charset"},
        {1, "head:windows-1256"},
        {2, "head:Date"},
        {2, "head:Message-Id"},
        {1, "head:Content-Class"}, {1, "head:urn"}, {1, "head:content-classes"}, {1, "head:message"},
        {1, "head:X-Mimeole"}, {1, "head:Produced"}, {1, "head:Microsoft"}, {1, "head:Exchange"},
        {1, "head:V6.0.4417.0"},
        {1, "head:X-MS-Has-Attach"},
        {1, "head:X-MS-Tnef-Correlator"},
        {1, "head:Thread-Topic"}, {1, "head:Your"}, {1, "head:Agent"}, {1, "head:Saudi"}, {1, "head:Arabia"},
        {1, "head:Thread-Index"},  // its 30-byte value is too long with the tag
        {1, "from:Sathar"}, {1, "from:Ambalath"}, {1, "from:sathar"}, {1, "from:amtelsa.com"},
        {1, "to:webmaster"}, {1, "to:efi.ie"},
        {1, "head:Content-Transfer-Encoding"}, {1, "head:bit"},
        {1, "head:X-MIME-Autoconverted"}, {1, "head:from"}, {1, "head:quoted-printable"}, {1, "head:bit"},
        {1, "head:dogma.slashnull.org"},
        {1, "head:X-Status"},
        {1, "head:X-Keywords"},
        {1, "Could"}, {1, "you"}, {1, "please"}, {1, "send"}, {1, "the"}, {1, "address"}, {1, "your"},
        {1, "agent"}, {1, "Saudi"}, {1, "Arabia"},
        {1, "Thanks"}, {1, "Sathar"},
    };
    // Vector equality also compares length and order, so an extra, missing or moved token fails
    // the test.
    EXPECT_EQ(tokenize(fixture("spam_plain.eml")), want);
}

TEST_F(TokenizerWholeTest, PlainHamMessage) {
    // Repeats stay in the stream: each of the three Received fields starts again with
    // "rcvd:Received" and gives its own 127.0.0.1. With block_on_subnets at its default of false,
    // the address is not split into subnets. The body starts at "URL".
    const std::vector<Tok> want = {
        {1, "head:From"}, {1, "head:rssfeeds"}, {1, "head:spamassassin.taint.org"}, {1, "head:Tue"},
        {1, "head:Oct"},
        {1, "rtrn:rssfeeds"}, {1, "rtrn:spamassassin.taint.org"},
        {1, "head:Delivered-To"}, {1, "head:zzzz"},  // the 32-byte host name is dropped
        {1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:localhost"}, {1, "rcvd:jalapeno"}, {5, "127.0.0.1"},
        {1, "rcvd:spamassassin.taint.org"}, {1, "rcvd:Postfix"}, {1, "rcvd:with"}, {1, "rcvd:ESMTP"},
        {1, "rcvd:for"}, {1, "rcvd:zzzz"}, {1, "rcvd:localhost"}, {1, "rcvd:Tue"}, {1, "rcvd:Oct"},
        {1, "rcvd:IST"},
        {1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:jalapeno"}, {5, "127.0.0.1"},
        {1, "rcvd:localhost"}, {1, "rcvd:with"}, {1, "rcvd:IMAP"}, {1, "rcvd:fetchmail-5.9.0"},
        {1, "rcvd:for"}, {1, "rcvd:zzzz"}, {1, "rcvd:localhost"}, {1, "rcvd:single-drop"}, {1, "rcvd:Tue"},
        {1, "rcvd:Oct"}, {1, "rcvd:IST"},
        {1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:dogma.slashnull.org"}, {1, "rcvd:localhost"},
        {5, "127.0.0.1"},
        {1, "rcvd:dogma.slashnull.org"}, {1, "rcvd:with"}, {1, "rcvd:ESMTP"}, {1, "rcvd:for"},
        {1, "rcvd:zzzz"}, {1, "rcvd:spamassassin.taint.org"}, {1, "rcvd:Tue"}, {1, "rcvd:Oct"},
        {2, "head:Message-Id"},
        {1, "to:zzzz"}, {1, "to:spamassassin.taint.org"},
        {1, "from:guardian"}, {1, "from:rssfeeds"}, {1, "from:spamassassin.taint.org"},
        {1, "subj:Police"}, {1, "subj:pay"}, {1, "subj:damages"}, {1, "subj:journalist"},
        {2, "head:Date"},
        {1, "head:Content-Type"}, {1, "head:text"}, {1, "head:plain"}, {1, "head:encoding"}, {1, "head:utf-8"},
        {1, "URL"}, {1, "http"}, {1, "www.newsisfree.com"}, {1, "click"},
        {1, "Date"}, {1, "T03"},
        {1, "BBC"}, {1, "reporter"}, {1, "Donal"}, {1, "MacIntyre"}, {1, "wins"}, {1, "high"}, {1, "profile"},
        {1, "libel"}, {1, "case"}, {1, "against"}, {1, "police"},
    };
    EXPECT_EQ(tokenize(fixture("ham_plain.eml")), want);
}

// Big5 encoded words in From and Subject, an HTML body made only of tags.
TEST_F(TokenizerWholeTest, HtmlSpamWithEncodedWords) {
    REQUIRE_MIME();
    // The decoded words are expected as raw Big5 bytes. A literal is split after an escape where
    // the next letter is a hex digit: "\xacB" would be read as one escape, while "\xac" "B" gives
    // the two bytes meant. The list ends with the last header field because the body adds no
    // token.
    const std::vector<Tok> want = {
        {1, "rtrn:ler"}, {1, "rtrn:lerami.lerctr.org"},
        {2, "head:Delivery-Date"},
        {1, "rtrn:aol.com"},
        {1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:lerami.lerctr.org"}, {1, "rcvd:c98.etcenter.net"},
        {5, "210.58.98.201"},
        {1, "rcvd:lerami.lerctr.org"}, {1, "rcvd:Revision"}, {1, "rcvd:with"}, {1, "rcvd:SMTP"},
        {1, "rcvd:Wed"}, {1, "rcvd:Sep"}, {1, "rcvd:CDT"},
        {2, "head:Message-Id"},
        {1, "from:\xa9\xf6\xa9\xf6\xa5\xcd\xac\xa1\xba\xf4"}, {1, "from:enews.com.tw"},
        {1, "subj:\xac" "B\xaa\xf7\xa4\xa3\xac" "N~~\xa7" "O\xb6\xcc\xa4" "F~~"},
        {1, "head:Content-Type"}, {1, "head:text"}, {1, "head:html"},
        {2, "head:Date"},
        {1, "head:X-Priority"},
        {1, "head:X-Library"}, {1, "head:Indy"},
        {1, "to:undisclosed-recipients"},
        {1, "head:X-Virus-Scanned"}, {1, "head:amavisd-milter"}, {1, "head:http"}, {1, "head:amavis.org"},
        {1, "head:X-Status"},
        {1, "head:X-Keywords"},
    };
    EXPECT_EQ(tokenize(fixture("spam_html_encoded.eml")), want);
}

TEST_F(TokenizerWholeTest, MegabyteRunsWithoutSeparators) {
    // 10 bytes times 100000 make one word of 1,000,000 bytes. It must vanish whole, leaving no
    // piece behind, both in the middle of a line and as a line of its own.
    const std::string run = repeat("abcdefghij", 100000);
    EXPECT_EQ(token_texts("Subject: x\n\nhello " + run + " world\n" + run + "\nlast\n"),
              (std::vector<std::string>{"hello", "world", "last"}));
    // The value of a class 2 field is skipped whatever its length, and the next field must still
    // be recognised as a field with its own prefix.
    EXPECT_EQ(tokenize("Date: " + run + "\nSubject: after\n"), (std::vector<Tok>{{2, "head:Date"}, {1, "subj:after"}}));
}

TEST_F(TokenizerWholeTest, MegabyteLineWithSeparators) {
    // One endless word: it outgrows the scanner's buffer and is cut, each
    // piece too long to be a token.
    std::vector<std::string> got = token_texts("Subject: x\n\nstart " + repeat("a.", 500000) + "a end\n");
    // Only the first and last tokens are checked. The size check comes first because front and
    // back need a token to return.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), "start");
    EXPECT_EQ(got.back(), "end");
}

TEST_F(TokenizerWholeTest, HugeAndUnbalancedHtml) {
    REQUIRE_MIME();
    // This header alone gives three tokens, Content-Type, text and html, so the first body word is
    // at index 3.
    const std::string html = "Content-Type: text/html\n\n";
    // A 100 kB tag right behind a word.
    std::vector<std::string> got =
        token_texts(html + "foo<img src=\"data:image/png;base64," + repeat("iVBO+/Rw0K", 10000) + "\">bar baz\n");
    // An assertion, not an expectation, so that the indexing below is never reached with too few
    // tokens.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[3], "foo");
    EXPECT_EQ(got[got.size() - 2], "bar");
    EXPECT_EQ(got.back(), "baz");
    // A "<" that never closes hides the rest of the message; so does "<!--".
    EXPECT_EQ(token_texts(html + "word<never closed " + repeat("x y ", 20000) + "\nlast\n"),
              (std::vector<std::string>{"head:Content-Type", "head:text", "head:html", "word"}));
    EXPECT_EQ(token_texts(html + "start <!-- " + repeat("hidden words ", 10000) + "\n"),
              (std::vector<std::string>{"head:Content-Type", "head:text", "head:html", "start"}));
}

TEST_F(TokenizerWholeTest, NulBytes) {
    // The array keeps the NUL bytes inside the text, and passing the length keeps them in the
    // string; a string built from the pointer alone would stop at the first one. The minus 1
    // leaves out the literal's own terminator.
    static const char message[] = "Subject: x\n\nab\0cd efg\0hij word\n";
    // A NUL separates words as a space does: "efg" and "hij" come out apart. The two-letter "ab"
    // and "cd" give no token.
    EXPECT_EQ(token_texts(std::string(message, sizeof message - 1)),
              (std::vector<std::string>{"efg", "hij", "word"}));
}

TEST_F(TokenizerWholeTest, ThousandsOfEncodedWords) {
    // Each decoded word is pushed back and joins the word before it.
    std::vector<std::string> got = token_texts("Subject: " + repeat("=?utf-8?q?abc?=x", 3000) + " tail\n\nbody\n");
    EXPECT_TRUE(contains(got, "subj:tail"));
    EXPECT_EQ(got.back(), "body");
    // Words that are not decoded.
    got = token_texts("Subject: " + repeat("=?utf-8?q?caf\xe9?= ", 3000) + "tail\n\nbody\n");
    EXPECT_TRUE(contains(got, "subj:tail"));
    EXPECT_EQ(got.back(), "body");
    // An encoded word that never ends.
    got = token_texts("Subject: =?utf-8?q?" + repeat("x y ", 10000) + "\n\nbody\n");
    EXPECT_EQ(got.back(), "body");
}

TEST_F(TokenizerWholeTest, HeaderOnlyAndEmptyMessages) {
    // The last line has no newline, yet its final word must not be lost.
    EXPECT_EQ(token_texts("Subject: only header"), (std::vector<std::string>{"subj:only", "subj:header"}));
    EXPECT_EQ(token_texts("Subject: one\nFrom: someone\n"), (std::vector<std::string>{"subj:one", "from:someone"}));
    // MessageStream opens /dev/null for an empty text, so this is end of file on the very first
    // read.
    EXPECT_EQ(token_texts(""), std::vector<std::string>{});
    // The first blank line already ends the header; the others are an empty body.
    EXPECT_EQ(token_texts("\n\n\n"), std::vector<std::string>{});
}
