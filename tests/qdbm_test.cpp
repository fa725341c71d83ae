// The Depot backend: opening, crowding and optimisation, value size limits,
// failures and traces, on real files in a temporary directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "datastore_qdbm.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Counts the entries of /proc/self/fd, so ".", ".." and the descriptor opendir itself holds are in
// the sum too. The number means something only when compared with that of another call.
int open_fd_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Closes the handle at the end of the scope, also when a failed ASSERT leaves the test early. The
// true passed to db_close is what the close trace below calls nosync.
struct db_owner {
    db_handle *h;
    ~db_owner() { db_close(h, true); }
};

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Writes to file 0 of the handle and hands back no result: a failed write ends the run inside
// db_set_dbvalue, as FailedPutEndsTheRun checks.
void put(db_handle *h, const std::string &key, const std::string &value) {
    dbv_t v{const_cast<char *>(value.data()), static_cast<uint32_t>(value.size())};
    db_set_dbvalue(h, 0, bytes(key), static_cast<uint32_t>(key.size()), &v);
}

// Only DS_NOTFOUND becomes nullopt. Otherwise the string takes the length the call left in v.leng,
// so values with zero bytes in them come back whole.
std::optional<std::string> get(db_handle *h, int file, const std::string &key) {
    char buf[DB_VALUE_CAPACITY];
    dbv_t v{buf, 0};
    if (db_get_dbvalue(h, file, bytes(key), static_cast<uint32_t>(key.size()), &v) == DS_NOTFOUND) return std::nullopt;
    return std::string(buf, v.leng);
}

// Asks Depot directly, past the datastore layer, whose db_close may try to optimise a crowded file
// and so change the very number being checked.
int raw_buckets(const std::string &path) {
    DEPOT *db = dpopen(path.c_str(), DP_OREADER, 0);
    int b = dpbnum(db);
    dpclose(db);
    return b;
}

const char *combined[] = {"wordlist.db"};
const char *separate[] = {"spamlist.db", "goodlist.db"};

}  // namespace

using DepotBackend = StorageTest;

TEST_F(DepotBackend, MissingFileIsCreatedForWritingAndRefusedForReading) {
    {
        // The owner's scope ends before the file is looked for, so the checks that follow see a
        // closed database.
        db_owner w{db_open(dir.path().c_str(), 1, combined, true)};
        ASSERT_NE(w.h, nullptr);
        EXPECT_EQ(db_stats(w.h, 0).buckets, 1913);
    }
    struct stat sb;
    EXPECT_EQ(stat(dir.file("wordlist.db").c_str(), &sb), 0);

    vexotest::CaptureFd err(2);
    errno = 0;
    db_handle *r = db_open(dir.path().c_str(), 1, separate, false);
    // Saved at once, because the checks below make calls that may change errno.
    int saved = errno;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(saved, ENOENT);  // what the wordlists report
    // The count passed is 1, so only the first name of the pair is opened. The 1 in the message is
    // DP_OREADER.
    EXPECT_EQ(err.finish(), "vexosift: (qdbm) dpopen(" + dir.file("spamlist.db") + ", 1) failed: open error\n");
}

TEST_F(DepotBackend, PairWhoseSecondFileFailsLeavesNothingOpen) {
    ASSERT_EQ(mkdir(dir.file("goodlist.db").c_str(), 0700), 0);  // no database can be made there
    // Both counts are taken outside the capture, one before it starts and one after finish().
    int before = open_fd_count();
    vexotest::CaptureFd err(2);
    EXPECT_EQ(db_open(dir.path().c_str(), 2, separate, true), nullptr);
    std::string text = err.finish();
    EXPECT_EQ(open_fd_count(), before);
    // The 6 is DP_OWRITER | DP_OCREAT, 2 + 4. Only the beginning is compared, which leaves the
    // library's own reason open.
    EXPECT_EQ(text.rfind("vexosift: (qdbm) dpopen(" + dir.file("goodlist.db") + ", 6) failed: ", 0), 0u) << text;
    // The first file was made and released: another writer can have it.
    DEPOT *db = dpopen(dir.file("spamlist.db").c_str(), DP_OWRITER | DP_OLCKNB, 0);
    EXPECT_NE(db, nullptr);
    if (db != nullptr) dpclose(db);
}

