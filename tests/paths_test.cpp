// Shared services: memory helpers, the error printer, home expansion, wordlist
// directory candidates, directory checks and path joining.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "exit_status.h"
#include "find_home_tildeexpand.h"
#include "paths.h"
#include "test_support.h"
#include "xmem.h"

using vexotest::CaptureFd;
using vexotest::ScopedEnv;
using vexotest::ScopedTempDir;

// The C standard lets malloc return null for a size of 0. These helpers must return a real pointer
// that can be freed, so null never has to be read as "empty". Freeing null is allowed.
TEST(Memory, ZeroByteAllocationsAreUsable) {
    void *p = xmalloc(0);
    ASSERT_NE(p, nullptr);
    xfree(p);
    p = xcalloc(0, 8);
    ASSERT_NE(p, nullptr);
    xfree(p);
    xfree(nullptr);
}

// Both functions return the length the full result would have had, so a value not below the buffer
// size means truncation. Copying "abcdef" into 4 bytes returns 6 and keeps "abc" with its
// terminator; appending "xyz" to that full buffer returns 3 + 3 and changes nothing.
TEST(BoundedCopy, ReportsTheLengthItTriedToCreate) {
    char buf[4];
    EXPECT_EQ(strlcpy(buf, "abcdef", sizeof buf), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strlcat(buf, "xyz", sizeof buf), 6u);
    EXPECT_STREQ(buf, "abc");
    char big[16] = "ab";
    EXPECT_EQ(strlcat(big, "cd", sizeof big), 4u);
    EXPECT_STREQ(big, "abcd");
}

