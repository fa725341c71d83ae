// Token texts and the token table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "wordhash.h"

namespace {

// Checks token texts and the table that maps them to entries with counts: creation, printing,
// hashing, insertion, order, merging and growth. text_ptr owns one text and releases it at the end
// of its scope. Tables, and the results of wordtext_join and wordtext_copy, are released by hand
// in each test. Entries returned by an insert are used directly to set counts, and must not be
// used once their table is released.
struct text_ptr {
    wordtext_t *t;
    explicit text_ptr(const char *s) : t(wordtext_create(s, 0)) {}
    ~text_ptr() { wordtext_release(t); }
};

std::string printed(const char *s, int width) {
    text_ptr t(s);
    char *buf = nullptr;
    size_t len = 0;
    // buf and len hold the final text only after fclose has flushed the stream. The buffer then
    // belongs to the caller, hence the free.
    FILE *fp = open_memstream(&buf, &len);
    wordtext_print(t.t, width, fp);
    fclose(fp);
    std::string out(buf, len);
    free(buf);
    return out;
}

std::vector<std::string> texts_in_order(token_table_t *table) {
    std::vector<std::string> v;
    // token_table_next gets only the table, not the node, so two walks over the same table must
    // not be nested.
    for (token_node_t *n = token_table_first(table); n != nullptr; n = token_table_next(table))
        v.emplace_back(reinterpret_cast<char *>(n->text->text), n->text->leng);
    return v;
}

}  // namespace

TEST(Wordtext, CreateCopyJoinCompare) {
    text_ptr a("abc"), b("abd");
    EXPECT_EQ(a.t->leng, 3u);
    // The text has a terminator that leng does not count.
    EXPECT_EQ(a.t->text[3], '\0');
    EXPECT_LT(wordtext_compare(a.t, b.t), 0);
    EXPECT_EQ(wordtext_compare(a.t, a.t), 0);
    wordtext_t *j = wordtext_join(a.t, b.t);
    EXPECT_STREQ(reinterpret_cast<char *>(j->text), "abcabd");
    EXPECT_EQ(j->leng, 6u);
    wordtext_t *c = wordtext_copy(j);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c->text)), "abcabd");
    wordtext_release(c);
    wordtext_release(j);
}

TEST(Wordtext, PrintPadsOrCutsToWidth) {
    // 5 letters plus 15 spaces fill the width of 20; the 30-character text below is cut to its
    // first 20, ending in "t". Width 0 means neither padding nor cutting.
    EXPECT_EQ(printed("hello", 20), "hello" + std::string(15, ' '));
    EXPECT_EQ(printed("abcdefghijklmnopqrstuvwxyz0123", 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(printed("hello", 0), "hello");
}

TEST(TokenTable, HashIsTimes31ModuloPrime) {
    text_ptr abc("abc");
    // (97 * 31 + 98) * 31 + 99 = 96354, and 96354 - 3 * 29989 = 6387.
    EXPECT_EQ(token_hash(abc.t), 6387u);
    wordtext_t empty{0, nullptr};
    EXPECT_EQ(token_hash(&empty), 0u);
}

TEST(TokenTable, InsertFindsExistingEntryAndCountsDistinct) {
    token_table_t *table = token_table_create();
    text_ptr a("money"), b("Money");
    token_entry_t *e1 = token_table_insert(table, a.t, sizeof(token_entry_t), nullptr);
    token_entry_t *e2 = token_table_insert(table, a.t, sizeof(token_entry_t), nullptr);
    token_entry_t *e3 = token_table_insert(table, b.t, sizeof(token_entry_t), nullptr);
    EXPECT_EQ(e1, e2);
    EXPECT_NE(e1, e3);  // case differs: different entries
    EXPECT_EQ(table->distinct, 2u);
    EXPECT_EQ(token_table_find(table, a.t, 0), e1);
    // Inserting twice leaves the count at 0: raising occurrences is the caller's job.
    EXPECT_EQ(e1->occurrences, 0);
    token_table_release(table);
}

TEST(TokenTable, IterationFollowsInsertionThenSortedOrder) {
    token_table_t *table = token_table_create();
    for (const char *s : {"pear", "apple", "zebra", "mango"}) {
        // The text is released at the end of each pass, so the walks below need the table to hold
        // its own copy.
        text_ptr t(s);
        token_table_insert(table, t.t, sizeof(token_entry_t), nullptr);
    }
    EXPECT_EQ(texts_in_order(table), (std::vector<std::string>{"pear", "apple", "zebra", "mango"}));
    token_table_sort(table);
    EXPECT_EQ(texts_in_order(table), (std::vector<std::string>{"apple", "mango", "pear", "zebra"}));
    token_table_release(table);
}

TEST(TokenTable, EmptyTableSortsAndIteratesToNothing) {
    token_table_t *table = token_table_create();
    // Sorting with no entries must leave a table that can still be walked and released.
    token_table_sort(table);
    EXPECT_EQ(token_table_first(table), nullptr);
    token_table_release(table);
    token_table_release(nullptr);
}

TEST(TokenTable, MergeSumsCountsOfSharedTokens) {
    token_table_t *a = token_table_create();
    token_table_t *b = token_table_create();
    text_ptr shared("shared"), only("only");
    token_entry_t *ea = token_table_insert(a, shared.t, sizeof(token_entry_t), nullptr);
    ea->occurrences = 1;
    ea->bad = 2;
    // The totals are set by hand here, and merging adds them: 3 + 4 = 7. For the shared entry,
    // occurrences give 1 + 1 = 2, bad 2 + 0 and good 0 + 5.
    a->total = 3;
    token_entry_t *eb = token_table_insert(b, shared.t, sizeof(token_entry_t), nullptr);
    eb->occurrences = 1;
    eb->good = 5;
    token_table_insert(b, only.t, sizeof(token_entry_t), nullptr)->occurrences = 1;
    b->total = 4;
    token_table_merge(a, b, nullptr);
    EXPECT_EQ(a->distinct, 2u);
    EXPECT_EQ(a->total, 7u);
    token_entry_t *m = token_table_find(a, shared.t, 0);
    EXPECT_EQ(m->occurrences, 2);
    EXPECT_EQ(m->bad, 2u);
    EXPECT_EQ(m->good, 5u);
    token_table_release(a);
    // Merging leaves b to its owner, who still has to release it.
    token_table_release(b);
}

TEST(TokenTable, ManyTokensSpanSeveralPoolBlocks) {
    token_table_t *table = token_table_create();
    for (int i = 0; i < 50000; ++i) {
        std::string s = "tok" + std::to_string(i);
        text_ptr t(s.c_str());
        // Storing i as the count ties each entry to its text, so finding 31337 under "tok31337"
        // shows that the lookup reached the right entry among the 50000.
        token_table_insert(table, t.t, sizeof(token_entry_t), nullptr)->occurrences = i;
    }
    EXPECT_EQ(table->distinct, 50000u);
    text_ptr probe("tok31337");
    ASSERT_NE(token_table_find(table, probe.t, 0), nullptr);
    EXPECT_EQ(token_table_find(table, probe.t, 0)->occurrences, 31337);
    token_table_release(table);
}
