// The scanner's rules: what each kind of header line, body text and HTML
// markup gives, line-start rules, the raw classes, and the rule trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scorer.h"
#include "tokenizer_support.h"

using namespace tokenizer_test;

namespace {

// One row of a table: name labels a failure, input is the message text, and want is the complete
// token list in order. The number in each Tok is the token's class and the string is its text with
// any header prefix.
struct Case {
    const char *name;
    std::string input;
    std::vector<Tok> want;
};

// Tokenizes before + input for every row and compares the whole list, so an extra token fails a
// row as surely as a missing one. The checks are EXPECT, so one bad row does not hide the rows
// after it. Rows about body text pass a header in before.
void run_cases(const std::vector<Case> &cases, const std::string &before = "") {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenize(before + c.input), c.want);
    }
}

// The raw matches of the scanner, before get_token.
std::vector<Tok> scan_raw(const std::string &message) {
    // The stream is declared first and lives to the end of the function, so it outlasts the whole
    // lex loop.
    MessageStream in(message);
    begin_message();
    std::vector<Tok> out;
    // TC_END stops the loop and is not recorded. The text is copied by its length before the next
    // lex call, so a match holding a NUL byte stays whole.
    for (int cls; (cls = main_lexer.lex()) != TC_END;) out.push_back({cls, std::string(*main_lexer.text, *main_lexer.leng)});
    return out;
}

// The body's tokens of an HTML message (the three header tokens left out).
std::vector<Tok> html_body(const std::string &body) {
    // This header gives exactly head:Content-Type, head:text and head:html. Those are the three
    // tokens cut off below, so changing the header means changing the 3 as well.
    std::vector<Tok> all = tokenize("Content-Type: text/html\n\n" + body);
    // With fewer than three tokens, begin() + 3 would pass the end. The short list is returned as
    // it is, and the comparison then shows what was found.
    if (all.size() < 3) return all;
    return std::vector<Tok>(all.begin() + 3, all.end());
}

class ScannerTest : public TokenizerTest {};

}  // namespace

