// The message reader: sources, mailbox formats and where each message begins
// and ends, read as the tokenizer reads them (reader_init, next_message and
// line_reader into a buff_t over a local array).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "buff.h"
#include "debug.h"
#include "exit_status.h"
#include "test_support.h"
#include "vexoconfig.h"
#include "vexoreader.h"

using vexotest::CaptureFd;
using vexotest::ScopedTempDir;
using vexotest::read_file;
using vexotest::write_file;
using Msgs = std::vector<std::string>;

namespace {

constexpr const char *PREFIX = "##";  // text already in the window before each line
// Must stay equal to the length of PREFIX, since both the copying and the comparing in
// read_messages go by it.
constexpr uint32_t PREFIX_LEN = 2;

// Every message the reader delivers, each as the bytes of all its lines. Each
// line is appended behind a short prefix in a window with `room` free bytes.
Msgs read_messages(uint32_t room = 8192, std::vector<std::string> *names = nullptr) {
    Msgs msgs;
    // One byte more than the window: the last one holds a guard that line_reader must leave alone.
    std::vector<unsigned char> array(PREFIX_LEN + room + 1);
    while (next_message()) {
        if (names != nullptr) {
            // Asked for after next_message has moved on and before any line is read, so the names
            // run parallel to the messages.
            const char *name = reader_current_name();
            names->push_back(name != nullptr ? name : "(none)");
        }
        std::string text;
        for (;;) {
            memcpy(array.data(), PREFIX, PREFIX_LEN);
            array[PREFIX_LEN + room] = 'Z';
            buff_t b;
            // The window starts with the prefix counted as used, which leaves exactly room bytes
            // for the line. Afterwards b.read must still point behind the prefix and b.t.leng must
            // have grown by n: with 5 bytes read it is 7.
            buff_init(&b, array.data(), PREFIX_LEN, PREFIX_LEN + room);
            int n = line_reader(&b);
            EXPECT_EQ(memcmp(array.data(), PREFIX, PREFIX_LEN), 0);
            EXPECT_EQ(array[PREFIX_LEN + room], 'Z');  // never past the window
            // A negative result ends the message, not the input; whether another one follows is
            // for next_message to say.
            if (n < 0) break;
            EXPECT_EQ(b.read, PREFIX_LEN);
            EXPECT_EQ(b.t.leng, PREFIX_LEN + static_cast<uint32_t>(n));
            EXPECT_GT(n, 0);
            // The EXPECT above only reports. Without this break a reader that keeps returning 0
            // would loop forever.
            if (n <= 0) break;
            text.append(reinterpret_cast<char *>(b.t.text + b.read), static_cast<size_t>(n));
        }
        // A message without any line is stored as an empty string, so it still counts as a
        // message.
        msgs.push_back(text);
    }
    return msgs;
}

// The pointers lead into the strings of args, which must outlive the result and stay unchanged
// meanwhile. The closing null is not counted in the argument count, as with main.
std::vector<char *> argv_of(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// One command line's reading: bulk mode, mailbox mode and the leftover names.
Msgs run_reader(int bulk, bool mbox, std::vector<std::string> args = {}, uint32_t room = 8192,
                std::vector<std::string> *names = nullptr) {
    // The modes are set first because reader_init acts on them: 0 reads a single input, 1 takes
    // the names from args, 2 takes them from standard input. They stay set on return; the
    // fixture's TearDown puts them back. If reader_init throws, reader_done here is skipped and is
    // left to the caller or TearDown.
    bulk_mode = bulk;
    mbox_mode = mbox;
    std::vector<char *> argv = argv_of(args);
    reader_init(static_cast<int>(args.size()), argv.data());
    Msgs msgs = read_messages(room, names);
    reader_done();
    return msgs;
}

// Turns on one debug letter for a scope. The member initialisers save the old settings before the
// constructor body changes them, and the destructor puts them back.
struct TraceScope {
    uint32_t mask = debug_mask;
    int level = verbose;
    FILE *out = dbgout;
    TraceScope(char letter, int v) {
        // Each letter has its own bit: 'b' - 'a' is 1, so 'b' sets the value 2.
        debug_mask |= 1u << (letter - 'a');
        verbose = v;
        dbgout = stderr;
    }
    ~TraceScope() {
        debug_mask = mask;
        verbose = level;
        dbgout = out;
    }
};

// Makes a Unix socket file: it exists, but opening it as a file fails (as root too).
void make_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // A failed ASSERT returns from this helper only, and the calling test goes on without the
    // socket file.
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that the terminating zero strcpy writes has room as well.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Closing the descriptor does not remove the name that bind made in the file system, and that
    // name is all the tests need.
    close(fd);
}

// The reader is steered by global variables, so each test starts from the same modes and gives
// back the ones it found. A test can then change them freely, even when it ends early.
class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_bulk = bulk_mode;
        saved_mbox = mbox_mode;
        saved_run = run_mode;
        bulk_mode = 0;
        mbox_mode = false;
        run_mode = RM_CLASSIFY;
    }
    void TearDown() override {
        // Runs also after tests that have called reader_done themselves, so a repeated call has to
        // be harmless. It comes before dir is destroyed, while the files still exist.
        reader_done();
        bulk_mode = saved_bulk;
        mbox_mode = saved_mbox;
        run_mode = saved_run;
    }
    // Replaces an existing file of that name, which lets a loop reuse one path. A directory within
    // the name must have been made with subdir first.
    std::string file(const std::string &name, const std::string &content) {
        std::string path = dir.file(name);
        write_file(path, content);
        return path;
    }
    // Makes one level only, so a parent has to be made before its children.
    std::string subdir(const std::string &name) {
        std::string path = dir.file(name);
        mkdir(path.c_str(), 0700);
        return path;
    }

    ScopedTempDir dir;
    int saved_bulk = 0;
    bool saved_mbox = false;
    uint8_t saved_run = 0;
};