// Where strlcpy leaves the check to the caller, xstrlcpy ends the run when the text does not fit.
// Reaching FAIL means that it returned.
TEST(BoundedCopy, XstrlcpyTruncationEndsWithStatus3) {
    char buf[4];
    CaptureFd err(2);
    try {
        xstrlcpy(buf, "toolong", sizeof buf);
        FAIL() << "no exit";
    } catch (const exit_exception &e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(err.finish(), "xstrlcpy: String too long\n");
}

// The newline at the end of the format is itself unprintable and becomes "_"; the printer then
// adds its own line end.
TEST(PrintError, ReplacesUnprintableCharacters) {
    CaptureFd err(2);
    print_error(__FILE__, __LINE__, "Algorithm '%c' not supported.\n", 'x');
    EXPECT_EQ(err.finish(), "vexosift: Algorithm 'x' not supported._\n");
}

// The limit is 255 characters including the ellipsis: 252 of the message and three dots.
TEST(PrintError, CutsLongMessagesTo252CharactersAndEllipsis) {
    std::string msg(300, 'a');
    CaptureFd err(2);
    print_error(__FILE__, __LINE__, "%s", msg.c_str());
    EXPECT_EQ(err.finish(), "vexosift: " + std::string(252, 'a') + "...\n");
}

// The longest message that still fits, one character below the point where cutting starts.
TEST(PrintError, MessageOfExactly255CharactersIsKept) {
    std::string msg(255, 'b');
    CaptureFd err(2);
    print_error(__FILE__, __LINE__, "%s", msg.c_str());
    EXPECT_EQ(err.finish(), "vexosift: " + msg + "\n");
}

TEST(DirectoryForLevel, EnvironmentRowsInOrderSkippingEmptyValues) {
    struct Case {
        const char *name;
        const char *vexosift_dir;  // nullptr: unset
        const char *vexodir;
        int level;
        // An empty string means that the level offers no directory.
        std::string want;
    } cases[] = {
        {"first variable wins", "/a", "/b", LEVEL_ENV, "/a"},
        {"empty first variable falls through", "", "/b", LEVEL_ENV, "/b"},
        {"unset first variable falls through", nullptr, "/b", LEVEL_ENV, "/b"},
        {"nothing set", nullptr, nullptr, LEVEL_ENV, ""},
        {"no row for the level", "/a", "/b", LEVEL_CMDLINE, ""},
    };
    for (const auto &c : cases) {
        // An empty variable and an unset one are different inputs, so the flag carries the
        // difference; both must fall through to the next variable.
        ScopedEnv a("VEXOSIFT_DIR", c.vexosift_dir ? c.vexosift_dir : "", c.vexosift_dir == nullptr);
        ScopedEnv b("VEXODIR", c.vexodir ? c.vexodir : "", c.vexodir == nullptr);
        EXPECT_EQ(directory_for_level(c.level), c.want) << c.name;
    }
}

TEST(DirectoryForLevel, HomeGetsSubdirectoryWithOneSeparator) {
    {
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(directory_for_level(LEVEL_HOME), "/home/u/vexosift");
    }
    {
        ScopedEnv home("HOME", "/home/u/");
        EXPECT_EQ(directory_for_level(LEVEL_HOME), "/home/u/vexosift");
    }
    {
        // An empty HOME must give no candidate. Joining it blindly would produce "/vexosift" in
        // the root directory.
        ScopedEnv home("HOME", "");
        EXPECT_EQ(directory_for_level(LEVEL_HOME), "");
    }
}

// A separator is added only where the directory does not end in one, and an absolute file name
// replaces the directory altogether.
TEST(BuildPath, JoinsWithOneSeparatorAndKeepsAbsoluteNames) {
    struct Case {
        const char *dir, *file, *want;
    } cases[] = {
        {"/d", "wordlist.db", "/d/wordlist.db"},
        {"/d/", "wordlist.db", "/d/wordlist.db"},
        {"/d", "/abs/x.db", "/abs/x.db"},
        {"rel", "f", "rel/f"},
    };
    for (const auto &c : cases) {
        char buf[64];
        ASSERT_EQ(build_path(buf, sizeof buf, c.dir, c.file), 0);
        EXPECT_STREQ(buf, c.want);
    }
    char small[8];
    // "/dir/file" has 9 characters and needs 10 bytes with its terminator, so it is refused
    // instead of cut. "/d/fil" needs 7.
    EXPECT_EQ(build_path(small, sizeof small, "/dir", "file"), -1);
    EXPECT_EQ(build_path(small, sizeof small, "/d", "fil"), 0);  // "/d/fil" fits in 8
}

TEST(EnsureDirectory, CreatesOnlyTheLastComponent) {
    ScopedTempDir tmp;
    std::string fresh = tmp.file("new");
    EXPECT_EQ(ensure_directory(fresh.c_str()), 0);
    struct stat sb;
    ASSERT_EQ(stat(fresh.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));

    // The parent "a" does not exist, so creating "a/b" fails and the system's reason is part of
    // the message.
    std::string deep = tmp.file("a/b");
    CaptureFd err(2);
    EXPECT_EQ(ensure_directory(deep.c_str()), -1);
    EXPECT_NE(err.finish().find("Error creating directory '" + deep + "': No such file or directory"),
              std::string::npos);
}

// The return value is 0 even though the path is a plain file, so a caller cannot take 0 as proof
// of a directory; only the message tells.
TEST(EnsureDirectory, PlainFileIsReportedButAccepted) {
    ScopedTempDir tmp;
    std::string file = tmp.file("plain");
    vexotest::write_file(file, "x");
    CaptureFd err(2);
    EXPECT_EQ(ensure_directory(file.c_str()), 0);
    EXPECT_EQ(err.finish(), "Error: " + file + " is not a directory.\n");
}

// Null and the empty string both give -1, so an absent candidate can be passed in without a check.
TEST(EnsureDirectory, NoPathIsRefused) {
    EXPECT_EQ(ensure_directory(nullptr), -1);
    EXPECT_EQ(ensure_directory(""), -1);
}

// Only a tilde at the very start counts. "~name" is looked up as a user and stays as written when
// there is no such user. The "~root" row expects the root account to have /root as its home.
TEST(TildeExpand, ExpandsHomeOnlyWhenAsked) {
    ScopedEnv home("HOME", "/home/u");
    struct Case {
        const char *name;
        bool expand;
        std::string want;
    } cases[] = {
        {"~/.vexosift.cf", true, "/home/u/.vexosift.cf"},
        {"~/.vexosift.cf", false, "~/.vexosift.cf"},
        {"~", true, "/home/u"},
        {"plain/~x", true, "plain/~x"},
        {"~no_such_user_here_42/x", true, "~no_such_user_here_42/x"},
        {"~root/x", true, "/root/x"},
    };
    for (const auto &c : cases) {
        char *got = tildeexpand(c.name, c.expand);
        // Comparing with a std::string checks the characters and not the pointer. The result is
        // allocated even when nothing was expanded, and the caller frees it.
        EXPECT_EQ(got, c.want) << c.name;
        xfree(got);
    }
}

// The kind "db" leaves the name bare; another kind is appended after a hyphen.
TEST(MakeProgname, DbKindAddsNothing) {
    EXPECT_EQ(make_progname("vexosift", "db"), "vexosift");
    EXPECT_EQ(make_progname("vexosift", "qdbm"), "vexosift-qdbm");
}
