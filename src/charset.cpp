// Character-set tables and the list of known character sets.
//
// Owns charset_table, casefold_table and the settings charset_default,
// replace_nonascii_characters and ignore_case. The list below is data: one row
// per character set, each naming the byte pairs written over the default tables
// and whether the non-ASCII replacement applies to it. KOI8-R and windows-1251
// Cyrillic land on code page 866, so one Russian word gives one token in all
// three encodings.
#include "charset.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "debug.h"

unsigned char charset_table[256];
unsigned char casefold_table[256];
const char *charset_default = "us-ascii";
bool replace_nonascii_characters = false;
bool ignore_case = false;

namespace {

struct charset_pair {
    unsigned char from;
    unsigned char to;
};

constexpr unsigned char lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Typographic quotes, no-break space and the copyright and registered signs.
constexpr charset_pair ascii_pairs[] = {
    {0x92, 0x27}, {0x93, 0x22}, {0x94, 0x22}, {0xA0, 0x20}, {0xA9, 0x20}, {0xAE, 0x20},
};

// Latin-9: currency signs (the euro at A4 among them) become "$", so they end a
// word; other symbols become blanks or their ASCII look-alikes.
constexpr charset_pair latin9_pairs[] = {
    {0xA0, 0x20}, {0xA1, 0x21}, {0xA2, 0x24}, {0xA3, 0x24}, {0xA4, 0x24}, {0xA5, 0x24},
    {0xA7, 0x20}, {0xA9, 0x20}, {0xAA, 0x20}, {0xAB, 0x22}, {0xAC, 0x20}, {0xAD, 0x20},
    {0xAE, 0x20}, {0xAF, 0x20}, {0xB0, 0x20}, {0xB1, 0x20}, {0xB2, 0x20}, {0xB3, 0x20},
    {0xB5, 0x20}, {0xB6, 0x20}, {0xB7, 0x20}, {0xB9, 0x20}, {0xBA, 0x20}, {0xBB, 0x22},
    {0xBC, 0x20}, {0xBD, 0x20}, {0xBF, 0x3F}, {0xD7, 0x2A}, {0xF7, 0x2F},
};

// windows-1251 to code page 866: the letters move in four blocks of sixteen
// (C0-EF to 80-AF, F0-FF to E0-EF), then the dash, the two "yo" letters and A9.
constexpr auto cp1251_pairs = [] {
    std::array<charset_pair, 68> p{};
    size_t n = 0;
    for (unsigned b = 0xC0; b <= 0xEF; ++b) p[n++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b - 0x40)};
    for (unsigned b = 0xF0; b <= 0xFF; ++b) p[n++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b - 0x10)};
    p[n++] = {0x97, 0xC4};
    p[n++] = {0xA8, 0xF0};
    p[n++] = {0xA9, 0xFF};
    p[n++] = {0xB8, 0xF1};
    return p;
}();

// KOI8-R to code page 866, the targets of bytes 80-FF, sixteen per row.
constexpr unsigned char koi8r_high[128] = {
    0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5, 0xDF, 0xDC, 0xDB, 0xDD, 0xDE,  // 80
    0xB0, 0xB1, 0x20, 0xF4, 0xFE, 0xFA, 0xFB, 0xF7, 0xF3, 0xF2, 0xFC, 0xF5, 0xF8, 0xFD, 0xF9, 0xF6,  // 90
    0xCD, 0xBA, 0xD5, 0xF1, 0xD6, 0xC9, 0xB8, 0xB7, 0xBB, 0xD4, 0xD3, 0xC8, 0xBE, 0xBD, 0xBC, 0xC6,  // A0
    0xC7, 0xCC, 0xB5, 0xF0, 0xB6, 0xB9, 0xD1, 0xD2, 0xCB, 0xCF, 0xD0, 0xCA, 0xD8, 0xD7, 0xCE, 0xFF,  // B0
    0xEE, 0xA0, 0xA1, 0xE6, 0xA4, 0xA5, 0xE4, 0xA3, 0xE5, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,  // C0
    0xAF, 0xEF, 0xE0, 0xE1, 0xE2, 0xE3, 0xA6, 0xA2, 0xEC, 0xEB, 0xA7, 0xE8, 0xED, 0xE9, 0xE7, 0xEA,  // D0
    0x9E, 0x80, 0x81, 0x96, 0x84, 0x85, 0x94, 0x83, 0x95, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E,  // E0
    0x8F, 0x9F, 0x90, 0x91, 0x92, 0x93, 0x86, 0x82, 0x9C, 0x9B, 0x87, 0x98, 0x9D, 0x99, 0x97, 0x9A,  // F0
};
constexpr auto koi8r_pairs = [] {
    std::array<charset_pair, 128> p{};
    for (unsigned i = 0; i < 128; ++i) p[i] = {static_cast<unsigned char>(0x80 + i), koi8r_high[i]};
    return p;
}();