// --- mailbox formats -----------------------------------------------------------

const std::string MBOX3 =
    "From alice Thu Nov  6 12:00:00 2003\nSubject: one\n\nbody one\nFrom here on, not an envelope\n\n"
    "From bob Thu Nov  6 12:01:00 2003\nSubject: two\n\nbody two\n\n"
    "From carol Thu Nov  6 12:02:00 2003\nSubject: three\n\nbody three\n";

// The number after "#! rmail" counts the bytes that follow its line. "#! rmail" and two newlines
// are 8 + 2 = 10, "hello" with its newline is 6, and "ab" with its newline is 3.
const std::string RMAIL3 =
    "#! rmail 10\n"
    "#! rmail\n\n"    // the ten counted bytes: no separator here
    "#! rmail 6\n"    // ends the first message
    "hello\n"
    "#! rmail 3\n"    // ends the second: rmail lines need no empty line before them
    "ab\n";

// Two batches, the first with plain newlines and the second with CR LF, so the lone dot must be
// recognised in both forms. QUIT follows the second dot and stays in that message, because only a
// MAIL FROM line begins a new one.
const std::string SMTP2 =
    "MAIL FROM:<a@example.org>\nRCPT TO:<b@example.net>\nDATA\nSubject: one\n\n"
    "MAIL FROM: inside the data block\n"
    ".\n"
    "MAIL FROM:<c@example.org>\r\nRCPT TO:<d@example.net>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n";

// One input and the messages expected from it; name is only printed when the case fails.
struct FormatCase {
    const char *name;
    std::string input;
    bool mbox;
    Msgs expected;
};

// The first byte of an input (F, a quote, # or M) picks the separator, so no case leans on the one
// before it. In the rmail case with 25, the count covers 4 + 11 + 3 bytes and 7 of the next
// separator line; its last two bytes do not start a line, so nothing splits there. The binary case
// passes its lengths because a plain literal would end at the first NUL: 36 for the whole input,
// 29 up to "From c". The NUL in front of "From b" stops that line from being a separator.
const FormatCase format_cases[] = {
    {"mbox: From lines after an empty line split, others do not", MBOX3, true,
     Msgs{"From alice Thu Nov  6 12:00:00 2003\nSubject: one\n\nbody one\nFrom here on, not an envelope\n\n",
          "From bob Thu Nov  6 12:01:00 2003\nSubject: two\n\nbody two\n\n",
          "From carol Thu Nov  6 12:02:00 2003\nSubject: three\n\nbody three\n"}},
    {"mbox without -M is one message", MBOX3, false, Msgs{MBOX3}},
    {"mbox: near misses do not split", "From a\n\n>From b\n\nFrom:c\n\nFromage\n\nFrom\n", true,
     Msgs{"From a\n\n>From b\n\nFrom:c\n\nFromage\n\nFrom\n"}},
    {"mbox: an empty line is one newline byte, not CR LF", "From a\r\n\r\nFrom b\r\n\nFrom c\n", true,
     Msgs{"From a\r\n\r\nFrom b\r\n\n", "From c\n"}},
    {"mbox: last message without a final newline", "From a\nx\n\nFrom b\ny", true, Msgs{"From a\nx\n\n", "From b\ny"}},
    {"mbox: an empty file is one empty message", "", true, Msgs{""}},
    {"mbox: consecutive separators after an empty line", "From a\n\nFrom b\nFrom c\n\nFrom d\n", true,
     Msgs{"From a\n\n", "From b\nFrom c\n\n", "From d\n"}},
    {"count header lines separate like envelopes",
     "\".MSG_COUNT\" 1 2\nword 1 0\n\n\".MSG_COUNT\" 3 4\nother 0 1\n", true,
     Msgs{"\".MSG_COUNT\" 1 2\nword 1 0\n\n", "\".MSG_COUNT\" 3 4\nother 0 1\n"}},
    {"From header first (colon): the first From line stays in the first message",
     "From: a@example.org\n\nbody\n\nFrom x\nmore\n\nFrom y\nlast\n", true,
     Msgs{"From: a@example.org\n\nbody\n\nFrom x\nmore\n\n", "From y\nlast\n"}},
    {"rmail: counted bytes are not checked", RMAIL3, true,
     Msgs{"#! rmail 10\n#! rmail\n\n", "#! rmail 6\nhello\n", "#! rmail 3\nab\n"}},
    {"rmail without -M: only the first message", RMAIL3, false, Msgs{"#! rmail 10\n#! rmail\n\n"}},
    {"rmail: a count covering a separator line and more", "#! rmail 25\nabc\n#! rmail 2\nxx\n#! rmail\nyy\n", true,
     Msgs{"#! rmail 25\nabc\n#! rmail 2\nxx\n#! rmail\nyy\n"}},
    {"rmail: count split mid-line", "#! rmail 2\nabcd\n#! rmail\ne\n", true,
     Msgs{"#! rmail 2\nabcd\n", "#! rmail\ne\n"}},
    {"SMTP: a MAIL FROM line splits only after the end of data", SMTP2, true,
     Msgs{"MAIL FROM:<a@example.org>\nRCPT TO:<b@example.net>\nDATA\nSubject: one\n\n"
          "MAIL FROM: inside the data block\n.\n",
          "MAIL FROM:<c@example.org>\r\nRCPT TO:<d@example.net>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n"}},
    {"SMTP without -M: only the first message", SMTP2, false,
     Msgs{"MAIL FROM:<a@example.org>\nRCPT TO:<b@example.net>\nDATA\nSubject: one\n\n"
          "MAIL FROM: inside the data block\n.\n"}},
    {"first byte M: a Message-ID header picks the SMTP reader", "Message-ID: <1@x>\n\nFrom a\n\nFrom b\n", true,
     Msgs{"Message-ID: <1@x>\n\nFrom a\n\nFrom b\n"}},
    {"binary bytes and NULs are delivered as they are",
     std::string("From a\n\0\x01\xff\x80 junk\r\r\n\n\0From b\n\nFrom c\n", 36), true,
     Msgs{std::string("From a\n\0\x01\xff\x80 junk\r\r\n\n\0From b\n\n", 29), "From c\n"}},
};