// Received, Content-Type and X- fields keep their name as a token, while Subject, To, From and
// Return-Path only choose the prefix of the words after them. Fields such as Date and Message-ID
// give one class 2 token, and the rest of the line gives nothing.
TEST_F(ScannerTest, HeaderLines) {
    // In a numbered address the first number becomes # and the class is 6. For abc-12-34-xyz the
    // 12 is replaced, 34 stays and the hyphen after it goes, giving abc-#-34xyz. A continuation
    // line keeps the subj: prefix, and the next field ends it.
    run_cases({
        {"received line",
         "Received: from mail.example ([10.0.0.1]) by mx with ESMTP id 4F2A1B; Tue\n",
         {{1, "rcvd:Received"}, {1, "rcvd:from"}, {1, "rcvd:mail.example"}, {5, "10.0.0.1"}, {1, "rcvd:with"},
          {1, "rcvd:ESMTP"}, {1, "rcvd:Tue"}}},
        {"smtp before id, any case", "Received: by relay with smtp id abc12\n",
         {{1, "rcvd:Received"}, {1, "rcvd:relay"}, {1, "rcvd:with"}, {1, "rcvd:smtp"}}},
        {"date", "Date: Tue, 1 Jan 2002 10:00:00 +0000\n", {{2, "head:Date"}}},
        {"delivery date", "Delivery-Date: Sat Feb  2 09:27:50 2002\n", {{2, "head:Delivery-Date"}}},
        {"message id", "Message-ID: <abc.def@example.com>\n", {{2, "head:Message-ID"}}},
        {"resent message id", "Resent-Message-ID: <q@r.example>\n", {{2, "head:Resent-Message-ID"}}},
        {"references", "References: <a@b.example> <c@d.example>\n", {{2, "head:References"}}},
        {"in reply to", "In-Reply-To: <x@y.example>\n", {{2, "head:In-Reply-To"}}},
        {"mime version", "MIME-Version: 1.0\n", {{2, "head:MIME-Version"}}},
        {"field names count only at line start", "X-Note: Date: tomorrow\n",
         {{1, "head:X-Note"}, {1, "head:Date"}, {1, "head:tomorrow"}}},
        {"content type and charset", "Content-Type: text/plain; charset=\"koi8-r\"\n",
         {{1, "head:Content-Type"}, {1, "head:text"}, {1, "head:plain"}, {1, "head:charset"}, {1, "head:koi8-r"}}},
        {"boundary parameter is consumed", "Content-Type: multipart/mixed; boundary=\"----=_Part_1\"\n",
         {{1, "head:Content-Type"}, {1, "head:multipart"}, {1, "head:mixed"}}},
        {"file name parameter", "Content-Disposition: attachment; filename=\"report.pdf\"\n",
         {{1, "head:Content-Disposition"}, {1, "head:attachment"}, {1, "head:report.pdf"}}},
        {"numbered bounce address", "To: bounce-1234-joe=example.com@lists.example\n",
         {{6, "to:bounce-#-joe"}, {1, "to:example.com"}, {1, "to:lists.example"}}},
        {"numbered address with two numbers", "From: abc-12-34-xyz=foo@bar.example\n",
         {{6, "from:abc-#-34xyz"}, {1, "from:foo"}, {1, "from:bar.example"}}},
        {"subject with continuation, then another field", "Subject: cheap pills\n\tbuy now\nX-Mailer: mailer\n",
         {{1, "subj:cheap"}, {1, "subj:pills"}, {1, "subj:buy"}, {1, "subj:now"}, {1, "head:X-Mailer"},
          {1, "head:mailer"}}},
        {"return path", "Return-Path: <bounce@lists.example>\n", {{1, "rtrn:bounce"}, {1, "rtrn:lists.example"}}},
        {"to and from", "To: someone@example.com\nFrom: sender@example.com\n",
         {{1, "to:someone"}, {1, "to:example.com"}, {1, "from:sender"}, {1, "from:example.com"}}},
    });
}

// Turning markup off does more than strip prefixes. The class 2 token of a Date line disappears
// altogether, and so does the ESMTP before the id, which the marked-up version of the same
// Received line does give.
TEST_F(ScannerTest, HeaderLinesWithoutMarkup) {
    header_line_markup = false;
    run_cases({
        {"received line", "Received: from mail.example ([10.0.0.1]) by mx with ESMTP id 4F2A1B; Tue\n",
         {{1, "Received"}, {1, "from"}, {1, "mail.example"}, {5, "10.0.0.1"}, {1, "with"}, {1, "Tue"}}},
        {"date gives nothing", "Date: Tue, 1 Jan 2002\n", {}},
        {"subject words untagged", "Subject: cheap pills\n", {{1, "cheap"}, {1, "pills"}}},
    });
}

TEST_F(ScannerTest, BodyText) {
    run_cases(
        {
            {"short words and trailing punctuation", "to is of abc- xyz_ e-mail don't word.\n",
             {{1, "abc"}, {1, "xyz"}, {1, "e-mail"}, {1, "don't"}, {1, "word"}}},
            {"money", "$19.99 19.99 $5 costs $1.\n", {{1, "$19.99"}, {1, "$5"}, {1, "costs"}, {1, "$1"}}},
            {"addresses", "192.168.001.010 256.1.1.1 1.2.3\n", {{5, "192.168.001.010"}, {5, "56.1.1.1"}}},
            {"unknown boundary line", "--abc\n", {{1, "abc"}}},
            {"high bytes are letters", "caf\xe9 na\xefve\n", {{1, "caf\xe9"}, {1, "na\xefve"}}},
            {"header field in a body is a word", "Subject: not a tag\n", {{1, "Subject"}, {1, "not"}, {1, "tag"}}},
        },
        "Subject: x\n\n");
}

