// Wordlist storage speed: token lookups against a 100k-token wordlist, and
// registrations of a message into it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datastore.h"
#include "register.h"
#include "wordhash.h"
#include "wordlists.h"

namespace {

constexpr int WORDLIST_TOKENS = 100000;
constexpr int MESSAGE_TOKENS = 200;

std::string token_text(int i) { return "tok" + std::to_string(i * 7919 % 1000003); }

// A temporary directory holding a combined wordlist of WORDLIST_TOKENS tokens,
// made once for the whole run and removed at exit.
struct bench_wordlist {
    std::string dir;
    std::vector<wordtext_t *> present, absent;

    bench_wordlist() {
        char templ[] = "/tmp/vexobench.XXXXXX";
        dir = mkdtemp(templ);
        const char *names[] = {"wordlist.db"};
        ds_handle *dsh = ds_open(dir.c_str(), 1, names, true);
        for (int i = 0; i < WORDLIST_TOKENS; ++i) {
            std::string text = token_text(i);
            wordtext_t *t = wordtext_create(text.c_str(), 0);
            wordcounts_t counts{{static_cast<uint32_t>(i % 17), static_cast<uint32_t>(i % 5)}, 20240115};
            ds_write(dsh, t, &counts);
            present.push_back(t);
            absent.push_back(wordtext_create(("missing" + std::to_string(i)).c_str(), 0));
        }
        ds_close(dsh, false);
    }
    ~bench_wordlist() {
        for (wordtext_t *t : present) wordtext_release(t);
        for (wordtext_t *t : absent) wordtext_release(t);
        std::filesystem::remove_all(dir);
    }
};

bench_wordlist &wordlist() {
    static bench_wordlist w;
    return w;
}

// Lookups of stored tokens (found) or of tokens the list lacks (absent).
void BM_Lookup(benchmark::State &state) {
    bench_wordlist &w = wordlist();
    const std::vector<wordtext_t *> &tokens = state.range(0) != 0 ? w.present : w.absent;
    const char *names[] = {"wordlist.db"};
    ds_handle *dsh = ds_open(w.dir.c_str(), 1, names, false);
    size_t i = 0;
    for (auto _ : state) {
        wordcounts_t counts;
        benchmark::DoNotOptimize(ds_read(dsh, tokens[i], &counts));
        if (++i == tokens.size()) i = 0;
    }
    ds_close(dsh, true);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(state.range(0) != 0 ? "found" : "absent");
}
BENCHMARK(BM_Lookup)->Arg(1)->Arg(0);

// Registration of one message of MESSAGE_TOKENS distinct stored tokens as spam:
// a read and a write per token, the message counts and a flush.
void BM_Registration(benchmark::State &state) {
    bench_wordlist &w = wordlist();
    set_wordlist_dir(w.dir.c_str(), 6);
    open_wordlists(true);
    std::vector<token_table_t *> messages;
    for (int m = 0; m < 50; ++m) {
        token_table_t *table = token_table_create();
        for (int k = 0; k < MESSAGE_TOKENS; ++k)
            token_table_insert(table, w.present[(m * MESSAGE_TOKENS + k * 31) % WORDLIST_TOKENS], sizeof(token_entry_t),
                               nullptr)
                ->occurrences = 1;
        messages.push_back(table);
    }
    size_t m = 0;
    for (auto _ : state) {
        apply_registration(RM_REG_SPAM, messages[m], 1);
        if (++m == messages.size()) m = 0;
    }
    for (token_table_t *t : messages) token_table_release(t);
    close_wordlists(false);
    free_wordlists();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * MESSAGE_TOKENS, benchmark::Counter::kIsRate);
}
// Wall time: the flush of every registration waits for the disk.
BENCHMARK(BM_Registration)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole registration run on the 100k-token wordlist: open for writing (which
// copies the file), register one message, close (which syncs the copy and
// renames it over the file).
void BM_RegistrationRun(benchmark::State &state) {
    bench_wordlist &w = wordlist();
    set_wordlist_dir(w.dir.c_str(), 6);
    token_table_t *table = token_table_create();
    for (int k = 0; k < MESSAGE_TOKENS; ++k)
        token_table_insert(table, w.present[(k * 31) % WORDLIST_TOKENS], sizeof(token_entry_t), nullptr)->occurrences = 1;
    for (auto _ : state) {
        open_wordlists(true);
        apply_registration(RM_REG_SPAM, table, 1);
        close_wordlists(false);
    }
    token_table_release(table);
    free_wordlists();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RegistrationRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A classification run's open and close: no copy is made for readers.
void BM_ReaderOpenClose(benchmark::State &state) {
    bench_wordlist &w = wordlist();
    set_wordlist_dir(w.dir.c_str(), 6);
    for (auto _ : state) {
        open_wordlists(false);
        close_wordlists(false);
    }
    free_wordlists();
}
BENCHMARK(BM_ReaderOpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
