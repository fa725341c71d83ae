// Token texts (wordtext_t) and the token table of one message or accumulation.
//
// A token_table_t is a fixed 29989-bucket hash of distinct tokens with an entry
// each; nodes and entries come from block pools and are freed only with the
// table. Iteration follows insertion order until the table is sorted, and the
// byte order of the texts afterwards. collect_words drains the tokenizer for the
// current message into a table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

// --- token texts -------------------------------------------------------------

// New text in one block (length, pointer, bytes, NUL). With bytes present and
// length 0 the length is that of the NUL-terminated bytes; without bytes the
// caller fills them (no NUL is written).
wordtext_t *wordtext_create(const void *bytes, uint32_t length);
wordtext_t *wordtext_copy(const wordtext_t *src);
wordtext_t *wordtext_join(const wordtext_t *a, const wordtext_t *b);
// Compares NUL-terminated byte strings as unsigned bytes, stopping at the first
// difference or the end of b.
int wordtext_compare(const wordtext_t *a, const wordtext_t *b);
// At most width bytes, padded with blanks to width; width 0 writes all bytes.
void wordtext_print(const wordtext_t *t, int width, FILE *fp);
void wordtext_release(wordtext_t *t);

// --- token table -------------------------------------------------------------

inline constexpr uint32_t TOKEN_TABLE_BUCKETS = 29989;

struct token_node_t {
    wordtext_t *text;
    token_entry_t *entry;
    token_node_t *bucket_next;
    token_node_t *order_next;
};

struct token_pool_block;  // internal

struct token_table_t {
    token_node_t **buckets;
    token_pool_block *node_blocks;
    token_pool_block *entry_blocks;
    token_node_t *cursor;
    token_node_t *first, *last;
    uint32_t index;
    uint32_t distinct;
    uint32_t total;
    token_node_t **sorted;
    uint32_t node_used;    // nodes taken from the newest node block
    uint32_t entry_used;   // bytes taken from the newest entry block
    uint32_t entry_avail;  // bytes in the newest entry block
};

using token_initializer = void (*)(token_entry_t *);

token_table_t *token_table_create();
uint32_t token_hash(const wordtext_t *t);
// bucket 0 makes it compute the index.
token_entry_t *token_table_find(token_table_t *table, const wordtext_t *t, uint32_t bucket);
// The existing entry, or a new one (zero-filled without initializer); the table
// keeps its own copy of the text.
token_entry_t *token_table_insert(token_table_t *table, const wordtext_t *t, size_t entry_size,
                                  token_initializer init);
token_node_t *token_table_first(token_table_t *table);
token_node_t *token_table_next(token_table_t *table);
void token_table_sort(token_table_t *table);
void token_table_merge(token_table_t *dest, token_table_t *src, token_initializer init);
void token_table_release(token_table_t *table);

// RAII owner for token tables made by the message loop.
struct token_table_deleter {
    void operator()(token_table_t *t) const { token_table_release(t); }
};

// Fills the table with the tokens of the current message (resets the tokenizer).
void collect_words(token_table_t *table);

// Highest per-message occurrence count of one token (set by the scorer's prepare).
extern int occurrence_cap;
