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
//           bits 4-7 the default character set (an index into a short list)
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "textblock.h"
#include "wordhash.h"

namespace {

using namespace fuzzsupport;

const char *const charsets[] = {"us-ascii", "iso-8859-1", "utf-8", "koi8-r", "windows-1251", "iso-8859-15",
                                "cp866",    "unknown-x",  "iso-8859-2"};
constexpr size_t CHARSET_COUNT = sizeof charsets / sizeof charsets[0];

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
    charset_default = charsets[(b >> 4) % CHARSET_COUNT];
}

void tokenize_all() {
    open_input_option(scratch_dir::instance().file("message").c_str());
    scorer->prepare();
    reader_init(0, nullptr);
    while (next_message()) {
        std::unique_ptr<token_table_t, token_table_deleter> table(token_table_create());
        passthrough_begin();
        collect_words(table.get());
        uint32_t count = 0;
        for (token_node_t *n = token_table_first(table.get()); n != nullptr; n = token_table_next(table.get())) {
            FUZZ_CHECK(n->text != nullptr);
            ++count;
        }
        FUZZ_CHECK(count == table->distinct);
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
    write_scratch_file("message", in.data(), in.size());

    reset_settings();
    apply_flags(a, b);
    fpo = null_stream();
    guarded(tokenize_all);
    release_run_state();
    reset_settings();
    return 0;
}
