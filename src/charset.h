// Character-set tables: charset_table maps every input byte before it is scanned
// (and every byte of a decoded encoded word), casefold_table every byte of a
// finished token.
//
// Both tables are process-wide. They are rebuilt by init_charset_table for
// charset_default at the start of every message, and again for each charset
// parameter (got_charset) and encoded word met in the message; the settings
// ignore_case and replace_nonascii_characters are read at every rebuild.
// A name the character-set list does not know is not an error: it gives the
// default tables (identity, control characters other than tab and newline
// scanned as spaces), with a note on the debug stream (letter c).
#pragma once

#include <cstdint>

extern unsigned char charset_table[256];
extern unsigned char casefold_table[256];

// Settings (configuration and -P).
extern const char *charset_default;  // "us-ascii"
extern bool replace_nonascii_characters;
extern bool ignore_case;

// Identity tables, control bytes to space, ASCII capitals folded with ignore_case.
void set_default_tables();
// Selects the tables of a character-set name (case-blind, whole name); a null or
// unknown name gives the default tables.
void init_charset_table(const char *name);
// For a scanner match such as `charset="KOI8-R"` (NUL-terminated): normalises
// the name after the first "=" and selects its tables.
void got_charset(const char *match);
// casefold_table: every byte 128-255 that still maps to itself becomes "?".
void replace_nonascii();
