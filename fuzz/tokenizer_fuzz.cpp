// One input through the whole tokenizer: the message reader, the lexer driver,
// the scanner, the MIME decoders, the character sets, get_token and
// collect_words, message after message until the reader has no more; with -p,
// the passthrough store and the output of each scored message as well.
//
// Input: two bytes of settings, then the message file.
//   byte 0: 0x01 header_line_markup, 0x02 strict_check, 0x04 tokenize_html_tags,
//           0x08 block_on_subnets, 0x10 ignore_case, 0x20
//           replace_nonascii_characters, 0x40 tokenize_html_script, 0x80 mailbox
//           mode (-M)
//   byte 1: 0x01 passthrough (-p) with the result written, 0x02 every debug
//           letter at verbosity 5 and the scanner's rule trace (to /dev/null),
//           0x04 combined header counts (-H), 0x08 a spam subject tag,
//           bits 4-6 the default character set (an index into a short list),
//           0x80 token degeneration (-Pd) while the message is scored
//
// Oracle: besides the sanitizers, the tokens of each message (check_tokens) and
// the lines that passthrough keeps (check_stored).
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "textblock.h"
#include "wordhash.h"

namespace {

using namespace fuzzsupport;

const char *const charsets[8] = {"us-ascii", "iso-8859-1", "utf-8",     "koi8-r",
                                 "windows-1251", "iso-8859-15", "unknown-x", "iso-8859-2"};
constexpr uint32_t MAX_TOKEN_BYTES = 30;

void apply_flags(uint8_t a, uint8_t b) {
    header_line_markup = (a & 0x01) != 0;
    strict_check = (a & 0x02) != 0;
    tokenize_html_tags = (a & 0x04) != 0;
    block_on_subnets = (a & 0x08) != 0;
    ignore_case = (a & 0x10) != 0;
    replace_nonascii_characters = (a & 0x20) != 0;
    tokenize_html_script = (a & 0x40) != 0;
    mbox_mode = (a & 0x80) != 0;
    passthrough = (b & 0x01) != 0;
    if (b & 0x02) {
        debug_mask = 0xffffffffu;
        test_mask = 1u << ('L' - 'A');
        verbose = 5;
        dbgout = null_stream();
    }
    combined_header_counts = (b & 0x04) != 0;
    spam_subject_tag = (b & 0x08) ? "[SPAM]" : nullptr;
    charset_default = charsets[(b >> 4) & 7];
    degen_enabled = (b & 0x80) != 0;
}

// Outside message-count input (whose lines are tokens as read) every token
// is 1 to 30 bytes, and with ignore_case holds no capital ASCII letter.
void check_tokens(token_table_t *table) {
    uint32_t count = 0;
    for (token_node_t *n = token_table_first(table); n != nullptr; n = token_table_next(table)) {
        ++count;
        FUZZ_CHECK(n->text != nullptr && n->entry != nullptr);
        if (msgcount_mode) continue;
        FUZZ_CHECK(n->text->leng >= 1 && n->text->leng <= MAX_TOKEN_BYTES);
        if (ignore_case)
            for (uint32_t i = 0; i < n->text->leng; ++i) FUZZ_CHECK(n->text->text[i] < 'A' || n->text->text[i] > 'Z');
    }
    FUZZ_CHECK(count == table->distinct);
}

// The lines the passthrough store kept of the message.
std::string stored_lines() {
    std::string out;
    if (textblocks == nullptr) return out;
    for (textline_t *l = textblocks->head; l != nullptr && l->next != nullptr; l = l->next)
        if (l->leng > 0) out.append(reinterpret_cast<const char *>(l->text), l->leng);
    return out;
}

// Without mailbox mode the file is one message, and the passthrough store
// keeps every line of it but the old result headers: when there are none, all
// of the file (only its first message for the batch formats, whose
// separators still end a message).
void check_stored(const std::string &file) {
    if (!passthrough || mbox_mode || msgcount_mode) return;
    if (file.find(spam_header_name) != std::string::npos) return;
    const std::string stored = stored_lines();
    if (!file.empty() && (file[0] == '#' || file[0] == 'M'))
        FUZZ_CHECK(file.compare(0, stored.size(), stored) == 0);
    else
        FUZZ_CHECK(stored == file);
}

void tokenize_all(const std::string &file) {
    open_input_option(scratch_dir::instance().file("message").c_str());
    scorer->prepare();
    reader_init(0, nullptr);
    while (next_message()) {
        std::unique_ptr<token_table_t, token_table_deleter> table(token_table_create());
        passthrough_begin();
        collect_words(table.get());
        check_tokens(table.get());
        check_stored(file);
        if (passthrough) {
            scorer->score_message(table.get(), nullptr);
            write_message(scorer->classify());
        }
        table.reset();
        stats_clear();
        passthrough_end();
    }
    reader_done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_bytes in(data, size);
    uint8_t a = in.byte(), b = in.byte();
    const std::string file = in.rest();
    write_scratch_file("message", file.data(), file.size());

    reset_settings();
    apply_flags(a, b);
    fpo = null_stream();
    guarded([&] { tokenize_all(file); });
    release_run_state();
    reset_settings();
    return 0;
}
