// The lexer driver: between the message reader and the scanner.
//
// It pulls the raw lines of the current message, drops earlier result headers
// while a header is read, recognises MIME boundary lines, undoes transfer
// encodings, turns CR LF into LF, caps long runs without separators, maps bytes
// through charset_table and refills the scanner. It owns the per-message lexer
// state (reset by lexer_init) and the choice between the rule-driven scanner and
// the line-based message-count lexer (msgcount_mode, never cleared once set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

struct lexer_t {
    int (*lex)();    // returns the class of the next token
    char **text;     // where it leaves the address of the token's bytes
    int *leng;       // where it leaves the token's length
};

extern lexer_t main_lexer;
extern lexer_t msgcount_lexer;
extern lexer_t *lexer;  // the current descriptor

// Per-message state.
extern bool msg_header;      // header lines are being read
extern bool header_ended;    // the empty line ending a header was met (read by passthrough)
extern uint32_t line_number; // newlines consumed by the scanner's newline rules
extern uint32_t lines_read;  // lines of positive length from the reader
extern bool msgcount_mode;   // message-count input was detected

// Scanner settings (configuration and -P).
extern bool strict_check;
extern bool tokenize_html_tags;
extern bool tokenize_html_script;

void lexer_init();
void reset_to_header();
// The scanner's refill: at most max bytes at dest; 0 at the end of the message.
int lexer_input(char *dest, int max);
// Called by the scanner before each action: the match begins `unread` bytes
// before the end of the scanner's input and is `leng` bytes long. Lets a
// boundary line that the driver has read ahead take effect where it stands.
void lexer_note_match(size_t unread, size_t leng, bool boundary_rule);
// Next-message step of message-count input.
bool msgcount_more();
