// Token texts and the token table.
#include "wordhash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "xmem.h"

// Stores token texts as single heap blocks and collects distinct tokens, with their counts, in a
// hash table. An insert hashes the text, looks along that bucket's chain and, when nothing
// matches, takes a node and an entry from growing pools and links the node into both the chain and
// an insertion-order list. Sorting adds an array of node pointers that iteration then follows
// instead of the list, so inserts belong before the sort. The iteration position is kept in the
// table itself, which allows one walk per table at a time.
int occurrence_cap = 1;

// --- token texts -------------------------------------------------------------

wordtext_t *wordtext_create(const void *bytes, uint32_t length) {
    if (bytes != nullptr && length == 0) length = static_cast<uint32_t>(strlen(static_cast<const char *>(bytes)));
    auto *t = static_cast<wordtext_t *>(xmalloc(sizeof(wordtext_t) + length + 1));
    t->leng = length;
    t->text = reinterpret_cast<unsigned char *>(t + 1);
    if (bytes != nullptr) {
        memcpy(t->text, bytes, length);
        t->text[length] = '\0';
    }
    return t;
}

// Passing no bytes to wordtext_create bypasses its strlen rule, so a text of length 0 stays empty
// and embedded NULs are copied.
wordtext_t *wordtext_copy(const wordtext_t *src) {
    wordtext_t *t = wordtext_create(nullptr, src->leng);
    if (src->text != nullptr) memcpy(t->text, src->text, src->leng);
    t->text[src->leng] = '\0';
    return t;
}

wordtext_t *wordtext_join(const wordtext_t *a, const wordtext_t *b) {
    wordtext_t *t = wordtext_create(nullptr, a->leng + b->leng);
    memcpy(t->text, a->text, a->leng);
    memcpy(t->text + a->leng, b->text, b->leng);
    t->text[t->leng] = '\0';
    return t;
}

// Ignores leng, so both texts need their NUL. Testing only y for the end is enough: if x ends
// first, its NUL differs from *y and stops the loop. "ab" against "abc" gives 0 - 99 = -99.
int wordtext_compare(const wordtext_t *a, const wordtext_t *b) {
    const unsigned char *x = a->text;
    const unsigned char *y = b->text;
    while (*y != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

void wordtext_print(const wordtext_t *t, int width, FILE *fp) {
    uint32_t n = t->leng;
    if (width > 0 && n > static_cast<uint32_t>(width)) n = static_cast<uint32_t>(width);
    fwrite(t->text, 1, n, fp);
    for (int i = static_cast<int>(n); i < width; ++i) fputc(' ', fp);
}

// One call frees everything because the bytes lie in the same block as the header.
void wordtext_release(wordtext_t *t) { xfree(t); }

// --- token table -------------------------------------------------------------

struct token_pool_block {
    token_pool_block *next;
    // Aligned so that the array of nodes, which hold pointers, can start right here.
    alignas(8) unsigned char data[];
};

namespace {

constexpr uint32_t NODES_PER_BLOCK = 2000;
constexpr size_t ENTRY_BLOCK_SLACK = 20000;

token_pool_block *new_block(token_pool_block *next, size_t bytes) {
    auto *b = static_cast<token_pool_block *>(xmalloc(sizeof(token_pool_block) + bytes));
    b->next = next;
    return b;
}

// Only the newest block has room; the 2001st node opens a second one. Blocks are never moved, so
// node pointers in chains and lists stay valid.
token_node_t *take_node(token_table_t *table) {
    if (table->node_blocks == nullptr || table->node_used == NODES_PER_BLOCK) {
        table->node_blocks = new_block(table->node_blocks, NODES_PER_BLOCK * sizeof(token_node_t));
        table->node_used = 0;
    }
    auto *nodes = reinterpret_cast<token_node_t *>(table->node_blocks->data);
    return &nodes[table->node_used++];
}

token_entry_t *take_entry(token_table_t *table, size_t size) {
    // Rounds up to a multiple of 4: 10 becomes 13 & ~3 = 12.
    size = (size + 3) & ~size_t{3};
    // entry_used never exceeds entry_avail, so the unsigned subtraction cannot wrap. A remainder
    // too small for this entry is left unused.
    if (table->entry_blocks == nullptr || table->entry_avail - table->entry_used < size) {
        // Adding the size to the slack makes even an entry larger than the slack fit; for 16-byte
        // entries a block has 20016 bytes, room for 1251.
        size_t bytes = size + ENTRY_BLOCK_SLACK;
        table->entry_blocks = new_block(table->entry_blocks, bytes);
        table->entry_used = 0;
        table->entry_avail = static_cast<uint32_t>(bytes);
    }
    void *p = table->entry_blocks->data + table->entry_used;
    table->entry_used += static_cast<uint32_t>(size);
    return static_cast<token_entry_t *>(p);
}

void free_blocks(token_pool_block *b) {
    while (b != nullptr) {
        token_pool_block *next = b->next;
        xfree(b);
        b = next;
    }
}

}  // namespace

token_table_t *token_table_create() {
    auto *table = static_cast<token_table_t *>(xcalloc(1, sizeof(token_table_t)));
    table->buckets = static_cast<token_node_t **>(xcalloc(TOKEN_TABLE_BUCKETS, sizeof(token_node_t *)));
    return table;
}

// Overflow wraps modulo 2^32, which is harmless here. "abc" gives (97 * 31 + 98) * 31 + 99 =
// 96354, and modulo 29989 that is bucket 6387.
uint32_t token_hash(const wordtext_t *t) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < t->leng; ++i) h = h * 31 + t->text[i];
    return h % TOKEN_TABLE_BUCKETS;
}

