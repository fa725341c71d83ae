// Character-set tables: charset_table maps every input byte before it is scanned,
// casefold_table every byte of a finished token.
//
// Both are process-wide and rebuilt by init_charset_table for charset_default at
// the start of every message and for each charset parameter and encoded word met.
#pragma once

#include <cstdint>

extern unsigned char charset_table[256];
extern unsigned char casefold_table[256];

// Settings (configuration and -P).
extern const char *charset_default;  // "us-ascii"
extern bool replace_nonascii_characters;
extern bool ignore_case;

void set_default_tables();
void init_charset_table(const char *name);
void got_charset(const char *match);
void replace_nonascii();
