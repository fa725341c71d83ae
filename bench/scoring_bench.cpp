// Scoring cost per message: the shared pass with Fisher's and Robinson's
// combinations over tokens that carry their counts (no wordlist lookups), and
// the statistics collection that verbose runs add.
#include <benchmark/benchmark.h>

#include <string>

#include "debug.h"
#include "fisher.h"
#include "robinson.h"
#include "rstats.h"
#include "scorer.h"
#include "wordhash.h"

namespace {

token_table_t *message_of(int tokens) {
    token_table_t *table = token_table_create();
    for (int i = 0; i < tokens; i++) {
        std::string text = "token";
        text += std::to_string(i);
        wordtext_t *w = wordtext_create(text.data(), static_cast<uint32_t>(text.size()));
        token_entry_t *e = token_table_insert(table, w, sizeof(token_entry_t), nullptr);
        // This gives up the reference from wordtext_create; the entry stays in use below.
        wordtext_release(w);
        e->occurrences = 1;
        // The remainders 7 and 5 give 35 different count pairs before they repeat: token 9 gets
        // bad 2 and good 4, while tokens 0 and 35 get zero for both.
        e->bad = static_cast<uint32_t>(i % 7);
        e->good = static_cast<uint32_t>(i % 5);
    }
    return table;
}

void score_with(benchmark::State &state, const scorer_t *method, int verbosity) {
    // The scorer and robx are set before prepare runs, and the table is built outside the timed
    // loop.
    scorer = method;
    robx = 0.415;
    scorer->prepare();
    spam_msg_total = 1000;
    good_msg_total = 1000;
    verbose = verbosity;
    token_table_t *table = message_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(scorer->score_message(table, nullptr));
        // Clearing inside the loop keeps statistics from piling up across iterations; its cost is
        // part of the measured time.
        stats_clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    token_table_release(table);
    // verbose is a global, so it is reset to keep later benchmarks quiet.
    verbose = 0;
}

void BM_FisherMessage(benchmark::State &state) { score_with(state, &fisher_scorer, 0); }
void BM_RobinsonMessage(benchmark::State &state) { score_with(state, &robinson_scorer, 0); }
void BM_FisherMessageWithStatistics(benchmark::State &state) { score_with(state, &fisher_scorer, 2); }

}  // namespace

BENCHMARK(BM_FisherMessage)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RobinsonMessage)->Arg(1000);
// The size matches the 1000-token Fisher run, so the difference between the two is the cost of
// verbosity 2.
BENCHMARK(BM_FisherMessageWithStatistics)->Arg(1000);