token_entry_t *token_table_find(token_table_t *table, const wordtext_t *t, uint32_t bucket) {
    // A text that really belongs in bucket 0 is merely hashed again, with the same result.
    if (bucket == 0) bucket = token_hash(t);
    for (token_node_t *n = table->buckets[bucket]; n != nullptr; n = n->bucket_next)
        if (n->text->leng == t->leng && memcmp(n->text->text, t->text, t->leng) == 0) return n->entry;
    return nullptr;
}

token_entry_t *token_table_insert(token_table_t *table, const wordtext_t *t, size_t entry_size,
                                  token_initializer init) {
    uint32_t bucket = token_hash(t);
    if (token_entry_t *found = token_table_find(table, t, bucket)) return found;

    table->distinct += 1;
    token_node_t *node = take_node(table);
    token_entry_t *entry = take_entry(table, entry_size);
    // Pool memory is not cleared by take_entry, so an initializer must set every field that is
    // read later.
    if (init != nullptr)
        init(entry);
    else
        memset(entry, 0, entry_size);
    node->text = wordtext_copy(t);
    node->entry = entry;
    node->bucket_next = table->buckets[bucket];
    node->order_next = nullptr;
    table->buckets[bucket] = node;
    if (table->last != nullptr)
        table->last->order_next = node;
    else
        table->first = node;
    table->last = node;
    return entry;
}

token_node_t *token_table_first(token_table_t *table) {
    if (table->sorted != nullptr) {
        table->index = 0;
        return table->distinct > 0 ? table->sorted[0] : nullptr;
    }
    table->cursor = table->first;
    return table->cursor;
}

token_node_t *token_table_next(token_table_t *table) {
    if (table->sorted != nullptr) {
        table->index += 1;
        return table->index < table->distinct ? table->sorted[table->index] : nullptr;
    }
    if (table->cursor != nullptr) table->cursor = table->cursor->order_next;
    return table->cursor;
}

void token_table_sort(token_table_t *table) {
    // An empty table stays unsorted, and a repeated call keeps the first array.
    if (table->distinct == 0 || table->sorted != nullptr) return;
    auto **array = static_cast<token_node_t **>(xmalloc(table->distinct * sizeof(token_node_t *)));
    uint32_t count = 0;
    for (token_node_t *n = table->first; n != nullptr; n = n->order_next) array[count++] = n;
    std::sort(array, array + count, [](const token_node_t *a, const token_node_t *b) {
        return wordtext_compare(a->text, b->text) < 0;
    });
    table->distinct = count;
    table->sorted = array;
}

namespace {

void print_first_token(token_table_t *table, const char *end) {
    token_node_t *n = table->first;
    if (n == nullptr) return;
    printf("%20.20s %5d %5d%s", reinterpret_cast<const char *>(n->text->text), static_cast<int>(n->entry->bad),
           static_cast<int>(n->entry->good), end);
}

}  // namespace

// Counts are added to whatever init leaves in a new entry, so it should start them at zero: good 2
// in dest and 3 in src become 5. Walking src moves its iteration position.
void token_table_merge(token_table_t *dest, token_table_t *src, token_initializer init) {
    dest->total += src->total;
    if (verbose > 20) {
        printf("%5lu  ", static_cast<unsigned long>(dest->total));
        print_first_token(src, "  ");
    }
    for (token_node_t *n = token_table_first(src); n != nullptr; n = token_table_next(src)) {
        if (n->text == nullptr) continue;
        token_entry_t *to = token_table_insert(dest, n->text, sizeof(token_entry_t), init);
        to->occurrences += n->entry->occurrences;
        to->good += n->entry->good;
        to->bad += n->entry->bad;
    }
    if (verbose > 200) print_first_token(dest, "\n");
}

void token_table_release(token_table_t *table) {
    if (table == nullptr) return;
    // Texts are allocated one by one outside the pools, so they must go while the nodes pointing
    // to them still exist. The insertion list reaches every node, sorted or not.
    for (token_node_t *n = table->first; n != nullptr; n = n->order_next) wordtext_release(n->text);
    free_blocks(table->node_blocks);
    free_blocks(table->entry_blocks);
    xfree(table->sorted);
    xfree(table->buckets);
    xfree(table);
}