// Decoded text is scanned together with what stands around it. In the last row "re" and the
// decoded "ply" touch, so they form one word, and the blank after the encoded word ends it.
TEST_F(ScannerTest, EncodedWordsInHeader) {
    REQUIRE_MIME();
    run_cases({
        {"quoted-printable word", "Subject: =?iso-8859-1?q?Caf=E9?=\n", {{1, "subj:Caf\xe9"}}},
        {"two base64 words join", "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\n",
         {{1, "subj:Hello"}, {1, "subj:world"}}},
        {"prefix stays", "Subject: re=?us-ascii?q?ply?= now\n", {{1, "subj:reply"}, {1, "subj:now"}}},
    });
}

// A word that decoding leaves as it is (a raw 8-bit byte in a Q word, a byte
// outside the base64 alphabet) is scanned as plain text: the scan goes on.
TEST_F(ScannerTest, UndecodableEncodedWordsEnd) {
    // Only the presence of these texts is checked, not the full list. "after" and "body" lie
    // behind both encoded words, so finding them shows that the scan got past each one and out of
    // the header.
    std::vector<std::string> got = token_texts("Subject: =?utf-8?q?caf\xe9?= and =?utf-8?b?QU*D?= after\n\nbody\n");
    EXPECT_TRUE(contains(got, "subj:caf\xe9"));
    EXPECT_TRUE(contains(got, "subj:after"));
    EXPECT_TRUE(contains(got, "body"));
}

TEST_F(ScannerTest, HtmlBody) {
    REQUIRE_MIME();
    // Like Case, but body holds only what follows the header, and want leaves out the header's
    // tokens, since html_body supplies the one and removes the other.
    struct HtmlCase {
        const char *name;
        std::string body;
        std::vector<Tok> want;
    };
    // Words inside a, font and img tags count, though not the tag names themselves. Words in other
    // tags and in comments are hidden, but an address or a money amount in a comment still counts.
    // In go%2541.html the %25 becomes %, which forms %41 with the digits behind it and is decoded
    // again to A. &#65; joins its neighbours as A, while &#1234; separates them.
    const std::vector<HtmlCase> cases = {
        {"inline tag joins a word", "foo<b>bar\n", {{1, "foobar"}}},
        {"block tag splits", "foo<p>bar\n", {{1, "foo"}, {1, "bar"}}},
        {"line break splits", "foo<br>bar\n", {{1, "foo"}, {1, "bar"}}},
        {"tag then blank splits", "foo<b> bar\n", {{1, "foo"}, {1, "bar"}}},
        {"nested inline tags", "foo<b><i>bar</i></b>\n", {{1, "foobar"}}},
        {"comment hides words", "<!-- hidden words --> shown\n", {{1, "shown"}}},
        {"address and money inside a comment", "<!-- 10.1.2.3 $5 words -->\n", {{5, "10.1.2.3"}, {1, "$5"}}},
        {"words of other tags are hidden", "<span class=big>word</span>\n", {{1, "word"}}},
        {"font tag words", "<font color=red>text</font>\n", {{1, "color"}, {1, "red"}, {1, "text"}}},
        {"percent escape in a link", "<a href=\"page%66oo.html\">link</a>\n",
         {{1, "href"}, {1, "pagefoo.html"}, {1, "link"}}},
        {"escape producing an escape", "<a href=\"go%2541.html\">\n", {{1, "href"}, {1, "goA.html"}}},
        {"address in an image tag", "<img src=\"http://10.0.0.1/a.gif\">\n",
         {{1, "src"}, {1, "http"}, {5, "10.0.0.1"}, {1, "a.gif"}}},
        {"declaration", "<!DOCTYPE html>\n", {}},
        {"character references",
         "abc&#65;def &#x41;bc &#1234; abc&#1234;def &#65;&#66;&#67;\n",
         {{1, "abcAdef"}, {1, "Abc"}, {1, "abc"}, {1, "def"}, {1, "ABC"}}},
    };
    for (const HtmlCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_body(c.body), c.want);
    }
}

