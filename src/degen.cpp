// Token degeneration: the forms of a token and the choice among them.
#include "degen.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "debug.h"
#include "robinson.h"
#include "wordhash.h"

// Searches for a usable probability among simplified forms of a token. degenerate_token makes one
// pass over the whole text and, when there is a ":", a second over the part after the last one.
// Within a pass each length gets a fresh form_text, lowered in place in stages, and try_form
// carries the best probability so far from form to form. In first-match mode each result is
// checked at once, so the order of the forms decides the outcome.
bool degen_enabled = false;
bool degen_first_match = true;

namespace {

// EPSILON makes the bound strict despite rounding: 0.415 lies right at the distance and does not
// match, while 0.4 does.
bool is_match(double p) { return std::fabs(p - 0.5) - DEGEN_MATCH_DISTANCE > EPSILON; }

bool is_upper(unsigned char c) { return isupper(c) != 0; }
unsigned char to_lower(unsigned char c) { return static_cast<unsigned char>(tolower(c)); }

// Owns the working copy of one form.
struct form_text {
    wordtext_t *t;
    form_text(const unsigned char *bytes, uint32_t length) : t(wordtext_create(nullptr, length)) {
        memcpy(t->text, bytes, length);
        t->text[length] = '\0';
    }
    ~form_text() { wordtext_release(t); }
    // A copy would share t, and both destructors would release it.
    form_text(const form_text &) = delete;
    form_text &operator=(const form_text &) = delete;
};

}  // namespace

double try_form(const wordtext_t *form, token_entry_t *entry, double best) {
    const double p = rob_lookup_prob(form, entry);
    // A tie keeps the earlier form: with best 0.25, a p of 0.75 changes nothing.
    const double result = std::fabs(p - 0.5) > std::fabs(best - 0.5) ? p : best;
    if (trace_at_least('s', 3)) {
        fputs("***  ", dbgout);
        wordtext_print(form, 0, dbgout);
        fprintf(dbgout, " - o: %f, n: %f, a: %f\n", best, p, result);
    }
    return result;
}

double degenerate_token(const wordtext_t *token, token_entry_t *entry) {
    const unsigned char *text = token->text;
    const long n = token->leng;

    // "subj:FREE!!" gives tag_end 5, upper 4 and bangs 2.
    long tag_end = 0;  // just after the last ":"
    for (long i = 0; i < n; i++)
        if (text[i] == ':') tag_end = i + 1;
    long upper = 0;
    for (long i = tag_end; i < n; i++)
        if (is_upper(text[i])) upper += 1;
    long bangs = 0;  // the first byte never counts
    for (long i = n - 1; i > 0 && text[i] == '!'; i--) bangs += 1;

    double best = 0.5;
    // The first form of the first pass is the token itself, already looked up.
    bool first = true;
    const int passes = tag_end > 0 ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        const long start = pass == 0 ? 0 : tag_end;
        // Offset of the first byte after the tag within the form; 0 in the second pass, whose
        // forms start there.
        const long tag = pass == 0 ? tag_end : 0;
        long length = n - start;
        long run = bangs;
        do {
            form_text form(text + start, static_cast<uint32_t>(length));
            unsigned char *bytes = form.t->text;
            if (!first) best = try_form(form.t, entry, best);
            first = false;
            if (degen_first_match && is_match(best)) return best;
            if (upper > 0) {
                // Sparing the first letter gives "Free" from "FREE"; the block below then lowers
                // it to "free".
                for (long i = tag + 1; i < length; i++) bytes[i] = to_lower(bytes[i]);
                if (tag < length && is_upper(bytes[tag])) {
                    best = try_form(form.t, entry, best);
                    if (degen_first_match && is_match(best)) return best;
                    bytes[tag] = to_lower(bytes[tag]);
                }
                best = try_form(form.t, entry, best);
                if (degen_first_match && is_match(best)) return best;
            }
            // A run of "!" becomes one, then each shortening drops one byte.
            if (run > 1) {
                // "FREE!!!" is tried with three, one and no "!"; run then falls to -1 and ends the
                // loop.
                length -= run - 1;
                run = 1;
            } else {
                length -= 1;
                run -= 1;
            }
        } while (run >= 0);
    }
    return best;
}