struct charset_row {
    const char *name;
    const charset_pair *pairs;
    size_t pair_count;
    bool replace_nonascii;  // whether replace_nonascii_characters applies
};

constexpr charset_row charset_list[] = {
    {"default", nullptr, 0, true},
    {"us-ascii", ascii_pairs, std::size(ascii_pairs), true},
    {"iso8859-1", ascii_pairs, std::size(ascii_pairs), true},
    {"iso8859-2", nullptr, 0, false},
    {"iso8859-3", nullptr, 0, false},
    {"iso8859-4", nullptr, 0, false},
    {"iso8859-5", nullptr, 0, false},
    {"iso8859-6", nullptr, 0, false},
    {"iso8859-7", nullptr, 0, false},
    {"iso8859-8", nullptr, 0, false},
    {"iso8859-9", nullptr, 0, false},
    {"iso8859-10", nullptr, 0, false},
    {"iso8859-13", nullptr, 0, false},
    {"iso8859-14", nullptr, 0, false},
    {"iso8859-15", latin9_pairs, std::size(latin9_pairs), false},
    {"cp866", nullptr, 0, false},
    {"koi8-r", koi8r_pairs.data(), koi8r_pairs.size(), false},
    {"windows-1251", cp1251_pairs.data(), cp1251_pairs.size(), false},
    {"windows-1252", nullptr, 0, true},
    {"windows-1256", nullptr, 0, true},
    {"utf-8", nullptr, 0, true},
    {"iso2022-jp", nullptr, 0, true},
    {"euc-kr", nullptr, 0, true},
    {"iso2022-kr", nullptr, 0, true},
    {"ks-c-5601-1987", nullptr, 0, true},
    {"big5", nullptr, 0, true},
    {"csbig5", nullptr, 0, true},
    {"gb2312", nullptr, 0, true},
    {"csgb2312", nullptr, 0, true},
};
static_assert(std::size(charset_list) == 29);

bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (lower_ascii(static_cast<unsigned char>(*a)) != lower_ascii(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

const charset_row *find_charset(const char *name) {
    for (const charset_row &row : charset_list)
        if (same_name(row.name, name)) return &row;
    return nullptr;
}

}  // namespace

void set_default_tables() {
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        charset_table[b] = c;
        casefold_table[b] = ignore_case ? lower_ascii(c) : c;
    }
    // Carriage returns, form feeds and NULs are scanned as blanks.
    for (unsigned b = 0; b < 32; ++b)
        if (b != '\t' && b != '\n') charset_table[b] = ' ';
    charset_table[127] = ' ';
}

void replace_nonascii() {
    for (unsigned b = 128; b < 256; ++b)
        if (casefold_table[b] == b) casefold_table[b] = '?';
}

void init_charset_table(const char *name) {
    if (name == nullptr) name = "";
    const charset_row *row = find_charset(name);
    set_default_tables();
    if (row == nullptr) {
        if (trace_at_least('c', 1)) fprintf(dbgout, "Unknown charset '%s';  using default.\n", name);
        return;
    }
    if (trace_at_least('c', 2)) fprintf(dbgout, " ... found.\n");
    for (size_t i = 0; i < row->pair_count; ++i) charset_table[row->pairs[i].from] = row->pairs[i].to;
    if (replace_nonascii_characters && row->replace_nonascii) replace_nonascii();
}

void got_charset(const char *match) {
    if (match == nullptr) return;
    const char *p = match;
    while (*p != '\0' && *p != '=') ++p;
    if (*p == '=') ++p;
    const bool quoted = *p == '"';
    if (quoted) ++p;

    // Lower case, "_" as "-", and "iso-8859-5" spelled "iso8859-5" as in the list.
    std::string name;
    bool iso_dash_dropped = false;
    for (; *p != '\0'; ++p) {
        unsigned char c = lower_ascii(static_cast<unsigned char>(*p));
        if (quoted && c == '"') break;
        if (c == '_') c = '-';
        if (c == '-' && name == "iso" && !iso_dash_dropped) {
            iso_dash_dropped = true;
            continue;
        }
        name.push_back(static_cast<char>(c));
    }

    if (trace_at_least('c', 1)) fprintf(dbgout, "got_charset( '%s' )\n", name.c_str());
    init_charset_table(name.c_str());
}