// Escapes push the word before them back to be scanned again; a word that
// grows past the token limit that way is dropped, however long it gets, and
// what follows it is scanned as ever.
TEST_F(ScannerTest, EscapesInsideLongWords) {
    REQUIRE_MIME();
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Sizes around the 30-byte limit: 25 letters, the decoded B and "cdef" make 30 and are kept,
    // while 26 letters make 31 and are dropped. The 80-byte word is over the limit before any
    // escape is met.
    const std::string w25(25, 'a'), w26(26, 'a'), w80(80, 'b');
    struct HtmlCase {
        const char *name;
        std::string body;
        std::vector<Tok> want;
    };
    // The repeated rows build one word of thousands of bytes: 3000 times "ab&#67;" decodes to 9000
    // bytes of "abC". The word must vanish whole, with no piece of it left as a token. A <br> or
    // the reference &#1; ends the long word, so "next" and "xyz" start afresh and are kept.
    const std::vector<HtmlCase> cases = {
        {"thirty bytes are a token", w25 + "&#66;cdef end\n", {{1, w25 + "Bcdef"}, {1, "end"}}},
        {"thirty-one are not", w26 + "&#66;cdef end\n", {{1, "end"}}},
        {"a long word and a reference", w80 + "&#66;cd next\n", {{1, "next"}}},
        {"a run of references in one word", repeat("ab&#67;", 3000) + " tail\n", {{1, "tail"}}},
        {"a run of tags in one word", repeat("ab<b>", 3000) + " tail\n", {{1, "tail"}}},
        {"a block tag after a long word", repeat("ab&#67;", 50) + "<br>next\n", {{1, "next"}}},
        {"a reference out of range after a long word", w80 + "&#1;xyz\n", {{1, "xyz"}}},
        {"a run of percent escapes in a link", "<a href=" + repeat("ab%41", 3000) + " xyz>\n",
         {{1, "href"}, {1, "xyz"}}},
    };
    for (const HtmlCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_body(c.body), c.want);
    }
}

// The settings carry over from one check to the next, so the order of the assignments matters:
// first tags off, then strict_check added, then both on.
TEST_F(ScannerTest, HtmlSettings) {
    REQUIRE_MIME();
    tokenize_html_tags = false;
    EXPECT_EQ(html_body("<a href=\"page%66oo.html\">link</a>\n"), (std::vector<Tok>{{1, "link"}}));
    // With tag words turned off the address in the image link is still reported. Only src, http
    // and a.gif are lost.
    EXPECT_EQ(html_body("<img src=\"http://10.0.0.1/a.gif\">\n"), (std::vector<Tok>{{5, "10.0.0.1"}}));
    // strict_check alone is not enough for a declaration to give words; tokenize_html_tags must be
    // on too, as the next pair of lines shows.
    strict_check = true;
    EXPECT_EQ(html_body("<!DOCTYPE html>\n"), std::vector<Tok>{});
    tokenize_html_tags = true;
    EXPECT_EQ(html_body("<!DOCTYPE html>\n"), (std::vector<Tok>{{1, "DOCTYPE"}, {1, "html"}}));
    // Comment words stay hidden even with both settings on.
    EXPECT_EQ(html_body("<!-- hidden -->\n"), std::vector<Tok>{});
}

