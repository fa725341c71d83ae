// Character-set tables (minimal version: identity tables).
#include "charset.h"

unsigned char charset_table[256];
unsigned char casefold_table[256];
const char *charset_default = "us-ascii";
bool replace_nonascii_characters = false;
bool ignore_case = false;

void set_default_tables() {
    for (int b = 0; b < 256; ++b) charset_table[b] = casefold_table[b] = static_cast<unsigned char>(b);
}
void init_charset_table(const char *) { set_default_tables(); }
void got_charset(const char *) {}
void replace_nonascii() {}
