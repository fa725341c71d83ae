// Text blocks (the passthrough store) and their byte accounting.
#include "textblock.h"

#include <cstdio>
#include <cstring>

#include "debug.h"
#include "xmem.h"

// Copies lines into a singly linked list that ends in one empty node between calls. textblock_add
// fills that tail node and hangs a fresh one behind it, so appending needs no search and no
// special case for the first line. Each allocation step charges the byte counters, and
// textblock_free takes the same amounts off again while it walks the list.
textblock_t *textblocks = nullptr;

namespace {

constexpr const char *SOURCE_NAME = "textblock.cpp";

// 32-bit counters, as the traces have always shown them.
uint32_t cur_bytes = 0;
uint32_t max_bytes = 0;
uint32_t tot_bytes = 0;

void account_add(uint32_t bytes) {
    cur_bytes += bytes;
    tot_bytes += bytes;
    // Only cur_bytes is ever reduced, so max_bytes keeps the peak across all blocks. The counters
    // are unsigned and wrap at 4 GiB.
    if (cur_bytes > max_bytes) max_bytes = cur_bytes;
}

unsigned long ul(uint32_t v) { return v; }

textline_t *new_node() {
    auto *node = static_cast<textline_t *>(xcalloc(1, sizeof(textline_t)));
    return node;
}

}  // namespace

void textblock_init() {
    if (textblocks != nullptr) textblock_free();
    auto *block = static_cast<textblock_t *>(xcalloc(1, sizeof(textblock_t)));
    block->head = block->tail = new_node();
    textblocks = block;
    // The empty first node is charged here, so each later add pays for its line and for the new
    // tail.
    uint32_t bytes = sizeof(textblock_t) + sizeof(textline_t);
    account_add(bytes);
    if (trace_at_least('t', 3))
        fprintf(dbgout, "%s:%d  %p %p %3lu *ini* cur: %lu, max: %lu, tot: %lu\n", SOURCE_NAME, 38,
                static_cast<void *>(block), static_cast<void *>(block->head), ul(bytes), ul(cur_bytes),
                ul(max_bytes), ul(tot_bytes));
}

void textblock_add(const unsigned char *bytes, uint32_t length) {
    textblock_t *block = textblocks;
    if (block == nullptr) return;
    textline_t *node = block->tail;
    node->leng = length;
    // An empty line allocates no text but still takes up a node.
    if (length > 0) {
        node->text = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(length) + 1));
        memcpy(node->text, bytes, length);
        node->text[length] = '\0';
    }
    // The terminator is not counted: a 10-byte line allocates 11 bytes of text but charges 10 plus
    // one node record.
    account_add(length + static_cast<uint32_t>(sizeof(textline_t)));
    if (trace_at_least('t', 3))
        fprintf(dbgout, "%s:%d  %p %p %3lu *add* cur: %lu, max: %lu, tot: %lu\n", SOURCE_NAME, 64,
                static_cast<void *>(node), static_cast<void *>(node->text), ul(length), ul(cur_bytes),
                ul(max_bytes), ul(tot_bytes));
    node->next = new_node();
    block->tail = node->next;
}

void textblock_free() {
    textblock_t *block = textblocks;
    if (block == nullptr) return;
    // Cleared first, so the global does not point at a block that is being released.
    textblocks = nullptr;
    textline_t *node = block->head;
    // Stops at the tail, the one node without a successor; it holds no line and is released
    // separately below.
    while (node->next != nullptr) {
        textline_t *next = node->next;
        cur_bytes -= node->leng + static_cast<uint32_t>(sizeof(textline_t));
        if (trace_at_least('t', 3))
            fprintf(dbgout, "%s:%d  %p %p %3lu *rel* cur: %lu, max: %lu, tot: %lu\n", SOURCE_NAME, 84,
                    static_cast<void *>(node), static_cast<void *>(node->text), ul(node->leng), ul(cur_bytes),
                    ul(max_bytes), ul(tot_bytes));
        xfree(node->text);
        xfree(node);
        node = next;
    }
    cur_bytes -= static_cast<uint32_t>(sizeof(textline_t));
    if (trace_at_least('t', 3))
        fprintf(dbgout, "%s:%d  %p %p *rel* cur: %lu, max: %lu, tot: %lu\n", SOURCE_NAME, 97,
                static_cast<void *>(block), static_cast<void *>(block->head), ul(cur_bytes), ul(max_bytes),
                ul(tot_bytes));
    xfree(node);
    xfree(block);
    // With this last step cur_bytes is back to its value before textblock_init, which makes a
    // leftover visible in the trace.
    cur_bytes -= static_cast<uint32_t>(sizeof(textblock_t));
    if (trace_at_least('t', 2))
        fprintf(dbgout, "cur: %lu, max: %lu, tot: %lu\n", ul(cur_bytes), ul(max_bytes), ul(tot_bytes));
}

textblock_accounting textblock_counters() { return {ul(cur_bytes), ul(max_bytes), ul(tot_bytes)}; }
