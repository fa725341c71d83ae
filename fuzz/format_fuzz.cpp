// The result formats: expand_format with any format into buffers of several
// sizes, after spamicity tags and formats, the header name and the log tag
// were set from the input, with a scorer that has scored a small message.
//
// Input: four bytes, then NUL-separated texts.
//   byte 0: bits 0-1 the scorer (Fisher, Robinson, Graham), bit 2 ternary mode,
//           bits 3-4 how often -T was given, bit 5 a registration line
//           (format_log_update) instead of the result line
//   byte 1, 2: spam and good counts of the message's one token
//   byte 3: spam_cutoff and ham_cutoff (an index into a list of pairs)
//   texts: the format, spamicity_tags, spamicity_formats, spam_header_name,
//          the log tag, the unregistered and the registered list letters
//
// Oracle: a buffer either ends the run with status 3 or holds the same text as
// the largest buffer; a text with two bytes to spare (one beyond its NUL)
// always fits. (The date directive is left out of the comparison: it may tick
// between two calls, and it is dropped when it does not fit.)
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "graham.h"
#include "robinson.h"
#include "wordhash.h"

namespace {

using namespace fuzzsupport;

constexpr size_t SIZES[] = {1, 2, 3, 8, 19, 20, 21, 64, FORMAT_BUFFER_SIZE, 1000};
constexpr size_t LARGEST = 1 << 16;

struct cutoffs {
    double spam, ham;
};
constexpr cutoffs CUTOFFS[] = {{0, 0}, {0.95, 0}, {0.99, 0.45}, {1e-300, 1e300}, {-1, 2}, {0.5, 0.5}};

struct outcome {
    int status;  // -1 when the text was made
    std::string text;
};

outcome expand(size_t size, const std::string &format, bool log_line, const std::string &unreg,
               const std::string &reg) {
    // Exactly the size asked for, so that a byte written past it is an error.
    std::unique_ptr<char[]> buf(new char[size]);
    memset(buf.get(), 'Z', size);
    char *result = nullptr;
    int status = guarded([&] {
        if (log_line)
            result = format_log_update(buf.get(), size, unreg.c_str(), reg.c_str(), 12, 3);
        else
            result = expand_format(buf.get(), size, format.c_str());
    });
    if (status != -1) return {status, ""};
    FUZZ_CHECK(result == buf.get());
    const void *nul = memchr(buf.get(), 0, size);
    FUZZ_CHECK(nul != nullptr);
    return {status, std::string(buf.get())};
}

void score_one_message(uint8_t spam, uint8_t good) {
    scorer->prepare();
    spam_msg_total = 10;
    good_msg_total = 20;
    std::unique_ptr<token_table_t, token_table_deleter> table(token_table_create());
    const char text[] = "token";
    wordtext_t *w = wordtext_create(text, sizeof text - 1);
    token_entry_t *e = token_table_insert(table.get(), w, sizeof(token_entry_t), nullptr);
    wordtext_release(w);
    e->occurrences = 1;
    e->bad = spam;
    e->good = good;
    scorer->score_message(table.get(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_bytes in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t spam = in.byte(), good = in.byte();
    const cutoffs cut = CUTOFFS[in.byte() % (sizeof CUTOFFS / sizeof CUTOFFS[0])];
    std::string format = in.until_nul();
    std::string tags = in.until_nul();
    std::string formats = in.until_nul();
    std::string header_name = in.until_nul();
    std::string tag = in.until_nul();
    std::string unreg = in.until_nul();
    std::string reg = in.until_nul();

    reset_settings();
    static const scorer_t *const scorers[] = {&fisher_scorer, &robinson_scorer, &graham_scorer, &robinson_scorer};
    scorer = scorers[flags & 3];
    ternary_mode = (flags & 0x04) != 0;
    binary_mode = !ternary_mode;
    spam_cutoff = cut.spam;
    ham_cutoff = cut.ham;
    const bool log_line = (flags & 0x20) != 0;

    int status = guarded([&] {
        set_terse_mode((flags >> 3) & 3);
        score_one_message(spam, good);
        if (!tags.empty()) set_spamicity_tags(tags.c_str());
        if (!formats.empty()) set_spamicity_formats(formats.c_str());
        if (!header_name.empty()) store_string_setting(&spam_header_name, header_name.c_str());
        if (!tag.empty()) store_string_setting(&logtag, tag.c_str());
        if (log_line) store_string_setting(&log_update_format, format.c_str());
    });
    if (status == -1) {
        for (int i = 0; i < 3; ++i) FUZZ_CHECK(is_double_format(spamicity_format(i)));
        outcome full = expand(LARGEST, format, log_line, unreg, reg);
        const bool dated = format.find('D') != std::string::npos;
        for (size_t s : SIZES) {
            outcome o = expand(s, format, log_line, unreg, reg);
            if (dated) continue;
            if (o.status == -1) {
                FUZZ_CHECK(full.status == -1);
                FUZZ_CHECK(o.text == full.text);
            } else {
                FUZZ_CHECK(o.status == EX_ERROR);
                FUZZ_CHECK(full.status != -1 || full.text.size() + 1 >= s);
            }
        }
    }
    release_run_state();
    reset_settings();
    return 0;
}