TEST_F(ReaderTest, MailboxFormatsSplitWhereTheirSeparatorsAre) {
    for (const auto &c : format_cases) {
        std::string path = file("box", c.input);
        // Bulk mode 1 opens the file anew for each case, although all cases share one path.
        EXPECT_EQ(run_reader(1, c.mbox, {path}), c.expected) << c.name;
    }
}

// Lines longer than the window arrive in pieces; only the start of a line is
// checked for a separator, and a line that begins with less room than a
// separator is still recognised. The messages must not depend on the window.
TEST_F(ReaderTest, MessagesDoNotDependOnTheWindowSize) {
    // The texts are built so that some windows cut at awkward places. The rmail count of 17 covers
    // 1 + 9 + 7 bytes, a separator line among them. Behind the twelve letters a to l stand "#!
    // rmail" and, in the SMTP text, a lone dot.
    struct Case {
        const char *name;
        std::string input;
        Msgs expected;
    } cases[] = {
        {"mbox", "From a\nabcdef\nFrom b\n\n\nFrom c d e f g h\nxy\n\nnot From\n\nFrom e\n",
         Msgs{"From a\nabcdef\nFrom b\n\n\n", "From c d e f g h\nxy\n\nnot From\n\n", "From e\n"}},
        {"rmail", "#! rmail   17\n\n#! rmail\nabcdef\n#! rmail 1\n\nabcdefghijkl#! rmail\n#! rmail\n",
         Msgs{"#! rmail   17\n\n#! rmail\nabcdef\n", "#! rmail 1\n\nabcdefghijkl#! rmail\n", "#! rmail\n"}},
        {"smtp", "MAIL FROM:<a>\n..\n.x\n.\r\nMAIL FROM:<b>\nabcdefghijkl.\nMAIL FROM: no envelope\n.\nMAIL FROM:<c>\n",
         Msgs{"MAIL FROM:<a>\n..\n.x\n.\r\n", "MAIL FROM:<b>\nabcdefghijkl.\nMAIL FROM: no envelope\n.\n", "MAIL FROM:<c>\n"}},
    };
    for (const auto &c : cases) {
        std::string path = file("box", c.input);
        // With room 12 the piece after "abcdefghijkl" begins with "#! rmail" or is just a dot and
        // a newline, yet neither stands at the start of a line. With room 6 the newline after
        // "abcdef" arrives alone and must not pass for an empty line before "From b".
        for (uint32_t room : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u, 12u, 13u, 16u, 64u})
            EXPECT_EQ(run_reader(1, true, {path}, room), c.expected) << c.name << ", room " << room;
    }
}

