// Directory streams, path kinds and the OS/2 error names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/dirstream.h"
#include "platform/os2_errors.h"
#include "test_support.h"

using vexotest::CaptureFd;
using vexotest::ScopedTempDir;
using vexotest::write_file;

// The names are compared as a multiset because a directory has no fixed order, while a name
// returned twice must still fail the test. The dot entries and the hidden file are part of the
// listing.
TEST(DirStream, ListsEveryEntryThenStaysAtTheEnd) {
    ScopedTempDir dir;
    write_file(dir.file("a"), "1");
    write_file(dir.file("b"), "2");
    write_file(dir.file(".c"), "3");
    mkdir(dir.file("sub").c_str(), 0700);

    dir_stream_ptr ds(open_dir(dir.path().c_str()));
    ASSERT_NE(ds, nullptr);
    std::multiset<std::string> names;
    while (dir_entry *e = read_dir(ds.get())) names.insert(e->d_name);
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", ".c", "a", "b", "sub"}));
    // Reading on after the end must keep returning null, so a caller may ask again without harm to
    // its loop.
    EXPECT_EQ(read_dir(ds.get()), nullptr);
    EXPECT_EQ(read_dir(ds.get()), nullptr);
    // The stream is released from its smart pointer first, as close_dir ends its life and the
    // pointer would otherwise close it a second time. Closing null counts as success.
    EXPECT_EQ(close_dir(ds.release()), 0);
    EXPECT_EQ(close_dir(nullptr), 0);
}

TEST(DirStream, OpenFailureWarnsOnStandardOutputAndKeepsErrno) {
    ScopedTempDir dir;
    write_file(dir.file("plain"), "x");
    // A missing path and a path through a plain file differ in errno but share code 3 in the
    // warning. The last case uses a name of 300 characters, more than a single path component may
    // have.
    struct Case {
        std::string path;
        int err;
        const char *warning;
    } cases[] = {
        {dir.file("missing"), ENOENT, "opendir:WARNING: rc =3, PATH_NOT_FOUND\n"},
        {dir.file("plain"), ENOTDIR, "opendir:WARNING: rc =3, PATH_NOT_FOUND\n"},
        {dir.file("plain/x"), ENOTDIR, "opendir:WARNING: rc =3, PATH_NOT_FOUND\n"},
        {dir.path() + "/" + std::string(300, 'n'), ENAMETOOLONG, "opendir:WARNING: rc =206, FILENAME_EXCED_RANGE\n"},
    };
    for (const auto &c : cases) {
        CaptureFd out(1);
        // Zeroed so that the value read afterwards can only come from this iteration. It is saved
        // before the capture is finished, because the calls made there could change it.
        errno = 0;
        dir_stream *ds = open_dir(c.path.c_str());
        int err = errno;
        EXPECT_EQ(out.finish(), c.warning) << c.path;
        EXPECT_EQ(ds, nullptr);
        EXPECT_EQ(err, c.err) << c.path;
    }
}

// The unknown kind covers a missing name as well as a path that leads through a plain file, as in
// f/x.
TEST(DirStream, ExaminesPaths) {
    ScopedTempDir dir;
    write_file(dir.file("f"), "");
    EXPECT_EQ(examine_path(dir.path().c_str()), path_kind::directory);
    EXPECT_EQ(examine_path(dir.file("f").c_str()), path_kind::file);
    EXPECT_EQ(examine_path(dir.file("none").c_str()), path_kind::unknown);
    EXPECT_EQ(examine_path(dir.file("f/x").c_str()), path_kind::unknown);
    EXPECT_TRUE(is_directory(dir.path().c_str()));
    EXPECT_FALSE(is_directory(dir.file("f").c_str()));
}

TEST(Os2Errors, NamesFromTheTable) {
    // Codes in a gap, just past the last listed one and at the top of the unsigned range must all
    // give "Unknown", so the lookup has to cope with a code of any size.
    struct Case {
        unsigned code;
        const char *name;
    } cases[] = {
        {0, "NO_ERROR"},  // listed first, before SUCCESS
        {1, "INVALID_FUNCTION"},
        {2, "FILE_NOT_FOUND"},
        {3, "PATH_NOT_FOUND"},
        {5, "ACCESS_DENIED"},
        {18, "NO_MORE_FILES"},
        {87, "INVALID_PARAMETER"},
        {109, "BROKEN_PIPE"},
        {230, "BAD_PIPE"},
        {231, "PIPE_BUSY"},
        {233, "PIPE_NOT_CONNECTED"},
        {234, "MORE_DATA"},
        {4006, "RPL_NOT_ALLOWED"},
        {90, "Unknown"},  // a gap in the list
        {4007, "Unknown"},
        {5000, "Unknown"},
        {0xffffffffu, "Unknown"},
    };
    for (const auto &c : cases) EXPECT_STREQ(os2_error_name(c.code), c.name) << c.code;
    // Pins the number of entries, so a line lost from or added to the table shows up even if no
    // case above names it.
    EXPECT_EQ(os2_error_count(), 537u);
}

TEST(Os2Errors, EveryErrnoMapsToANamedCode) {
    struct Case {
        int err;
        unsigned code;
    } cases[] = {{0, 0}, {ENOENT, 3}, {ENOTDIR, 3}, {EACCES, 5}, {EMFILE, 4}, {ENOMEM, 8},
                 {EBADF, 6}, {EINVAL, 87}, {EPIPE, 109}, {ENAMETOOLONG, 206}, {EHWPOISON, 31}};
    for (const auto &c : cases) EXPECT_EQ(os2_error_from_errno(c.err), c.code) << c.err;
    // Runs past the highest errno that Linux defines, so numbers without a meaning must also end
    // up at a code the table can name.
    for (int err = 0; err < 200; ++err)
        EXPECT_STRNE(os2_error_name(os2_error_from_errno(err)), "Unknown") << err;
}
