// get_token: the tokenizer's entry point and the post-processing of matches.
//
// Owns current_token (made on the first call, valid until the next one), the
// six header tag tokens (made by token_init, released by token_release at the
// end of a command run), the current tag and the pending subnet token. An
// invalid tag letter is an internal error: message on standard error, status 3.
#include "token.h"

#include <cstdio>
#include <cstring>

#include "charset.h"
#include "debug.h"
#include "exit_status.h"
#include "lexer.h"
#include "mime.h"
#include "scanner.h"
#include "vexoreader.h"
#include "wordhash.h"

// Turns the matches of the current lexer into the tokens that get_token hands out. Each match is
// laid into current_token and then, by its class, dropped, rewritten, tagged or split. set_tag and
// clear_tag steer the prefix through the shared current_tag, which points at an entry of tags, so
// token_init has to fill that array first. With block_on_subnets one address spreads over several
// calls, carried between them by subnet_pending and the text left in current_token.
wordtext_t *current_token = nullptr;
bool header_line_markup = true;
bool block_on_subnets = false;

namespace {

constexpr char INVALID_TAG[] = "%s:%d  invalid tag - '%s'\n";
constexpr char INVALID_TAG_FILE[] = "src/token.cpp";
constexpr int INVALID_TAG_LINE = 311;
constexpr char SUBNET_PREFIX[] = "url:";

enum tag_index { TAG_TO, TAG_FROM, TAG_RTRN, TAG_SUBJ, TAG_RCVD, TAG_HEAD, TAG_COUNT };
constexpr const char *TAG_TEXT[TAG_COUNT] = {"to:", "from:", "rtrn:", "subj:", "rcvd:", "head:"};
wordtext_t *tags[TAG_COUNT] = {};
const wordtext_t *current_tag = nullptr;

bool subnet_pending = false;

inline int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

void trace_token(int level) {
    if (!debug_letter('t') || verbose <= level) return;
    wordtext_print(current_token, 0, dbgout);
    fputc('\n', dbgout);
}

// Releases the old token, so whatever is built from its text must be finished first; in prefix_tag
// the join is an argument and so runs before the release.
void replace_current(wordtext_t *token) {
    wordtext_release(current_token);
    current_token = token;
}

void prefix_tag() {
    if (current_tag != nullptr) replace_current(wordtext_join(current_tag, current_token));
}

// "bounce-1234-joe" -> "bounce-#-joe": the first hyphen followed by digits
// leaves "#" for the digits; from there on every hyphen is dropped with the
// digits right behind it.
void rewrite_numbered_address(wordtext_t *t) {
    unsigned char *r = t->text;
    unsigned char *end = t->text + t->leng;
    unsigned char *w = nullptr;
    while (r < end) {
        if (*r == '-') {
            ++r;
            unsigned char *digits = r;
            while (r < end && *r >= '0' && *r <= '9') ++r;
            if (w == nullptr && r > digits) {
                *digits = '#';
                w = digits + 1;
            }
            if (r == end) break;
        }
        // The byte behind the digits is copied even when it is a hyphen, which is how the second
        // hyphen of bounce-#-joe survives; a-1-b-2c becomes a-#-bc. w does not pass r, so nothing
        // unread is overwritten.
        if (w != nullptr) *w++ = *r;
        ++r;
    }
    if (w != nullptr) t->leng = static_cast<uint32_t>(w - t->text);
}

// Starts the subnet sequence "url:a.b.c.d", "url:a.b.c", "url:a.b", "url:a".
void begin_subnets() {
    int a, b, c, d;
    char canonical[16 * 4];
    const char *text = reinterpret_cast<const char *>(current_token->text);
    const char *address = text;
    size_t address_len = current_token->leng;
    if (sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        int n = snprintf(canonical, sizeof canonical, "%d.%d.%d.%d", a % 256, b % 256, c % 256, d % 256);
        address = canonical;
        address_len = static_cast<size_t>(n);
    }
    size_t prefix_len = sizeof SUBNET_PREFIX - 1;
    wordtext_t *t = wordtext_create(nullptr, static_cast<uint32_t>(prefix_len + address_len));
    memcpy(t->text, SUBNET_PREFIX, prefix_len);
    memcpy(t->text + prefix_len, address, address_len);
    t->text[t->leng] = '\0';
    // Only now may the old token go: address can still point into its text.
    replace_current(t);
    subnet_pending = true;
}

bool next_subnet() {
    uint32_t i = current_token->leng;
    while (i > 0 && current_token->text[i - 1] != '.') --i;
    if (i == 0) {
        subnet_pending = false;
        return false;
    }
    current_token->leng = i - 1;
    current_token->text[i - 1] = '\0';
    return true;
}

bool accepts_untagged(mime_type type) {
    return type == MIME_MULTIPART || type == MIME_TEXT || type == MIME_TEXT_PLAIN || type == MIME_TEXT_HTML;
}

// The loop in get_token reads lexer afresh each round, so the switch takes effect with the next
// match. While header_line_markup is off, set_tag returns at once and the tag stays cleared.
void enter_msgcount_mode() {
    msgcount_mode = true;
    header_line_markup = false;
    lexer = &msgcount_lexer;
    clear_tag();
    next_message = msgcount_more;
}

// The length includes the tag: behind subj: a word may have 25 bytes, behind to: 27. It is
// measured before finish_token trims, so trailing blanks count too.
bool length_ok() {
    trace_token(1);
    return current_token->leng <= MAX_TOKEN_LEN;
}

// Blanks go before the colon, so "name: " ends as "name". Only one colon is cut, and one byte is
// kept even if it is a blank or a colon.
void finish_token() {
    wordtext_t *t = current_token;
    while (t->leng > 1 && t->text[t->leng - 1] == ' ') --t->leng;
    if (t->leng > 1 && t->text[t->leng - 1] == ':') --t->leng;
    for (uint32_t i = 0; i < t->leng; ++i) t->text[i] = casefold_table[t->text[i]];
    // The bytes behind the token are its own (or its match's), so the text
    // stays NUL-terminated for those who print it.
    t->text[t->leng] = '\0';
}

}  // namespace

