// Helpers of the tokenizer tests: in-memory messages, a plain line reader, the
// per-message set-up of the word collector, and token streams to compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "buff.h"
#include "charset.h"
#include "debug.h"
#include "lexer.h"
#include "mime.h"
#include "token.h"
#include "vexoconfig.h"
#include "vexoreader.h"
#include "wordhash.h"

namespace tokenizer_test {

struct Tok {
    int cls;
    std::string text;
    bool operator==(const Tok &o) const { return cls == o.cls && text == o.text; }
};
inline std::ostream &operator<<(std::ostream &os, const Tok &t) { return os << t.cls << ":\"" << t.text << "\""; }

// Lines straight from fpin, no mailbox separators: the tests see exactly the
// message they give.
inline int plain_line_reader(buff_t *buff) { return buff_fill_line(buff, fpin); }

// Makes a string the tokenizer's input stream for the scope.
class MessageStream {
  public:
    explicit MessageStream(std::string text) : text_(std::move(text)) {
        fp_ = text_.empty() ? fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
        saved_ = fpin;
        fpin = fp_;
        line_reader = plain_line_reader;
    }
    ~MessageStream() {
        fpin = saved_;
        if (fp_ != nullptr) fclose(fp_);
    }
    MessageStream(const MessageStream &) = delete;
    MessageStream &operator=(const MessageStream &) = delete;

  private:
    std::string text_;
    FILE *fp_ = nullptr;
    FILE *saved_ = nullptr;
};

// Every setting the tokenizer reads, back at its default.
inline void reset_tokenizer_settings() {
    header_line_markup = true;
    block_on_subnets = false;
    strict_check = false;
    tokenize_html_tags = true;
    tokenize_html_script = false;
    msgcount_mode = false;
    lexer = &main_lexer;
    passthrough = false;
    ignore_case = false;
    replace_nonascii_characters = false;
    verbose = 0;
    debug_mask = 0;
    test_mask = 0;
    dbgout = stderr;
    next_message = reader_next_message;
}

// The word collector's reset for a new message.
inline void begin_message() {
    mime_reset();
    token_init();
    lexer_init();
    init_charset_table(charset_default);
}

inline std::string token_text() {
    return std::string(reinterpret_cast<const char *>(current_token->text), current_token->leng);
}

// The tokens of the current input until the end of the message.
inline std::vector<Tok> drain() {
    std::vector<Tok> out;
    for (int cls; (cls = get_token()) != TC_END;) out.push_back({cls, token_text()});
    return out;
}

inline std::vector<Tok> tokenize(const std::string &message) {
    MessageStream in(message);
    begin_message();
    return drain();
}

// Only the texts, for the many cases where every token is class 1.
inline std::vector<std::string> texts(const std::vector<Tok> &toks) {
    std::vector<std::string> out;
    for (const Tok &t : toks) out.push_back(t.text);
    return out;
}
inline std::vector<std::string> token_texts(const std::string &message) { return texts(tokenize(message)); }

inline bool contains(const std::vector<std::string> &v, const std::string &s) {
    for (const auto &x : v)
        if (x == s) return true;
    return false;
}

// Whether the MIME module reads content types (the stand-in of an unfinished
// module does not); HTML and multipart cases need it.
inline bool mime_reads_types() {
    mime_reset();
    const char field[] = "Content-Type: text/html";
    mime_content(reinterpret_cast<const unsigned char *>(field), sizeof field - 1);
    bool ok = mime_current()->type == MIME_TEXT_HTML;
    mime_reset();
    return ok;
}

// Whether the character-set module builds real tables.
inline bool charsets_built() {
    set_default_tables();
    return charset_table['\r'] == ' ';
}

class TokenizerTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_tokenizer_settings(); }
    void TearDown() override {
        reset_tokenizer_settings();
        token_release();
    }
};

}  // namespace tokenizer_test

#define REQUIRE_MIME()                                                            \
    do {                                                                          \
        if (!tokenizer_test::mime_reads_types()) GTEST_SKIP() << "needs the MIME module"; \
    } while (0)
#define REQUIRE_CHARSETS()                                                                 \
    do {                                                                                   \
        if (!tokenizer_test::charsets_built()) GTEST_SKIP() << "needs the character-set module"; \
    } while (0)
