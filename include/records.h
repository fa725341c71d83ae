// Shared records of the classifier: token texts, stored counts, line buffers,
// text blocks, run-mode bits, message statuses and token classes.
//
// These are plain records; the operations on them live in the modules that own
// them (wordhash for wordtext_t and token tables, buff and textblock for the
// line containers, datastore for wordcounts_t).
#pragma once

#include <cstddef>
#include <cstdint>

// Every is-zero test of the scoring code compares with the double machine epsilon.
inline constexpr double EPSILON = 2.220446049250313e-16;

// A token's text: a length and the bytes. The bytes need not end in NUL, but
// texts made by wordtext_create carry one behind them.
struct wordtext_t {
    uint32_t leng;
    unsigned char *text;
};

// Stored counts of one token: spam count (index 0), good count (index 1) and
// the date of the last write (year*10000 + month*100 + day, 0 for none).
enum : int { IX_SPAM = 0, IX_GOOD = 1 };
struct wordcounts_t {
    uint32_t count[2];
    uint32_t date;
};

// Run mode: one byte of bits, cleared at the start of every command line.
enum : uint8_t {
    RM_CLASSIFY = 0x01,
    RM_UPDATE = 0x02,
    RM_REG_SPAM = 0x04,
    RM_REG_GOOD = 0x08,
    RM_UNREG_SPAM = 0x10,
    RM_UNREG_GOOD = 0x20,
    RM_REGISTER_MASK = 0x3c,
};

// Message status as returned by a scorer's classify; RC_NONE is the loop status
// of a run that scored nothing.
enum : int { RC_SPAM = 0, RC_HAM = 1, RC_UNSURE = 2, RC_NONE = 3 };

// Token classes returned by the scanner and by get_token.
enum token_class : int {
    TC_END = 0,
    TC_TOKEN = 1,
    TC_HEADER_NAME = 2,
    TC_END_OF_HEADER = 3,
    TC_BOUNDARY = 4,
    TC_IPADDR = 5,
    TC_NUMBERED_ADDR = 6,
    TC_MSG_COUNT_LINE = 7,
    TC_COUNT_LINE = 8,
};

// A window on a byte array that receives lines: t.text/t.leng are the bytes and
// the number used, `read` is where the last line read begins, `size` the capacity.
struct buff_t {
    wordtext_t t;
    uint32_t read;
    uint32_t size;
};

// One stored line of a text block; the last node of a block is always empty.
struct textline_t {
    textline_t *next;
    uint32_t leng;
    unsigned char *text;  // copy of the bytes followed by NUL; none for length 0
};

// A list of copied lines: the passthrough store.
struct textblock_t {
    textline_t *head;
    textline_t *tail;
};

// Per-token entry of a token table (all zero when created).
struct token_entry_t {
    int32_t occurrences;  // capped at the scorer's occurrence cap per message
    uint32_t good;        // good count found in the wordlists or given by a count line
    uint32_t bad;         // spam count, likewise
    double prob;          // probability as last computed by the scorer
};
