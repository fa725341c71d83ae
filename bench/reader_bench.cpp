// Message reader throughput: a maildir of many small files, a large mbox, and
// an mbox of very long lines, each read through line_reader into a window of
// the tokenizer's refill size.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "buff.h"
#include "vexoconfig.h"
#include "vexoreader.h"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/vexobench.XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array; path
        // keeps its own copy of the result.
        path = mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// a read starts.
void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Reads every message of one name; returns the bytes delivered.
size_t read_all(const std::string &name, bool mbox) {
    bulk_mode = 1;
    mbox_mode = mbox;
    // argv needs a writable char pointer, so the name is copied; the copy lives until after
    // reader_done.
    std::string arg = name;
    char *argv[] = {arg.data(), nullptr};
    reader_init(1, argv);
    static unsigned char window[8192];
    size_t bytes = 0;
    while (next_message()) {
        for (;;) {
            buff_t b;
            // Each call starts again with an empty window, so a line overwrites the one before it
            // and only its length is kept.
            buff_init(&b, window, 0, sizeof window);
            int n = line_reader(&b);
            // A negative count ends this message only, and next_message then decides whether
            // another follows. A count of zero does not stop the loop.
            if (n < 0) break;
            bytes += static_cast<size_t>(n);
        }
    }
    reader_done();
    return bytes;
}

// The trailing blank line separates this message from the next "From " line when copies are joined
// into an mbox.
const std::string MESSAGE =
    "Subject: benchmark\nFrom: a@example.org\nTo: b@example.net\n\n"
    "Some body text that is long enough to look like mail.\nAnd a second line.\n\n";

void BM_Maildir(benchmark::State &state) {
    TempDir dir;
    mkdir((dir.path + "/new").c_str(), 0700);
    mkdir((dir.path + "/cur").c_str(), 0700);
    const int files = static_cast<int>(state.range(0));
    // Even numbers go to cur and odd ones to new, so 1000 files make 500 in each.
    for (int i = 0; i < files; ++i) write(dir.path + (i % 2 ? "/new/" : "/cur/") + std::to_string(i), MESSAGE);
    size_t bytes = 0;
    // bytes adds up over all iterations, so it is reported below as it stands, while the item
    // count is multiplied by the iterations.
    for (auto _ : state) bytes += read_all(dir.path, false);
    state.SetItemsProcessed(state.iterations() * files);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Maildir)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Mbox(benchmark::State &state) {
    TempDir dir;
    std::string box;
    const int messages = static_cast<int>(state.range(0));
    for (int i = 0; i < messages; ++i) box += "From someone Thu Nov  6 12:00:00 2003\n" + MESSAGE;
    write(dir.path + "/box", box);
    size_t bytes = 0;
    for (auto _ : state) bytes += read_all(dir.path + "/box", true);
    state.SetItemsProcessed(state.iterations() * messages);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Mbox)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LongLines(benchmark::State &state) {
    TempDir dir;
    std::string box;
    // 4 << 20 is 4194304 characters on one line, so with a window of 8192 bytes each such line
    // takes at least 512 calls of line_reader.
    for (int i = 0; i < 4; ++i) box += "From someone\n" + std::string(4 << 20, 'x') + "\n\n";
    write(dir.path + "/box", box);
    size_t bytes = 0;
    for (auto _ : state) bytes += read_all(dir.path + "/box", true);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LongLines)->Unit(benchmark::kMillisecond);

}  // namespace
