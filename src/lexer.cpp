// The lexer driver (minimal version: the scanner sees no input).
#include "lexer.h"

#include "scanner.h"

lexer_t main_lexer = {scanner_lex, &scanner_text, &scanner_leng};
lexer_t msgcount_lexer = {scanner_lex, &scanner_text, &scanner_leng};
lexer_t *lexer = &main_lexer;

bool msg_header = true;
bool header_ended = false;
uint32_t line_number = 0;
uint32_t lines_read = 0;
bool msgcount_mode = false;
bool strict_check = false;
bool tokenize_html_tags = true;
bool tokenize_html_script = false;

void lexer_init() {}
void reset_to_header() {}
int lexer_input(char *, int) { return 0; }
bool msgcount_more() { return false; }