int get_token() {
    if (block_on_subnets && subnet_pending && next_subnet()) return TC_IPADDR;
    if (current_token == nullptr) current_token = wordtext_create(nullptr, 0);

    int cls;
    for (;;) {
        cls = lexer->lex();
        // The token borrows the lexer's text instead of copying it, so rewrites in place touch the
        // match itself.
        current_token->text = reinterpret_cast<unsigned char *>(*lexer->text);
        current_token->leng = static_cast<uint32_t>(*lexer->leng);
        trace_token(2);

        bool accept = false;
        switch (cls) {
            case TC_END:
                accept = true;
                break;
            case TC_END_OF_HEADER:
                // The body of a message part is the header of the message inside it.
                if (mime_current()->type == MIME_MESSAGE) mime_push(mime_current());
                break;
            case TC_HEADER_NAME:
            case TC_TOKEN:
                if (cls == TC_HEADER_NAME) {
                    if (!header_line_markup) break;
                    auto *colon = static_cast<unsigned char *>(memchr(current_token->text, ':', current_token->leng));
                    if (colon != nullptr) current_token->leng = static_cast<uint32_t>(colon - current_token->text);
                }
                // A tag overrides the check on the part type; without one, the break leaves accept
                // false and the match is dropped.
                if (current_tag != nullptr)
                    prefix_tag();
                else if (!accepts_untagged(mime_current()->type))
                    break;
                accept = length_ok();
                break;
            case TC_NUMBERED_ADDR:
                rewrite_numbered_address(current_token);
                prefix_tag();
                accept = length_ok();
                break;
            case TC_IPADDR:
                if (!block_on_subnets) {
                    accept = length_ok();
                    break;
                }
                begin_subnets();
                return TC_IPADDR;
            case TC_MSG_COUNT_LINE:
                enter_msgcount_mode();
                break;
            case TC_COUNT_LINE:
                accept = true;
                break;
            case TC_BOUNDARY:
                break;
            default:
                accept = length_ok();
                break;
        }
        if (accept) break;
    }

    // The end of input carries no token to trim, and in msgcount mode the matches are handed on as
    // the lexer found them.
    if (cls != TC_END && !msgcount_mode) finish_token();
    return cls;
}

// Clears what the previous input left behind. The tag tokens are made together, so tags[0] stands
// for all six, and a later call keeps them.
void token_init() {
    lexer = msgcount_mode ? &msgcount_lexer : &main_lexer;
    lines_read = 0;
    mime_reset();
    subnet_pending = false;
    if (tags[0] == nullptr)
        for (int i = 0; i < TAG_COUNT; ++i) tags[i] = wordtext_create(TAG_TEXT[i], 0);
}

void token_release() {
    if (current_token != nullptr) wordtext_release(current_token);
    current_token = nullptr;
    for (auto &t : tags) {
        if (t != nullptr) wordtext_release(t);
        t = nullptr;
    }
    // Pointed at one of the tokens just released, so it must not outlive them.
    current_tag = nullptr;
    subnet_pending = false;
    scanner_release();
}

// Picks the tag by the first letter of field, in either case. For r the third letter decides:
// Return-Path gives rtrn:, Received gives rcvd:. An empty field lands in the error branch.
void set_tag(const char *field) {
    if (!header_line_markup) return;
    const mime_part_t *part = mime_current();
    if (part != nullptr && !mime_is_root(part) && part->parent != nullptr && part->parent->type == MIME_MESSAGE) {
        current_tag = nullptr;
        return;
    }
    switch (lower(static_cast<unsigned char>(field[0]))) {
        case 'f': current_tag = tags[TAG_FROM]; return;
        case 'h': current_tag = tags[TAG_HEAD]; return;
        case 'r':
            // The test of field[1] keeps the look at field[2] from running past the end of a
            // one-letter field.
            current_tag = (field[1] != '\0' && lower(static_cast<unsigned char>(field[2])) == 't') ? tags[TAG_RTRN]
                                                                                                    : tags[TAG_RCVD];
            return;
        case 's': current_tag = tags[TAG_SUBJ]; return;
        case 't': current_tag = tags[TAG_TO]; return;
        default:
            fprintf(stderr, INVALID_TAG, INVALID_TAG_FILE, INVALID_TAG_LINE, field);
            end_process(EX_ERROR);
    }
}

void clear_tag() { current_tag = nullptr; }
