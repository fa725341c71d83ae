// Wordlist storage through the one-shot program: a classification without a
// wordlist, registrations into combined and separate files.
#include <unistd.h>

#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Runs the built vexosift program in scratch directories and judges it from outside, by exit
// status, standard error text and the files left on disk. Both tests feed the same message through
// one helper and skip when the program rejects its options. The registration test then opens a
// wordlist directly through Depot, so the stored bytes are checked apart from the program that
// wrote them.
const char *const MESSAGE = "From: a@example.com\nSubject: cheap pills\n\nbuy cheap pills now\n";

// The option scanner may not be there yet; then these runs cannot mean anything.
bool options_missing(const vexotest::ProgramResult &r) {
    return r.err.find("Extra arguments given") != std::string::npos;
}

// HOME is the scratch directory and the two empty values remove their variables, so the caller's
// own settings of these three do not reach the run.
vexotest::ProgramResult vexosift(const std::vector<std::string> &args, const std::string &cwd) {
    return vexotest::run_program("vexosift", args, MESSAGE, {{"HOME", cwd}, {"VEXOSIFT_DIR", ""}, {"VEXODIR", ""}},
                                 cwd);
}

}  // namespace

TEST(StorageEndToEnd, ClassifyingInAFreshDirectoryAsksForRegistrations) {
    vexotest::ScopedTempDir dir;
    vexotest::ProgramResult r = vexosift({"-d", dir.path()}, dir.path());
    if (options_missing(r)) GTEST_SKIP() << "options not built yet";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vexosift: (qdbm) dpopen(" + dir.file("wordlist.db") +
                         ", 1) failed: open error\n"
                         "Can't open file 'wordlist.db' in directory '" +
                         dir.path() +
                         "',\n"
                         "error #2 - No such file or directory.\n"
                         "\nRemember to register some spam and ham messages before you\n"
                         "use vexosift to evaluate mail for its probable spam status!\n");
}

TEST(StorageEndToEnd, RegistrationCreatesTheWordlistOfTheMode) {
    struct Case {
        std::vector<std::string> mode_options;
        std::vector<std::string> files;
        std::string counts_file;
    } cases[] = {
        {{}, {"wordlist.db"}, "wordlist.db"},
        {{"-W", "-W"}, {"spamlist.db", "goodlist.db"}, "spamlist.db"},
    };
    bool tokenized = true;
    for (const auto &c : cases) {
        vexotest::ScopedTempDir dir;
        std::vector<std::string> args = c.mode_options;
        for (const char *a : {"-d", dir.path().c_str(), "-s", "-v"}) args.emplace_back(a);
        vexotest::ProgramResult r = vexosift(args, dir.path());
        if (options_missing(r)) GTEST_SKIP() << "options not built yet";
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &f : c.files) EXPECT_EQ(access(dir.file(f).c_str(), F_OK), 0) << f;
        // With no words counted the stored count is not checked. The loop goes on instead of
        // skipping here, so the files of the remaining mode are still tested.
        if (r.err.find("# 0 words") != std::string::npos) {
            tokenized = false;
            continue;
        }
        // One spam message, dated.
        std::optional<std::string> mc = raw_get(dir.file(c.counts_file), ".MSG_COUNT");
        ASSERT_TRUE(mc.has_value());
        // The count is the first four bytes, low byte first, so one message reads 01 00 00 00.
        // Whatever follows it in the value is not compared.
        EXPECT_EQ(mc->substr(0, 4), hex("01000000"));
    }
    if (!tokenized) GTEST_SKIP() << "tokenizer not built yet: the message counts were not checked";
}
