// Datastore records: the stored layouts of combined and separate wordlists,
// the date rules, message counts, -y dates and the file format as QDBM's own
// dpmgr tool sees it.
#include <ctime>

#include "storage_fixture.h"

using namespace storagetest;

namespace {

// The order in the pair matters: the spam list comes first and the good list second, as the traces
// and date rules tested below expect.
const char *combined[] = {"wordlist.db"};
const char *separate[] = {"spamlist.db", "goodlist.db"};

// 20240115 and 20231231, little-endian.
constexpr uint32_t DATE_A = 20240115;
// 20240115 is 0x0134D6F3, stored with the lowest byte first: f3 d6 34 01.
const char *const DATE_A_HEX = "f3d63401";
constexpr uint32_t DATE_B = 20231231;
const char *const DATE_B_HEX = "3fb43401";

// Closes the handle at the end of the scope. Tests that look at the raw file afterwards put the
// owner in an inner block, so that the close comes first. Copying is ruled out because two owners
// would close one handle twice.
struct ds_owner {
    ds_handle *h;
    ds_owner(const std::string &dir, bool pair, bool write)
        : h(ds_open(dir.c_str(), pair ? 2 : 1, pair ? separate : combined, write)) {}
    ~ds_owner() { ds_close(h, false); }
    ds_owner(const ds_owner &) = delete;
    ds_owner &operator=(const ds_owner &) = delete;
};

// A failing exit status marks the test as failed and shows the tool's error text, but the output
// is still returned and the test goes on.
std::string run_dpmgr(const std::vector<std::string> &args) {
    vexotest::ProgramResult r = vexotest::run_program("/usr/bin/dpmgr", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace

using Datastore = StorageTest;

// The length of the stored value decides which fields it has, and fields beyond its end read as 0.
// The two bytes 05 01 give 0x0105, that is 261.
TEST_F(Datastore, CombinedValuesOfEverySizeDecode) {
    struct Case {
        const char *name;
        std::string value;
        wordcounts_t want;
    } cases[] = {
        {"4 bytes: spam only", hex("05000000"), counts(5, 0, 0)},
        {"8 bytes: spam, good", hex("05000000 07000000"), counts(5, 7, 0)},
        {"12 bytes: spam, good, date", hex("05000000 07000000") + hex(DATE_A_HEX), counts(5, 7, DATE_A)},
        {"2 bytes: the missing bytes are 0", hex("0501"), counts(0x105, 0, 0)},
    };
    // The case names serve as keys, so all cases share one file and one open.
    for (const auto &c : cases) raw_put(dir.file("wordlist.db"), c.name, c.value);
    ds_owner ds(dir.path(), false, false);
    ASSERT_NE(ds.h, nullptr);
    for (const auto &c : cases) {
        token t(c.name);
        // Filled with 99 so that a field which ds_read fails to set shows up as a mismatch.
        wordcounts_t got = counts(99, 99, 99);
        EXPECT_EQ(ds_read(ds.h, t.t, &got), 0) << c.name;
        EXPECT_EQ(got.count[IX_SPAM], c.want.count[IX_SPAM]) << c.name;
        EXPECT_EQ(got.count[IX_GOOD], c.want.count[IX_GOOD]) << c.name;
        EXPECT_EQ(got.date, c.want.date) << c.name;
    }
}

// The halves are read in order, spam then good. An undated good record clears the spam date, while
// an undated spam record leaves the good date standing. With two dates the later one wins,
// whichever file it is in.
TEST_F(Datastore, SeparatePairTakesTheLaterDateUnlessOneHalfIsUndated) {
    struct Case {
        const char *name;
        std::optional<std::string> spam, good;
        wordcounts_t want;
    } cases[] = {
        {"spam dated, good undated", hex("03000000") + hex(DATE_A_HEX), hex("04000000"), counts(3, 4, 0)},
        {"spam undated, good dated", hex("03000000"), hex("04000000") + hex(DATE_B_HEX), counts(3, 4, DATE_B)},
        {"both dated, spam later", hex("03000000") + hex(DATE_A_HEX), hex("04000000") + hex(DATE_B_HEX),
         counts(3, 4, DATE_A)},
        {"both dated, good later", hex("03000000") + hex(DATE_B_HEX), hex("04000000") + hex(DATE_A_HEX),
         counts(3, 4, DATE_A)},
        {"good file only", std::nullopt, hex("04000000") + hex(DATE_B_HEX), counts(0, 4, DATE_B)},
    };
    for (const auto &c : cases) {
        // nullopt stores no record at all, which differs from a record without a date: in "good
        // file only" the date of the good half is kept.
        if (c.spam) raw_put(dir.file("spamlist.db"), c.name, *c.spam);
        if (c.good) raw_put(dir.file("goodlist.db"), c.name, *c.good);
    }
    ds_owner ds(dir.path(), true, false);
    ASSERT_NE(ds.h, nullptr);
    for (const auto &c : cases) {
        token t(c.name);
        wordcounts_t got;
        EXPECT_EQ(ds_read(ds.h, t.t, &got), 0) << c.name;
        EXPECT_EQ(got.count[IX_SPAM], c.want.count[IX_SPAM]) << c.name;
        EXPECT_EQ(got.count[IX_GOOD], c.want.count[IX_GOOD]) << c.name;
        EXPECT_EQ(got.date, c.want.date) << c.name;
    }
}

TEST_F(Datastore, AbsentTokenReadsAsZerosWithOneTracePerFile) {
    set_debug_letter('d');
    for (bool pair : {false, true}) {
        // Opened for writing because the directory has no wordlist files yet.
        ds_owner ds(dir.path(), pair, true);
        ASSERT_NE(ds.h, nullptr);
        token t("nowhere");
        wordcounts_t got = counts(1, 2, 3);
        // Raised after the open and lowered again after the read, so that the capture holds the
        // trace of this one lookup.
        verbose = 4;
        vexotest::CaptureFd err(2);
        // 1 means that no file had the token. The preset 1, 2, 3 must still be replaced by zeros.
        EXPECT_EQ(ds_read(ds.h, t.t, &got), 1);
        std::string traces = err.finish();
        verbose = 0;
        EXPECT_EQ(got.count[IX_SPAM], 0u);
        EXPECT_EQ(got.count[IX_GOOD], 0u);
        EXPECT_EQ(got.date, 0u);
        std::string line = "ds_read: [nowhere] not found\n";
        EXPECT_EQ(traces, pair ? line + line : line);
    }
}

// Each case writes counts 3 and 5 and then checks the raw bytes. Combined mode stores both counts
// in one record. Separate mode stores one count per file, and just in the files that the
// registration bits name. nullopt means that the file must hold no such record.
TEST_F(Datastore, WritesTheLayoutOfTheModeToTheFilesTheRunModeSelects) {
    struct Case {
        const char *name;
        bool pair;
        bool stamp;
        uint8_t mode;
        std::optional<std::string> combined, spam, good;
    } cases[] = {
        {"combined, dated", false, true, RM_REG_SPAM, hex("03000000 05000000") + hex(DATE_A_HEX), std::nullopt,
         std::nullopt},
        {"combined, timestamp off", false, false, RM_REG_SPAM, hex("03000000 05000000"), std::nullopt, std::nullopt},
        {"separate -s", true, true, RM_REG_SPAM, std::nullopt, hex("03000000") + hex(DATE_A_HEX), std::nullopt},
        {"separate -S", true, true, RM_UNREG_SPAM, std::nullopt, hex("03000000") + hex(DATE_A_HEX), std::nullopt},
        {"separate -s -N", true, true, RM_REG_SPAM | RM_UNREG_GOOD, std::nullopt, hex("03000000") + hex(DATE_A_HEX),
         hex("05000000") + hex(DATE_A_HEX)},
        {"separate -n, timestamp off", true, false, RM_REG_GOOD, std::nullopt, std::nullopt, hex("05000000")},
        {"separate, no registration", true, true, RM_CLASSIFY, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // A new directory for each case, so that a record left by an earlier one cannot satisfy or
        // spoil a later one.
        vexotest::ScopedTempDir d;
        timestamp = c.stamp;
        timestamp_date = DATE_A;
        run_mode = c.mode;
        wordcounts_t val = counts(3, 5, DATE_B);
        {
            // The handle is closed at the end of this block, before raw_get reads the files.
            ds_owner ds(d.path(), c.pair, true);
            ASSERT_NE(ds.h, nullptr);
            token t("tok");
            EXPECT_EQ(ds_write(ds.h, t.t, &val), 0);
        }
        // With timestamps on, ds_write replaces the DATE_B passed in by the run date. With them
        // off it leaves the field alone and stores no date.
        EXPECT_EQ(val.date, c.stamp ? DATE_A : DATE_B) << c.name;  // the caller sees the stamp
        if (!c.pair) {
            EXPECT_EQ(raw_get(d.file("wordlist.db"), "tok"), c.combined) << c.name;
        } else {
            EXPECT_EQ(raw_get(d.file("spamlist.db"), "tok"), c.spam) << c.name;
            EXPECT_EQ(raw_get(d.file("goodlist.db"), "tok"), c.good) << c.name;
        }
    }
}

// With a run date of 0 a token is written with the date in the value passed in, here the DATE_B
// that ds_read put there. Message counts go out as 8 bytes without a date, even though the value
// read back had one.
TEST_F(Datastore, DateZeroKeepsTokenDatesAndWritesMessageCountsUndated) {
    raw_put(dir.file("wordlist.db"), "tok", hex("01000000 02000000") + hex(DATE_B_HEX));
    // Message counts live in the same file as an ordinary record under this key, spam first: 4
    // spam and 6 good.
    raw_put(dir.file("wordlist.db"), ".MSG_COUNT", hex("04000000 06000000") + hex(DATE_B_HEX));
    timestamp_date = 0;  // -y 0
    {
        ds_owner ds(dir.path(), false, true);
        ASSERT_NE(ds.h, nullptr);
        token t("tok");
        wordcounts_t val;
        ds_read(ds.h, t.t, &val);
        val.count[IX_SPAM] += 1;
        ds_write(ds.h, t.t, &val);
        wordcounts_t mc;
        EXPECT_EQ(ds_read_msgcount(ds.h, &mc), 0);
        EXPECT_EQ(mc.count[IX_SPAM], 4u);
        EXPECT_EQ(mc.count[IX_GOOD], 6u);
        EXPECT_EQ(mc.date, DATE_B);
        mc.count[IX_SPAM] += 1;
        ds_write_msgcount(ds.h, &mc);
    }
    EXPECT_EQ(raw_get(dir.file("wordlist.db"), "tok"), hex("02000000 02000000") + hex(DATE_B_HEX));
    EXPECT_EQ(raw_get(dir.file("wordlist.db"), ".MSG_COUNT"), hex("05000000 06000000"));
}

TEST_F(Datastore, FreshMessageCountsTakeTheRunDate) {
    timestamp_date = DATE_A;
    {
        ds_owner ds(dir.path(), false, true);
        wordcounts_t mc;
        // 1 means there is no record yet. The counts are usable all the same, as zeros, so raising
        // the good count stores 0 and 1.
        EXPECT_EQ(ds_read_msgcount(ds.h, &mc), 1);
        mc.count[IX_GOOD] = 1;
        ds_write_msgcount(ds.h, &mc);
    }
    EXPECT_EQ(raw_get(dir.file("wordlist.db"), ".MSG_COUNT"), hex("00000000 01000000") + hex(DATE_A_HEX));
}

TEST_F(Datastore, FoundAndWrittenTokensAreTracedAtLevelFour) {
    timestamp_date = DATE_A;
    // Both bits are set so that the one ds_write call goes to both files and leaves a trace for
    // each.
    run_mode = RM_REG_SPAM | RM_UNREG_GOOD;
    ds_owner ds(dir.path(), true, true);
    token t("tok");
    wordcounts_t val = counts(3, 5);
    set_debug_letter('d');
    verbose = 4;
    vexotest::CaptureFd err(2);
    ds_write(ds.h, t.t, &val);
    ds_read(ds.h, t.t, &val);
    // The write traces show the full value for each file. The read traces show the sum so far: 3,0
    // after the spam list and 3,5 once the good list is added.
    EXPECT_EQ(err.finish(),
              "ds_write: [tok] -- 3,5,20240115\n"
              "ds_write: [tok] -- 3,5,20240115\n"
              "ds_read: [tok] -- 3,0\n"
              "ds_read: [tok] -- 3,5\n");
    verbose = 0;
}

TEST_F(Datastore, FilesReadBackIdenticallyWithTheLibrarysOwnTool) {
    timestamp_date = DATE_A;
    run_mode = RM_REG_SPAM;
    {
        // The block closes the wordlist before the tool opens the same file.
        ds_owner ds(dir.path(), false, true);
        ASSERT_NE(ds.h, nullptr);
        token alpha("alpha"), beta("beta");
        // 258 is 0x0102, so it is stored as 02 01 00 00 and a wrong byte order would show.
        wordcounts_t a = counts(3, 5), b = counts(258, 0);
        ds_write(ds.h, alpha.t, &a);
        ds_write(ds.h, beta.t, &b);
        wordcounts_t mc = counts(2, 1);
        ds_write_msgcount(ds.h, &mc);
    }
    std::string path = dir.file("wordlist.db");
    EXPECT_EQ(run_dpmgr({"get", "-ox", path, "alpha"}), "03 00 00 00 05 00 00 00 F3 D6 34 01\n");
    EXPECT_EQ(run_dpmgr({"get", "-ox", path, "beta"}), "02 01 00 00 00 00 00 00 F3 D6 34 01\n");
    EXPECT_EQ(run_dpmgr({"get", "-ox", path, ".MSG_COUNT"}), "02 00 00 00 01 00 00 00 F3 D6 34 01\n");
    std::string keys = run_dpmgr({"list", "-k", path});
    // The two tokens and the message counts: the datastore adds no other records to the file.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 3) << keys;

    // And what the tool writes, the datastore reads.
    run_dpmgr({"put", "-vx", path, "gamma", "07000000 09000000 3fb43401"});
    ds_owner ds(dir.path(), false, false);
    token gamma("gamma");
    wordcounts_t got;
    EXPECT_EQ(ds_read(ds.h, gamma.t, &got), 0);
    EXPECT_EQ(got.count[IX_SPAM], 7u);
    EXPECT_EQ(got.count[IX_GOOD], 9u);
    EXPECT_EQ(got.date, DATE_B);
}

// Numbers from 20020801 on are taken as dates as they stand, and smaller ones as days before now.
// 20020800 days would reach back far beyond 1970, so the result is held at the first day of the
// clock.
TEST(Dates, DaysAgoAndTheYOption) {
    const time_t now = time(nullptr);
    struct Case {
        const char *text;
        uint32_t want;
    } cases[] = {
        {"0", 0},                                 // leave dates alone
        {"20020801", 20020801},                   // the first absolute date
        {"20240115", 20240115},                   // absolute
        {"30", local_date_of(now - 30 * 86400)},  // days ago
        {"1x", local_date_of(now - 86400)},       // the number at the start
        {"20020800", local_date_of(0)},           // before the clock began: its first day
        {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_date_option(c.text), c.want) << c.text;
    // Zero days ago is today, whereas the option text "0" gives 0, which means that dates are left
    // alone.
    EXPECT_EQ(date_days_ago(0), local_date_of(now));
}