// scan_raw shows the classes that tokenize does not hand on: 3 for the blank line ending a header
// and 4 for a boundary line. The texts carry no prefix at this stage.
TEST_F(ScannerTest, RawClassesOfHeaderEndAndBoundaries) {
    EXPECT_EQ(scan_raw("Subject: x\n\nbody\n"), (std::vector<Tok>{{3, "\n\n"}, {1, "body"}}));
    EXPECT_FALSE(msg_header);
    EXPECT_TRUE(header_ended);

    REQUIRE_MIME();
    // The boundary parameter gives no token, but it makes the later --XyZ lines class 4, dashes
    // included. An undeclared --abc in a body is only the word abc. The part has a header of its
    // own, so a second class 3 match follows it.
    const std::string multipart =
        "Content-Type: multipart/mixed; boundary=\"XyZ\"\n\n"
        "pre\n"
        "--XyZ\n"
        "Content-Type: text/html\n\n"
        "<p>html</p>\n"
        "--XyZ--\n";
    EXPECT_EQ(scan_raw(multipart), (std::vector<Tok>{{1, "Content-Type"},
                                                     {1, "multipart"},
                                                     {1, "mixed"},
                                                     {3, "\n\n"},
                                                     {1, "pre"},
                                                     {4, "--XyZ"},
                                                     {1, "Content-Type"},
                                                     {1, "text"},
                                                     {1, "html"},
                                                     {3, "\n\n"},
                                                     {1, "html"},
                                                     {4, "--XyZ--"}}));
    EXPECT_TRUE(msg_header);  // a boundary line starts a header
}

TEST_F(ScannerTest, CountHeaderOnlyOnTheFirstLineSetsTotals) {
    spam_msg_total = good_msg_total = 0;
    // The whole line comes back as one class 7 token. As a side effect the first number goes to
    // the spam total and the second to the good total.
    EXPECT_EQ(scan_raw("\".MSG_COUNT\" 12 34\n").front(), (Tok{7, "\".MSG_COUNT\" 12 34"}));
    EXPECT_EQ(spam_msg_total, 12u);
    EXPECT_EQ(good_msg_total, 34u);

    // Cleared again so that 12 and 34 from the first scan cannot be taken for a result of the
    // second.
    spam_msg_total = good_msg_total = 0;
    // On the second line the text is still matched as class 7, but the totals stay at zero. It is
    // the front token because "Subject: x" gives none.
    std::vector<Tok> later = scan_raw("Subject: x\n\".MSG_COUNT\" 5 6\n");
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), (Tok{7, "\".MSG_COUNT\" 5 6"}));
    EXPECT_EQ(spam_msg_total, 0u);
    EXPECT_EQ(good_msg_total, 0u);
}

// What the rule trace writes while the message is tokenized.
std::string traced(const std::string &message) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *trace = open_memstream(&buf, &len);
    // The trace goes to dbgout, which is pointed at the memory stream only for this one call and
    // put back before the stream is closed, so nothing later writes to a closed stream.
    dbgout = trace;
    tokenize(message);
    dbgout = stderr;
    // open_memstream brings buf and len up to date on a flush or close, so the string may be built
    // only after this. The buffer then belongs to the caller, hence the free.
    fclose(trace);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST_F(ScannerTest, RuleTraceShowsTraceNumbers) {
    // One bit per letter, counted from A: L is bit 11, so the mask is 2048.
    test_mask = 1u << ('L' - 'A');
    std::string out = traced("Subject: ab\n\nword\n");
    const std::vector<std::string> in_order = {
        "--accepting rule at line 229 (\"Subject:\")\n",
        "--accepting rule at line 302 (\" \")\n",
        "--accepting rule at line 246 (\"\n\n\")\n",
        "--accepting rule at line 295 (\"word\")\n",
        "--accepting rule at line 303 (\"\n\")\n",
        "--(end of buffer or a NUL)\n",
        "--EOF (start condition 1)\n",
    };
    // Each search starts behind the previous hit, so the lines must come in this order, but others
    // may stand between them, such as the match of "ab", which is not listed.
    size_t at = 0;
    for (const std::string &line : in_order) {
        size_t found = out.find(line, at);
        // ASSERT, because going on with npos would make the next starting position meaningless.
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "in:\n" << out;
        at = found + line.size();
    }

    test_mask = 0;  // the trace follows the test letter at every message
    EXPECT_EQ(traced("Subject: ab\n"), "");
}