TEST_F(ReaderTest, MegabyteLinesStayInTheirMessage) {
    // 3 MiB is a whole number of windows: each long line's newline comes alone,
    // which must not count as an empty line.
    const std::string big(3 << 20, 'x');
    const std::string first = "From a\n" + big + "\n\n";
    // "From c" follows a long line and not an empty one, so it must stay inside the second
    // message.
    const std::string second = "From b\n" + big + "\nFrom c\n\n";
    const std::string third = "From d\n" + big;
    std::string path = file("big", first + second + third);
    // The default window of 8192 bytes divides each long line into exactly 384 pieces.
    Msgs got = run_reader(1, true, {path});
    ASSERT_EQ(got.size(), 3u);
    // EXPECT_TRUE keeps a failure from printing megabytes of text, as EXPECT_EQ would.
    EXPECT_TRUE(got[0] == first);
    EXPECT_TRUE(got[1] == second);
    EXPECT_TRUE(got[2] == third);
}

TEST_F(ReaderTest, MailboxesWrittenByAnotherProgram) {
    // python.mbox: three messages written by Python's mailbox module.
    Msgs mbox = run_reader(1, true, {vexotest::fixture_path("reader/python.mbox")});
    ASSERT_EQ(mbox.size(), 3u);
    const char *subjects[] = {"Subject: plain\n", "Subject: from line in body\n", "Subject: empty lines\n"};
    const char *last_lines[] = {"Second body line.\n\n", "Bye.\n\n", "After two empty lines.\n\n\n"};
    for (size_t i = 0; i < 3; ++i) {
        // rfind with position 0 tests whether the text begins with the envelope line, without
        // searching further.
        EXPECT_EQ(mbox[i].rfind("From MAILER-DAEMON Thu Nov  6 12:00:00 2003\n", 0), 0u) << i;
        EXPECT_NE(mbox[i].find(subjects[i]), std::string::npos) << i;
        std::string end = last_lines[i];
        ASSERT_GE(mbox[i].size(), end.size());
        // The empty line in front of the next envelope belongs to the message before it. The third
        // message keeps both of its closing empty lines.
        EXPECT_EQ(mbox[i].substr(mbox[i].size() - end.size()), end) << i;
    }
    // The quoting mark in front of a body line is delivered as it stands; the reader does not take
    // it away.
    EXPECT_NE(mbox[1].find("\n>From the start"), std::string::npos);

    // python_maildir: two messages in new, one in cur.
    std::vector<std::string> names;
    Msgs maildir = run_reader(1, false, {vexotest::fixture_path("reader/python_maildir")}, 8192, &names);
    ASSERT_EQ(maildir.size(), 3u);
    // The first 26 bytes are the whole first line: 25 characters and the newline. A set is used
    // because the order of files within a directory is not fixed, whereas the one from cur must
    // come last.
    std::set<std::string> from_new{maildir[0].substr(0, 26), maildir[1].substr(0, 26)};
    EXPECT_EQ(from_new, (std::set<std::string>{"From: sender1@example.org\n", "From: sender2@example.org\n"}));
    EXPECT_EQ(maildir[2].rfind("From: sender3@example.org\n", 0), 0u);
    EXPECT_EQ(names[2], vexotest::fixture_path("reader/python_maildir/cur/1067990400.M3P1Q3.fixture:2,S"));
}

// --- directories ---------------------------------------------------------------

TEST_F(ReaderTest, MaildirReadsNewBeforeCurAndSkipsWhatIsNoMessage) {
    // Files in tmp, names beginning with a dot, subdirectories and the fifo are passed over
    // silently. Only the dangling link is reported, and even that does not stop the reading.
    std::string md = subdir("md");
    subdir("md/new");
    subdir("md/cur");
    subdir("md/tmp");
    file("md/new/m1", "new one\n");
    file("md/new/m2", "From x\n\nFrom y\nnew two\n");  // a maildir file is one message, even with -M
    file("md/new/.hidden", "hidden\n");
    subdir("md/new/sub");
    file("md/new/sub/inner", "inner\n");
    ASSERT_EQ(mkfifo((md + "/new/fifo").c_str(), 0600), 0);  // must be skipped without waiting
    ASSERT_EQ(symlink("nowhere", (md + "/new/gone").c_str()), 0);
    file("md/cur/c1:2,S", "cur one");
    file("md/tmp/t1", "tmp\n");

    std::vector<std::string> names;
    CaptureFd err(2);
    // The slash at the end must not show up doubled in the names, which are checked below against
    // md + "/new/".
    Msgs got = run_reader(1, true, {md + "/"}, 8192, &names);
    std::string warnings = err.finish();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ((std::set<std::string>{got[0], got[1]}), (std::set<std::string>{"new one\n", "From x\n\nFrom y\nnew two\n"}));
    EXPECT_EQ(got[2], "cur one");
    EXPECT_EQ((std::set<std::string>{names[0], names[1]}), (std::set<std::string>{md + "/new/m1", md + "/new/m2"}));
    // The text after the colon is part of the file name and comes back unchanged.
    EXPECT_EQ(names[2], md + "/cur/c1:2,S");
    EXPECT_EQ(warnings, "Warning: can't open file '" + md + "/new/gone': No such file or directory\n");
}

