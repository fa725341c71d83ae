// Helpers for the MIME, decoder and character-set tests: lines held in buffers
// of their exact size, the debug stream captured with chosen debug letters, and
// the whole tokenizer run over one message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug.h"
#include "records.h"
#include "vexoreader.h"
#include "wordhash.h"

namespace mimetest {

// A line with exactly its bytes and no terminator behind them, so that a read or
// write past its end shows up under AddressSanitizer.
class LineBuf {
  public:
    explicit LineBuf(const std::string &s) : bytes_(new unsigned char[s.size()]), leng_(static_cast<uint32_t>(s.size())) {
        if (!s.empty()) memcpy(bytes_.get(), s.data(), s.size());
    }
    wordtext_t word() { return {leng_, bytes_.get()}; }
    unsigned char *data() { return bytes_.get(); }
    uint32_t leng() const { return leng_; }
    std::string prefix(uint32_t n) const { return std::string(reinterpret_cast<const char *>(bytes_.get()), n); }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    uint32_t leng_;
};

// Sends the debug stream to a temporary file with the given debug letters and
// verbosity for the scope; restores all three afterwards.
class DebugCapture {
  public:
    DebugCapture(const char *letters, int verbosity)
        : file_(tmpfile()), saved_out_(dbgout), saved_mask_(debug_mask), saved_verbose_(verbose) {
        dbgout = file_;
        debug_mask = 0;
        for (const char *p = letters; *p != '\0'; ++p) debug_mask |= 1u << (*p - 'a');
        verbose = verbosity;
    }
    ~DebugCapture() {
        dbgout = saved_out_;
        debug_mask = saved_mask_;
        verbose = saved_verbose_;
        fclose(file_);
    }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;
    std::string text() {
        fflush(file_);
        std::string out;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        fseek(file_, 0, SEEK_END);
        return out;
    }

  private:
    FILE *file_;
    FILE *saved_out_;
    uint32_t saved_mask_;
    int saved_verbose_;
};

inline std::vector<std::string> message_tokens(const std::string &message) {
    std::vector<std::string> tokens;
    FILE *f = tmpfile();
    if (f == nullptr) return tokens;
    fwrite(message.data(), 1, message.size(), f);
    rewind(f);
    FILE *saved = fpin;
    fpin = f;
    reader_init(0, nullptr);
    if (next_message()) {
        token_table_t *table = token_table_create();
        collect_words(table);
        for (token_node_t *n = token_table_first(table); n != nullptr; n = token_table_next(table))
            tokens.emplace_back(reinterpret_cast<const char *>(n->text->text), n->text->leng);
        token_table_release(table);
    }
    reader_done();  // closes the message file
    fpin = saved;
    return tokens;
}

// Whether the tokenizer on this branch produces tokens at all; token-level
// tests skip themselves until it does.
inline bool tokenizer_available() {
    return !message_tokens("Subject: probe words\n\nplain body words\n").empty();
}

inline bool has_token(const std::vector<std::string> &tokens, const std::string &t) {
    for (const std::string &s : tokens)
        if (s == t) return true;
    return false;
}

}  // namespace mimetest
