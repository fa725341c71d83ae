// get_token's post-processing: the length limit, subnets, MIME part types,
// case folding, message-count input, the word collector and bad tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "scorer.h"
#include "test_support.h"
#include "tokenizer_support.h"

using namespace tokenizer_test;

namespace {

// Runs short in-memory messages through get_token and compares the class and text of each token,
// along with the globals a run leaves behind. The fixture resets the tokenizer's settings before
// and after each test, so a test can change block_on_subnets or ignore_case directly. tokenize
// opens the stream, resets the per-message state and drains the tokens in one call. Tests that
// read two messages from one stream, or use the word collector, keep a MessageStream open
// themselves.
class TokenTest : public TokenizerTest {};

// The alphabet starts again after 26 letters, so letters(28) ends in "zab". No separator occurs,
// so the result is one word of exactly n bytes.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace

TEST_F(TokenTest, ThirtyBytesAtMostTagIncluded) {
    // "subj:" uses 5 of the 30 bytes, so a 25-byte subject word fits and a 26-byte one is dropped.
    // Body words have no tag, so 30 bytes pass and 31 do not.
    const std::string w25 = letters(25), w26 = letters(26), w30 = letters(30), w31 = letters(31);
    EXPECT_EQ(token_texts("Subject: " + w25 + " " + w26 + "\n\n" + w30 + " " + w31 + " end\n"),
              (std::vector<std::string>{"subj:" + w25, w30, "end"}));
}

TEST_F(TokenTest, SubnetsOfAnAddress) {
    // Leading zeros go first (001 becomes 1, 010 becomes 10), then one octet is cut from the right
    // at a time, giving four tokens of class 5 per address.
    block_on_subnets = true;
    EXPECT_EQ(tokenize("Subject: x\n\n192.168.001.010 word\n"),
              (std::vector<Tok>{{5, "url:192.168.1.10"}, {5, "url:192.168.1"}, {5, "url:192.168"}, {5, "url:192"},
                                {1, "word"}}));
    // No tag is put in front of them.
    EXPECT_EQ(tokenize("Received: from [10.0.0.1]\n"),
              (std::vector<Tok>{{1, "rcvd:Received"}, {1, "rcvd:from"}, {5, "url:10.0.0.1"}, {5, "url:10.0.0"},
                                {5, "url:10.0"}, {5, "url:10"}}));
    // With the option off the address comes out once, zeros kept and without the "url:" prefix.
    block_on_subnets = false;
    EXPECT_EQ(tokenize("Subject: x\n\n192.168.001.010\n"), (std::vector<Tok>{{5, "192.168.001.010"}}));
}

TEST_F(TokenTest, UntaggedWordsOfNonTextPartsAreDropped) {
    REQUIRE_MIME();
    EXPECT_EQ(token_texts("Content-Type: application/octet-stream\n\nsecret words\n"),
              (std::vector<std::string>{"head:Content-Type", "head:application", "head:octet-stream"}));
    EXPECT_EQ(token_texts("Content-Type: video/mpeg\n\nsecret words\n"),
              (std::vector<std::string>{"head:Content-Type", "head:video", "head:mpeg"}));
    // Two parts in one message show that dropping follows the current part: it applies to the pdf
    // text and must end when the text/plain part begins.
    const std::string parts =
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
        "--b1\n"
        "Content-Type: application/pdf\n\n"
        "secret\n"
        "--b1\n"
        "Content-Type: text/plain\n\n"
        "plainword\n"
        "--b1--\n";
    std::vector<std::string> got = token_texts(parts);
    EXPECT_FALSE(contains(got, "secret"));
    EXPECT_TRUE(contains(got, "plainword"));
}

TEST_F(TokenTest, EmbeddedMessageHeaderIsNotTagged) {
    REQUIRE_MIME();
    // Only the outer header gets "head:". The inner Subject and From give bare words, and their
    // field names give no token.
    EXPECT_EQ(token_texts("Content-Type: message/rfc822\n\n"
                          "Subject: inner words\n"
                          "From: someone@example.com\n\n"
                          "body text\n"),
              (std::vector<std::string>{"head:Content-Type", "head:message", "head:rfc822", "inner", "words",
                                        "someone", "example.com", "body", "text"}));
}

TEST_F(TokenTest, IgnoreCaseFoldsTokens) {
    // Folding is checked only where the character-set tables are really built.
    REQUIRE_CHARSETS();
    ignore_case = true;
    EXPECT_EQ(token_texts("Subject: FREE Offer\n\nViagra VIAGRA\n"),
              (std::vector<std::string>{"subj:free", "subj:offer", "viagra", "viagra"}));
    ignore_case = false;
    EXPECT_EQ(token_texts("Subject: x\n\nViagra VIAGRA\n"), (std::vector<std::string>{"Viagra", "VIAGRA"}));
}

TEST_F(TokenTest, MessageCountInput) {
    // Cleared first, so that the totals checked below can only come from the count line: 12 spam,
    // 34 good.
    spam_msg_total = good_msg_total = 0;
    EXPECT_EQ(tokenize("\".MSG_COUNT\" 12 34\n\"money\" 12 3\n\"cash\" 1 2\n"),
              (std::vector<Tok>{{8, "\"money\" 12 3\n"}, {8, "\"cash\" 1 2\n"}}));
    EXPECT_EQ(spam_msg_total, 12u);
    EXPECT_EQ(good_msg_total, 34u);
    // Reading the count line switched the mode, lexer and next_message hook. They outlast the
    // message; TearDown puts them back.
    EXPECT_TRUE(msgcount_mode);
    EXPECT_FALSE(header_line_markup);  // for the rest of the process
    EXPECT_EQ(lexer, &msgcount_lexer);
    EXPECT_EQ(next_message, &msgcount_more);
    // No second count line follows, so there is no further message.
    EXPECT_FALSE(msgcount_more());
}

TEST_F(TokenTest, SecondCountHeaderStartsTheNextMessage) {
    MessageStream in("\".MSG_COUNT\" 1 2\n\"alpha\" 1 1\n\".MSG_COUNT\" 5 5\n\"beta\" 2 2\n");
    begin_message();
    // The second count line ends the first drain, and msgcount_more then reports that a message is
    // waiting.
    EXPECT_EQ(drain(), (std::vector<Tok>{{8, "\"alpha\" 1 1\n"}}));
    EXPECT_TRUE(msgcount_more());
    begin_message();  // stays with the count lexer
    EXPECT_EQ(drain(), (std::vector<Tok>{{8, "\"beta\" 2 2\n"}}));
    EXPECT_FALSE(msgcount_more());
}

TEST_F(TokenTest, CollectWordsCountsTokensAndTakesGivenCounts) {
    {
        MessageStream in("Subject: x\n\nspam spam spam eggs\n");
        token_table_t *table = token_table_create();
        collect_words(table);
        // Three "spam" and one "eggs" make a total of 4 over 2 distinct texts; the "x" of the
        // subject gives no token.
        EXPECT_EQ(table->distinct, 2u);
        EXPECT_EQ(table->total, 4u);
        wordtext_t spam = {4, reinterpret_cast<unsigned char *>(const_cast<char *>("spam"))};
        token_entry_t *e = token_table_find(table, &spam, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->occurrences, 1);  // capped
        token_table_release(table);
    }
    {
        MessageStream in("\".MSG_COUNT\" 7 8\n\"money\" 12 3\n");
        token_table_t *table = token_table_create();
        collect_words(table);
        EXPECT_EQ(table->distinct, 1u);
        wordtext_t money = {5, reinterpret_cast<unsigned char *>(const_cast<char *>("money"))};
        token_entry_t *e = token_table_find(table, &money, 0);
        ASSERT_NE(e, nullptr);
        // The line's own numbers become the entry's counts, and the entry is found under the word
        // without its quotes.
        EXPECT_EQ(e->bad, 12u);
        EXPECT_EQ(e->good, 3u);
        token_table_release(table);
    }
}

TEST_F(TokenTest, InvalidTagEndsTheProcess) {
    vexotest::CaptureFd err(2);
    // Stays -1 if set_tag returns normally, so the status check fails in that case too.
    int status = -1;
    try {
        set_tag("X-Other");
    } catch (const exit_exception &e) {
        status = e.status;
    }
    EXPECT_EQ(status, 3);
    // The message carries its position in token.cpp, so moving that line means changing this text.
    EXPECT_EQ(err.finish(), "src/token.cpp:311  invalid tag - 'X-Other'\n");
}

TEST_F(TokenTest, ReleaseThenNextMessage) {
    EXPECT_EQ(token_texts("Subject: first\n"), (std::vector<std::string>{"subj:first"}));
    token_release();
    // The next message must work from this cleared state, with begin_message setting the token up
    // again.
    EXPECT_EQ(current_token, nullptr);
    EXPECT_EQ(token_texts("Subject: second\n"), (std::vector<std::string>{"subj:second"}));
}