// Only the first character of a name counts, so "2x" is read while "a3" and ".4" are not. The
// subdirectory "5" is passed over although it begins with a digit. The socket "8" qualifies by
// name and fails to open, which gives a warning but does not end the reading.
TEST_F(ReaderTest, NumberedDirectoryTakesNamesBeginningWithADigit) {
    std::string nd = subdir("nd");
    file("nd/1", "From a\n\nFrom b\none\n");
    file("nd/2x", "two\n");
    file("nd/a3", "letter\n");
    file("nd/.4", "dot\n");
    subdir("nd/5");
    file("nd/5/6", "nested\n");
    subdir("nd/new");  // one of the two maildir subdirectories is not enough
    file("nd/new/7", "in new\n");
    make_socket(nd + "/8");

    CaptureFd err(2);
    Msgs got = run_reader(1, true, {nd});
    std::string warnings = err.finish();
    // Directory order is not fixed, so the messages are sorted. The file with two From lines has
    // to come back as one message although mailbox mode is on.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Msgs{"From a\n\nFrom b\none\n", "two\n"}));
    EXPECT_EQ(warnings, "Warning: can't open file '" + nd + "/8': " + strerror(ENXIO) + "\n");
}

TEST_F(ReaderTest, ThousandsOfMaildirFilesAreEachOneMessage) {
    std::string md = subdir("big");
    subdir("big/new");
    subdir("big/cur");
    std::set<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "Subject: " + std::to_string(i) + "\n\nbody\n";
        // Multiples of 3 go to cur, 1000 files, and the other 2000 go to new.
        file("big/" + std::string(i % 3 ? "new/" : "cur/") + std::to_string(i) + ".host", text);
        expected.insert(text);
    }
    Msgs got = run_reader(1, false, {md});
    ASSERT_EQ(got.size(), 3000u);
    // The texts are all different, so 3000 messages that form the same set mean that each file was
    // read exactly once.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    // every file of new before any of cur
    for (size_t i = 0; i < 2000; ++i) {
        // "Subject: " is 9 characters long, so the number starts at position 9; stoi stops at the
        // newline. A multiple of 3 among the first 2000 messages would be a file of cur read too
        // early.
        int n = std::stoi(got[i].substr(9));
        EXPECT_NE(n % 3, 0) << i;
    }
}

TEST_F(ReaderTest, DirectoryThatCannotBeOpenedIsEmpty) {
    // The directory goes away between the name being examined and being opened.
    std::string nd = subdir("gone");
    // This call looks at the directory while it still exists. It is opened only in next_message,
    // after rmdir, and that is where both complaints come from.
    open_input_option(nd.c_str());
    ASSERT_EQ(rmdir(nd.c_str()), 0);
    reader_init(0, nullptr);
    {
        // The two complaints go to different streams: the opendir line to standard output, the
        // other to standard error and without a newline at its end.
        CaptureFd out(1), err(2);
        EXPECT_FALSE(next_message());
        std::string errors = err.finish();
        EXPECT_EQ(out.finish(), "opendir:WARNING: rc =3, PATH_NOT_FOUND\n");
        EXPECT_EQ(errors, "cannot open directory '" + nd + "': No such file or directory");
    }
    // Ends the first input before the second half of the test sets up another.
    reader_done();

    // In a maildir without its "new": "cur" is still read.
    std::string md = subdir("md");
    subdir("md/new");
    subdir("md/cur");
    file("md/cur/1", "kept\n");
    // "new" must still exist here for the path to be taken as a maildir; it is removed only
    // afterwards.
    open_input_option(md.c_str());
    ASSERT_EQ(rmdir((md + "/new").c_str()), 0);
    reader_init(0, nullptr);
    CaptureFd out(1), err(2);
    // read_messages is called directly because run_reader would run reader_init again.
    Msgs got = read_messages();
    std::string errors = err.finish();
    EXPECT_EQ(out.finish(), "opendir:WARNING: rc =3, PATH_NOT_FOUND\n");
    EXPECT_EQ(errors, "cannot open directory '" + md + "/new': No such file or directory");
    EXPECT_EQ(got, Msgs{"kept\n"});
}

// --- sources -------------------------------------------------------------------