TEST_F(DepotBackend, PutThatCrowdsTheFileOptimisesItAndKeepsEveryRecord) {
    db_owner h{db_open(dir.path().c_str(), 1, combined, true)};
    ASSERT_NE(h.h, nullptr);
    // Distinct keys make each put add a record. A value carries the number of its key, so a record
    // mixed up by the rebuild would show: key 1530 holds "530-1530".
    auto key = [](int i) { return "token" + std::to_string(i); };
    auto value = [](int i) { return std::to_string(i % 1000) + "-" + std::to_string(i); };
    // 1530 / 1913 = 0.7998 is not crowded; 1531 / 1913 is.
    for (int i = 0; i < 1530; ++i) put(h.h, key(i), value(i));
    EXPECT_EQ(db_stats(h.h, 0).buckets, 1913);
    EXPECT_EQ(db_stats(h.h, 0).records, 1530);
    put(h.h, key(1530), value(1530));
    db_file_stats after = db_stats(h.h, 0);
    EXPECT_EQ(after.records, 1531);
    EXPECT_GT(after.buckets, 1913);
    // The new bucket count must bring the file back under the limit, or the next put would find it
    // crowded again.
    EXPECT_LE(after.records, DB_CROWDING * after.buckets);
    for (int i = 0; i <= 1530; ++i) ASSERT_EQ(get(h.h, 0, key(i)), value(i)) << i;
}

TEST_F(DepotBackend, ValueSizesUpToTwelveAreReadAndLargerOnesStop) {
    std::string path = dir.file("wordlist.db");
    raw_put(path, "four", hex("01000000"));
    raw_put(path, "twelve", hex("01000000 02000000 03000000"));
    raw_put(path, "sixteen", hex("01000000 02000000 03000000 04000000"));
    db_owner h{db_open(dir.path().c_str(), 1, combined, false)};
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(get(h.h, 0, "four"), hex("01000000"));
    EXPECT_EQ(get(h.h, 0, "twelve"), hex("01000000 02000000 03000000"));
    EXPECT_EQ(get(h.h, 0, "absent"), std::nullopt);

    vexotest::CaptureFd err(2);
    // The message gives the limit first and then the size found: 12 allowed, 16 stored.
    EXPECT_EQ(exit_status_of([&] { get(h.h, 0, "sixteen"); }), 3);
    EXPECT_EQ(err.finish(), "vexosift: (qdbm) db_get_dbvalue( 'sixteen' ), size error 12: 16\n");
}

TEST_F(DepotBackend, CrowdedFileOpenedForReadingIsReportedAtCloseAndLeftAsItWas) {
    std::string path = dir.file("wordlist.db");
    for (int i = 0; i < 20; ++i)
        raw_put(path, std::string(1, 'k').append(std::to_string(i)), hex("01000000 02000000"), 10);
    int buckets = raw_buckets(path);
    // The count is read back because the library may choose another one than the 10 asked for.
    // Fewer than 20 buckets for 20 records is a ratio above 1, well past the crowding limit.
    ASSERT_LT(buckets, 20);

    db_handle *h = db_open(dir.path().c_str(), 1, combined, false);
    ASSERT_NE(h, nullptr);
    vexotest::CaptureFd err(2);
    // The close tries to optimise although the handle is a reader. The refusal is only reported
    // and the run goes on, unlike a failed put.
    db_close(h, false);
    EXPECT_EQ(err.finish(), "vexosift: (qdbm) dpoptimize for " + path + " failed: invalid mode\n");
    EXPECT_EQ(raw_buckets(path), buckets);
    EXPECT_EQ(raw_get(path, "k19"), hex("01000000 02000000"));
}

TEST_F(DepotBackend, FailedPutEndsTheRun) {
    raw_put(dir.file("wordlist.db"), "x", hex("01000000 00000000"));
    db_owner h{db_open(dir.path().c_str(), 1, combined, false)};
    ASSERT_NE(h.h, nullptr);
    vexotest::CaptureFd err(2);
    // The handle was opened for reading, so the library refuses the write.
    EXPECT_EQ(exit_status_of([&] { put(h.h, "tok", hex("01000000 00000000")); }), 3);
    EXPECT_EQ(err.finish(), "vexosift: (qdbm) db_set_dbvalue( 'tok' ), err: 2\n");  // invalid mode
}

TEST_F(DepotBackend, OpenAndCloseTracesNameEveryFileOfTheHandle) {
    set_debug_letter('d');
    std::string spam = dir.file("spamlist.db"), good = dir.file("goodlist.db");
    struct Case {
        int verbosity;
        std::string want;
    } cases[] = {
        {1, ""},
        {2, "(qdbm) dpopen(  (" + spam + "," + good + "), 1 )\n" + "(qdbm) dpopen(  (" + spam + "," + good +
                "), 1 )\n" + "(qdbm) db_close (" + spam + "," + good + ") nosync\n"},
    };
    // Level 1 is silent. At level 2 the pair gives two dpopen lines, each naming both files, and
    // one close line.
    for (const auto &c : cases) {
        verbose = c.verbosity;
        vexotest::CaptureFd err(2);
        db_close(db_open(dir.path().c_str(), 2, separate, true), true);
        EXPECT_EQ(err.finish(), c.want) << c.verbosity;
    }
}

TEST_F(DepotBackend, VersionTextNamesTheLibraryRelease) {
    // Compared with the library's own dpversion, so the test holds for whichever release is
    // linked.
    EXPECT_EQ(std::string(db_version_str()), std::string("QDBM (version ") + dpversion + ", Depot API)");
}
