// collect_words: drains the tokenizer for the current message into a token table.
//
// No state of its own: it resets the MIME stack, the token module, the lexer
// and the character set for the message, then inserts every token get_token
// returns. A counted-token line ('"token" spam good') gives its token with the
// counts it carries; a malformed one gives what lies between its first byte
// and the next double quote, with counts read as far as they are numbers.
#include <cstdlib>
#include <cstring>

#include "charset.h"
#include "debug.h"
#include "lexer.h"
#include "mime.h"
#include "token.h"
#include "wordhash.h"

namespace {

// A counted-token line reads: "token" spam good. Narrows the text to the token
// and returns the two counts.
void split_count_line(wordtext_t *t, uint32_t *bad, uint32_t *good) {
    unsigned char *open = t->text;
    unsigned char *end = t->text + t->leng;
    unsigned char *close = open + 1;
    while (close < end && *close != '"') ++close;
    const char *numbers = reinterpret_cast<const char *>(close < end ? close + 1 : end);
    char *after = nullptr;
    *bad = static_cast<uint32_t>(strtoul(numbers, &after, 10));
    *good = static_cast<uint32_t>(strtoul(after, nullptr, 10));
    t->text = open + 1;
    t->leng = static_cast<uint32_t>(close - (open + 1));
}

}  // namespace

void collect_words(token_table_t *table) {
    if (debug_letter('w') && verbose > 2) fprintf(dbgout, "### collect_words() begins\n");

    mime_reset();
    token_init();
    lexer_init();
    init_charset_table(charset_default);

    for (;;) {
        int cls = get_token();
        if (cls == TC_END) break;
        wordtext_t token = *current_token;
        uint32_t bad = 0, good = 0;
        if (cls == TC_COUNT_LINE) split_count_line(&token, &bad, &good);

        token_entry_t *entry = token_table_insert(table, &token, sizeof(token_entry_t), nullptr);
        if (entry->occurrences < occurrence_cap) entry->occurrences += 1;
        table->total += 1;
        if (debug_letter('w') && verbose > 3) {
            fprintf(dbgout, "%3d ", static_cast<int>(table->total));
            wordtext_print(&token, 0, dbgout);
            fputc('\n', dbgout);
        }
        if (cls == TC_COUNT_LINE) {
            entry->bad = bad;
            entry->good = good;
        }
    }

    if (debug_letter('w') && verbose > 2) fprintf(dbgout, "### collect_words() ends\n");
}
