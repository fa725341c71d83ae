// Tokenizer throughput on a sample of real messages, in bytes of raw message
// per second: get_token alone, and the word collector filling a token table.
// Also the word collector on hostile HTML: a 100 kB body whose escapes (character
// references, tags inside a word, percent escapes in a link) all fall in one
// word, which the scanner pushes back after each of them.
//
// The sample is read from VEXO_CORPUS_DIR (default /work/cache/package/data):
// every *.txt file of its subdirectories, in name order, up to VEXO_CORPUS_MAX
// messages (default 2000). Without a sample the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buff.h"
#include "charset.h"
#include "lexer.h"
#include "mime.h"
#include "token.h"
#include "vexoreader.h"
#include "wordhash.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> load_sample() {
    const char *dir = getenv("VEXO_CORPUS_DIR");
    fs::path root = dir != nullptr ? dir : "/work/cache/package/data";
    const char *max_env = getenv("VEXO_CORPUS_MAX");
    size_t max = max_env != nullptr ? strtoul(max_env, nullptr, 10) : 2000;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".txt") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    // Spread the sample over every subdirectory, not just the first.
    std::vector<std::string> messages;
    size_t step = files.size() > max && max > 0 ? files.size() / max : 1;
    for (size_t i = 0; i < files.size() && messages.size() < max; i += step) {
        std::ifstream in(files[i], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        messages.push_back(text.str());
    }
    return messages;
}

const std::vector<std::string> &sample() {
    static const std::vector<std::string> messages = load_sample();
    return messages;
}

int plain_line_reader(buff_t *buff) { return buff_fill_line(buff, fpin); }

// Points the tokenizer's input at one message for the scope.
struct MessageInput {
    FILE *fp;
    explicit MessageInput(const std::string &text) {
        fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        fpin = fp;
        line_reader = plain_line_reader;
    }
    ~MessageInput() {
        fpin = stdin;
        fclose(fp);
    }
};

template <typename PerMessage>
void run_over_sample(benchmark::State &state, PerMessage per_message) {
    const auto &messages = sample();
    if (messages.empty()) {
        state.SkipWithError("no corpus sample (set VEXO_CORPUS_DIR)");
        return;
    }
    size_t bytes = 0;
    for (const auto &m : messages) bytes += m.size();
    for (auto _ : state)
        for (const auto &m : messages) {
            MessageInput in(m);
            per_message();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["messages"] = static_cast<double>(messages.size());
}

void BM_GetToken(benchmark::State &state) {
    size_t tokens = 0;
    run_over_sample(state, [&] {
        mime_reset();
        token_init();
        lexer_init();
        init_charset_table(charset_default);
        while (get_token() != TC_END) ++tokens;
    });
    benchmark::DoNotOptimize(tokens);
    token_release();
}

void BM_CollectWords(benchmark::State &state) {
    run_over_sample(state, [] {
        token_table_t *table = token_table_create();
        collect_words(table);
        benchmark::DoNotOptimize(table->total);
        token_table_release(table);
    });
    token_release();
}

std::string escapes_in_one_word(int64_t kind) {
    static const char *const units[] = {"x&#65;", "ab<b>", "x%41"};
    const std::string unit = units[kind];
    std::string body = kind == 2 ? "<a " : "";
    while (body.size() < 100000) body += unit;
    body += kind == 2 ? ">\n" : "\n";
    return "Content-Type: text/html\n\n" + body;
}

void BM_EscapesInOneWord(benchmark::State &state) {
    const std::string message = escapes_in_one_word(state.range(0));
    for (auto _ : state) {
        MessageInput in(message);
        token_table_t *table = token_table_create();
        collect_words(table);
        benchmark::DoNotOptimize(table->total);
        token_table_release(table);
    }
    state.SetBytesProcessed(static_cast<int64_t>(message.size()) * state.iterations());
    token_release();
}

}  // namespace

BENCHMARK(BM_GetToken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectWords)->Unit(benchmark::kMillisecond);
// 0 character references, 1 tags inside the word, 2 percent escapes in a link
BENCHMARK(BM_EscapesInOneWord)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