TEST_F(ReaderTest, ArgumentNamesStopAtTheFirstRefusedName) {
    std::string one = file("one", "From a\n\nFrom b\n");
    std::string two = file("two", "second file\n");
    std::string sock = dir.file("sock");
    make_socket(sock);
    std::string missing = dir.file("missing");
    // A refused name ends the whole list, so "second file" is missing from the second and third
    // cases, while messages already read are kept. A path that does not exist fails when its type
    // is examined; the socket passes that and fails when opened, hence the two texts. No names at
    // all give no messages and no complaint.
    struct Case {
        std::vector<std::string> names;
        Msgs expected;
        std::string err;
    } cases[] = {
        {{one, two}, Msgs{"From a\n\n", "From b\n", "second file\n"}, ""},
        {{one, missing, two}, Msgs{"From a\n\n", "From b\n"}, "Can't identify type of mailstore '" + missing + "'\n"},
        {{sock, two}, Msgs{}, "Can't open file '" + sock + "': " + strerror(ENXIO) + "\n"},
        {{}, Msgs{}, ""},
    };
    for (const auto &c : cases) {
        CaptureFd err(2);
        Msgs got = run_reader(1, true, c.names);
        EXPECT_EQ(err.finish(), c.err);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ReaderTest, HeldLineStaysWithItsFile) {
    // Without -M an SMTP batch yields its first message; the envelope line read
    // too far belongs to that file and never shows up in the next one.
    std::string batch = file("batch", SMTP2);
    std::string two = file("two", "MAIL FROM:<z>\nsecond file\n");
    // Both files begin with a MAIL FROM line, so a line held over from the first would look quite
    // natural in the second. The exact comparison below would still show it.
    Msgs got = run_reader(1, false, {batch, two});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "MAIL FROM:<z>\nsecond file\n");
}

TEST_F(ReaderTest, InputOption) {
    // A file: the single input, split with -M.
    std::string box = file("box", "From a\n\nFrom b\n");
    open_input_option(box.c_str());
    // The option opens the file at once, before reader_init has run.
    EXPECT_NE(fpin, stdin);
    EXPECT_EQ(run_reader(0, true), (Msgs{"From a\n\n", "From b\n"}));
    EXPECT_EQ(fpin, stdin);  // closed by reader_done

    // A directory: each file is one message, and the input ends after the last.
    std::string nd = subdir("nd");
    file("nd/1", "only\n");
    open_input_option(nd.c_str());
    std::vector<std::string> names;
    // Mailbox mode is off here, and the name of the file comes from the directory entry joined to
    // the option's path.
    EXPECT_EQ(run_reader(0, false, {}, 8192, &names), Msgs{"only\n"});
    EXPECT_EQ(names, std::vector<std::string>{nd + "/1"});
    // Once reader_done has run, no name of the finished input is left behind.
    EXPECT_EQ(reader_current_name(), nullptr);

    // Unusable paths end the run.
    std::string sock = dir.file("sock");
    make_socket(sock);
    // Here a missing path and one that cannot be opened get the same text, unlike names given as
    // arguments.
    for (const std::string &bad : {dir.file("missing"), sock}) {
        CaptureFd err(2);
        // Starts at -1 so that a call that returns without throwing fails the status check.
        int status = -1;
        try {
            open_input_option(bad.c_str());
        } catch (const exit_exception &e) {
            status = e.status;
        }
        EXPECT_EQ(status, EX_ERROR);
        EXPECT_EQ(err.finish(), "Can't read '" + bad + "'\n");
    }
}

TEST_F(ReaderTest, SetUpForEveryCommandLine) {
    // An unknown bulk mode ends the run.
    {
        CaptureFd err(2);
        int status = -1;
        try {
            // The exception leaves run_reader before its reader_done, and bulk_mode stays 5 until
            // the test sets it again below.
            run_reader(5, false);
        } catch (const exit_exception &e) {
            status = e.status;
        }
        EXPECT_EQ(status, EX_ERROR);
        EXPECT_EQ(err.finish(), "Unknown bulk_mode = 5\n");
    }
    // The next-message step that message-count input installs is replaced again.
    next_message = [] { return false; };
    bulk_mode = 1;
    reader_init(0, nullptr);
    // The lambda installed above reports no messages, so leaving it in place would make every
    // later input look empty.
    EXPECT_EQ(next_message, &reader_next_message);
    reader_done();

    // A registration run on a single input turns the mailbox mode on for good.
    run_mode = RM_REG_SPAM;
    mbox_mode = false;
    bulk_mode = 1;
    reader_init(0, nullptr);
    // With names as arguments a registration run leaves the mailbox mode alone; only bulk mode 0
    // turns it on.
    EXPECT_FALSE(mbox_mode);
    reader_done();
    bulk_mode = 0;
    std::string box = file("box", "From a\n\nFrom b\n");
    open_input_option(box.c_str());
    reader_init(0, nullptr);
    // Set by reader_init itself. The two messages below show that it takes effect for the input
    // being opened.
    EXPECT_TRUE(mbox_mode);
    EXPECT_EQ(read_messages().size(), 2u);
    reader_done();
    run_mode = RM_CLASSIFY;
    open_input_option(box.c_str());
    reader_init(0, nullptr);
    // run_mode is back to classifying, yet the mode set by the earlier registration run remains,
    // so the file is still split.
    EXPECT_TRUE(mbox_mode);
    EXPECT_EQ(read_messages().size(), 2u);
}

TEST_F(ReaderTest, TracesWithLetterB) {
    std::string box = file("box", "x\n");
    std::string nd = subdir("nd");
    file("nd/1", "y\n");
    std::string out;
    {
        // Declared before the capture, so the capture is destroyed first and the trace settings
        // are put back after it.
        TraceScope trace('b', 1);
        CaptureFd err(2);
        run_reader(1, true, {box, nd});
        out = err.finish();
    }
    // The numbers after vexoreader.cpp are part of the expected text, so moving those trace
    // statements in the reader means changing them here. The hexadecimal value differs from run to
    // run and is matched by pattern only.
    std::regex expected("vexoreader\\.cpp:238 - assuming " + box + " is a mbox\n" +  //
                        "vexoreader\\.cpp:404 - reading " + nd + "/1 \\(0x[0-9a-f]+\\)\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// --- standard input, in a process of its own ----------------------------------
//
// Standard input and the separator last seen belong to the whole process, so
// these cases run in a fresh process: this test program, asked through the
// environment to run one scenario and write what it read to a file.

std::string serialize(const std::vector<Msgs> &runs) {
    std::string s;
    for (const Msgs &run : runs) {
        s += "run:";
        for (const std::string &m : run) s += "[[" + m + "]]";
        s += "\n";
    }
    return s;
}

// Runs in the child process only. The strings must match those passed to in_fresh_process; an
// unknown one yields an empty text.
std::string run_scenario(const std::string &name, const std::string &arg) {
    std::vector<Msgs> runs;
    if (name == "stdin") {
        runs.push_back(run_reader(0, false));
    } else if (name == "stdin-mbox") {
        runs.push_back(run_reader(0, true));
    } else if (name == "stdin-smtp-runs") {
        // Three set-ups in one process over the same standard input, which is not rewound between
        // them.
        for (int i = 0; i < 3; ++i) runs.push_back(run_reader(0, false));
    } else if (name == "stdin-error") {
        // The argument is a directory. Linux lets it be opened for reading, and the error comes
        // only from the first read.
        if (freopen(arg.c_str(), "r", stdin) == nullptr) return "cannot reopen";
        runs.push_back(run_reader(0, false));
    } else if (name == "names") {
        // Bulk mode 2: standard input holds the names of the mail files, one on each line.
        runs.push_back(run_reader(2, true));
    } else if (name == "no-separator-yet") {
        open_input_option(arg.c_str());
        runs.push_back(run_reader(0, true));
    }
    return serialize(runs);
}

// status is what the scenario threw, or 0 if it threw nothing; it is not the exit status of the
// process.
struct ChildResult {
    std::string read;
    std::string err;
    int status = 0;
};

// Starts this test program again with a filter that picks the child test alone, gives it input as
// standard input, and takes the result from a file in a temporary directory.
ChildResult in_fresh_process(const std::string &scenario, const std::string &input, const std::string &arg = "") {
    ScopedTempDir tmp;
    std::string out = tmp.file("result");
    auto r = vexotest::run_program("reader_test", {"--gtest_filter=ReaderChildProcess.RunsRequestedScenario"}, input,
                                   {{"VEXO_READER_SCENARIO", scenario}, {"VEXO_READER_ARG", arg},
                                    {"VEXO_READER_OUT", out}});
    // The child catches the exit exception of a scenario, so its process must end with 0 even for
    // runs that are expected to fail.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string all = read_file(out);
    ChildResult c;
    // The file holds the messages, a byte 1, the status, a byte 2 and the error text. For
    // "run:[[]]" with its newline the first mark is at 9 and the second at 11, so the status is
    // the one character at 10. No scenario text may contain these two bytes.
    size_t a = all.find("\x01"), b = all.find("\x02");
    // Without both marks the result stays empty, and the caller's own checks then fail.
    if (a == std::string::npos || b == std::string::npos) return c;
    c.read = all.substr(0, a);
    c.status = std::stoi(all.substr(a + 1, b - a - 1));
    c.err = all.substr(b + 1);
    return c;
}

}  // namespace

// The child side of in_fresh_process; does nothing in an ordinary test run.
TEST(ReaderChildProcess, RunsRequestedScenario) {
    const char *scenario = getenv("VEXO_READER_SCENARIO");
    const char *out = getenv("VEXO_READER_OUT");
    // Both variables are needed: the scenario to run and the place to put its result.
    if (scenario == nullptr || out == nullptr) return;
    const char *arg = getenv("VEXO_READER_ARG");
    // A plain TEST has no fixture to set the modes, so they are set here.
    bulk_mode = 0;
    mbox_mode = false;
    run_mode = RM_CLASSIFY;
    std::string read;
    int status = 0;
    CaptureFd err(2);
    try {
        // When the scenario throws, the assignment does not happen and read stays empty, so
        // messages read before the error are not reported.
        read = run_scenario(scenario, arg != nullptr ? arg : "");
    } catch (const exit_exception &e) {
        status = e.status;
        // run_reader was left by the exception before its own reader_done.
        reader_done();
    }
    // Ends the capture before the result is put together, so that the text is complete.
    std::string errors = err.finish();
    write_file(out, read + "\x01" + std::to_string(status) + "\x02" + errors);
}

TEST(ReaderStdin, EmptyInputIsOneMessageWithNoLines) {
    ChildResult r = in_fresh_process("stdin", "");
    // One message without lines, and not a run without messages.
    EXPECT_EQ(r.read, "run:[[]]\n");
    EXPECT_EQ(r.err, "");
}

// The same text as the first format case, now through standard input and bulk mode 0.
TEST(ReaderStdin, MboxOnStandardInput) {
    ChildResult r = in_fresh_process("stdin-mbox", MBOX3);
    EXPECT_EQ(r.read, "run:[[From alice Thu Nov  6 12:00:00 2003\nSubject: one\n\nbody one\nFrom here on, not an envelope\n\n]]"
                      "[[From bob Thu Nov  6 12:01:00 2003\nSubject: two\n\nbody two\n\n]]"
                      "[[From carol Thu Nov  6 12:02:00 2003\nSubject: three\n\nbody three\n]]\n");
}

TEST(ReaderStdin, LaterCommandLinesGoOnWhereTheLastOneStopped) {
    // The envelope line held back at the end of one command line begins the
    // message of the next; then the input is at its end: one empty message.
    ChildResult r = in_fresh_process("stdin-smtp-runs", SMTP2);
    // The first run stops after the lone dot, but to find the end it has already read the next
    // MAIL FROM line. That line must open the second run's message and not be lost.
    EXPECT_EQ(r.read,
              "run:[[MAIL FROM:<a@example.org>\nRCPT TO:<b@example.net>\nDATA\nSubject: one\n\n"
              "MAIL FROM: inside the data block\n.\n]]\n"
              "run:[[MAIL FROM:<c@example.org>\r\nRCPT TO:<d@example.net>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n]]\n"
              "run:[[]]\n");
}

TEST(ReaderStdin, ReadErrorEndsTheRun) {
    ScopedTempDir dir;
    ChildResult r = in_fresh_process("stdin-error", "", dir.path());
    EXPECT_EQ(r.status, EX_ERROR);
    // The text names the stream and the system's reason, as perror would print them.
    EXPECT_EQ(r.err, std::string("stdin: ") + strerror(EISDIR) + "\n");
}

TEST(ReaderStdin, NamesFromStandardInput) {
    ScopedTempDir dir;
    std::string one = dir.file("one"), two = dir.file("two"), nd = dir.file("nd"), missing = dir.file("missing");
    write_file(one, "From a\n\nFrom b\n");
    write_file(two, "two\n");
    mkdir(nd.c_str(), 0700);
    write_file(nd + "/1", "in dir\n");

    // Messages come in the order of the names, with the directory's file between those of its
    // neighbours.
    ChildResult r = in_fresh_process("names", one + "\n" + nd + "\n" + two);  // the last name has no newline
    EXPECT_EQ(r.read, "run:[[From a\n\n]][[From b\n]][[in dir\n]][[two\n]]\n");
    EXPECT_EQ(r.err, "");

    r = in_fresh_process("names", missing + "\n" + two + "\n");
    // The first name is refused, so the good one after it is not read either.
    EXPECT_EQ(r.read, "run:\n");
    EXPECT_EQ(r.err, "Can't identify type of mailstore '" + missing + "'\n");

    r = in_fresh_process("names", "");
    EXPECT_EQ(r.read, "run:\n");

    // A name longer than 1024 characters is cut; the rest of its line is no name.
    r = in_fresh_process("names", std::string(1030, 'n') + "\n" + two + "\n");
    EXPECT_EQ(r.read, "run:\n");
    // Of the 1030 characters the first 1024 make the name; the other 6 are dropped and do not
    // appear as a name of their own.
    EXPECT_EQ(r.err, "Can't identify type of mailstore '" + std::string(1024, 'n') + "'\n");
}

TEST(ReaderStdin, WithoutAnyMatchingFileThereIsNoSeparator) {
    ScopedTempDir dir;
    std::string box = dir.file("box");
    write_file(box, "Subject: x\n\nFrom a\n\nFrom b\n");
    // The box begins with S, which matches no separator. A fresh process has none left over from
    // an earlier file, so the From lines after empty lines do not split.
    ChildResult r = in_fresh_process("no-separator-yet", "", box);
    EXPECT_EQ(r.read, "run:[[Subject: x\n\nFrom a\n\nFrom b\n]]\n");
}

TEST_F(ReaderTest, UnmatchedFirstByteUsesTheLastSeparator) {
    std::string box = file("box", "From a\n\nFrom b\n");
    std::string received = file("received", "Received: x\n\nFrom c\nc\n\nFrom d\nd\n");
    // The first file sets the From separator. The second begins with R, which matches none, so
    // that separator is still in force and splits it before "From d". "From c" follows an empty
    // line too, but it is the first From line of a file that did not begin with one and stays in
    // the first message.
    Msgs got = run_reader(1, true, {box, received});
    EXPECT_EQ(got, (Msgs{"From a\n\n", "From b\n", "Received: x\n\nFrom c\nc\n\n", "From d\nd\n"}));
}
