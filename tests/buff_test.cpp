// Bounded line reading and the line buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buff.h"
#include "exit_status.h"
#include "test_support.h"

namespace {

// A stream holding exactly the given bytes.
struct Stream {
    FILE *fp;
    // The rewind is needed twice over: it puts the reader at the first byte, and C requires a
    // reposition between writing and reading the same stream.
    explicit Stream(const std::string &bytes) : fp(tmpfile()) {
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
        rewind(fp);
    }
    // Closing a tmpfile stream also deletes its file, so nothing is left behind by a test.
    ~Stream() { fclose(fp); }
};

// Every call's result until -1, each piece as a string.
std::vector<std::string> pieces(const std::string &input, int size) {
    Stream s(input);
    std::vector<std::string> out;
    std::vector<unsigned char> buf(static_cast<size_t>(size));
    // The bound turns a reader that never reports -1 into a failed comparison instead of a hanging
    // test.
    for (int guard = 0; guard < 1000; ++guard) {
        int n = read_line(buf.data(), size, s.fp);
        if (n < 0) break;
        // The length is passed explicitly so that NUL bytes inside a line survive into the string.
        out.emplace_back(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
    }
    return out;
}

// Runs fn with descriptor 2 captured. The end of the run arrives as an exit_exception, whose
// status is returned; -1 means fn came back normally, so a missing abort cannot pass for EX_ERROR.
// fn is a plain function pointer, which rules out lambdas with captures.
int exit_status_of(void (*fn)(), std::string *err) {
    vexotest::CaptureFd capture(2);
    int status = -1;
    try {
        fn();
    } catch (const exit_exception &e) {
        status = e.status;
    }
    *err = capture.finish();
    return status;
}

}  // namespace

// One byte of size goes to the terminator, so size 4 yields at most three bytes a call: the 11
// bytes of "abcdefghij\n" come as 3, 3, 3 and 2. When the text alone fills the limit, as with
// "abc\n", the newline follows as a piece of its own.
TEST(ReadLine, ReturnsLinesAndPiecesUntilEndOfFile) {
    using V = std::vector<std::string>;
    struct Case {
        const char *name;
        std::string input;
        int size;
        V expected;
    } cases[] = {
        {"empty file", "", 16, V{}},
        {"final line without newline", "one\ntwo", 16, V{"one\n", "two"}},
        {"empty lines", "\n\n", 16, V{"\n", "\n"}},
        {"long line in pieces of size-1", "abcdefghij\n", 4, V{"abc", "def", "ghi", "j\n"}},
        {"line exactly filling the limit", "abc\nd\n", 4, V{"abc", "\n", "d\n"}},
        {"NUL bytes are data", std::string("a\0b\n\0", 5), 16, V{std::string("a\0b\n", 4), std::string("\0", 1)}},
        {"CR stays", "x\r\n", 16, V{"x\r\n"}},
    };
    for (const auto &c : cases) EXPECT_EQ(pieces(c.input, c.size), c.expected) << c.name;
}

TEST(ReadLine, TerminatesWhenRoomAndNeverWritesPastSize) {
    Stream s("abcdef\n");
    unsigned char buf[8];
    // The filler makes untouched bytes visible: any 'Z' that disappears behind the limit is a
    // write past the size.
    memset(buf, 'Z', sizeof buf);
    // Three data bytes and the NUL fill indexes 0 to 3; index 4 must keep its filler.
    EXPECT_EQ(read_line(buf, 4, s.fp), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), std::string("abc\0", 4));
    EXPECT_EQ(buf[4], 'Z');

    // Without the terminator the whole size is used and nothing is written behind.
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(read_line_bounded(buf, 1, s.fp, true), 1);
    EXPECT_EQ(buf[0], 'd');
    EXPECT_EQ(buf[1], 'Z');
    // Fewer bytes than the size: a NUL follows even with the flag.
    EXPECT_EQ(read_line_bounded(buf, 8, s.fp, true), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), std::string("ef\n\0", 4));
    // The calls took 3, 1 and 3 bytes, which is the whole seven-byte stream, so only end of file
    // remains.
    EXPECT_EQ(read_line_bounded(buf, 8, s.fp, true), -1);
}

TEST(ReadLine, NoRoomEndsTheRun) {
    std::string err;
    EXPECT_EQ(exit_status_of(
                  [] {
                      Stream s("abc\n");
                      unsigned char buf[1];
                      // Size 1 holds just the terminator, so no data byte could ever be delivered.
                      read_line(buf, 1, s.fp);
                  },
                  &err),
              EX_ERROR);
    EXPECT_EQ(err, "Invalid buffer size, exiting.\n");

    EXPECT_EQ(exit_status_of(
                  [] {
                      Stream s("abc\n");
                      unsigned char buf[1];
                      // With the flag set, size 1 still works, as the previous test shows, so
                      // having no room takes size 0 here.
                      read_line_bounded(buf, 0, s.fp, true);
                  },
                  &err),
              EX_ERROR);
    EXPECT_EQ(err, "Invalid buffer size, exiting.\n");
}

TEST(ReadLine, ReadErrorIsReportedAsStdinWhateverTheStream) {
    vexotest::ScopedTempDir dir;
    // Static because the lambda below may not capture: exit_status_of takes a plain function
    // pointer.
    static std::string path;
    path = dir.path();
    std::string err;
    EXPECT_EQ(exit_status_of(
                  [] {
                      FILE *fp = fopen(path.c_str(), "r");  // a directory: every read fails
                      // A failed ASSERT returns from the lambda only; exit_status_of then reports
                      // -1 and the outer expectation fails as well.
                      ASSERT_NE(fp, nullptr);
                      unsigned char buf[16];
                      try {
                          read_line(buf, sizeof buf, fp);
                      } catch (...) {
                          // The stream is closed before the exception travels on, since
                          // exit_status_of still has to see it to read the status.
                          fclose(fp);
                          throw;
                      }
                      fclose(fp);
                  },
                  &err),
              EX_ERROR);
    EXPECT_EQ(err, std::string("stdin: ") + strerror(EISDIR) + "\n");
}

TEST(Buff, FillLineAppendsAndMarksTheLine) {
    Stream s("first\nsecond line\nz");
    unsigned char bytes[12];
    memset(bytes, 'Z', sizeof bytes);
    buff_t b;
    // The buffer is told 10 of the array's 12 bytes, so bytes[10] serves as a guard behind its
    // end.
    buff_init(&b, bytes, 0, 10);
    EXPECT_EQ(b.read, 0u);

    EXPECT_EQ(buff_fill_line(&b, s.fp), 6);
    EXPECT_EQ(buff_fill_line(&b, s.fp), 4);  // "seco": the free space was 4
    // read is the offset where the newest line starts: "first\n" took 6 bytes, the second call
    // began there, and 6 + 4 gives the length 10.
    EXPECT_EQ(b.read, 6u);
    EXPECT_EQ(b.t.leng, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 10), "first\nseco");
    EXPECT_EQ(bytes[10], 'Z');  // full: no NUL behind the text

    // The rest comes at most `limit` bytes at a time.
    buff_init(&b, bytes, 0, 10);
    // Resetting the buffer does not move the stream, which continues at "nd line\nz". The 's' in
    // the next check is left over from "first", because no NUL was written at index 3.
    EXPECT_EQ(buff_fill_line_max(&b, s.fp, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), "nd s");  // the limit was used up: no NUL
    // The limit of 100 exceeds the 7 free bytes, but the line ends first: "line\n" is 5 bytes, and
    // with room left a NUL follows at index 8.
    EXPECT_EQ(buff_fill_line_max(&b, s.fp, 100), 5);
    EXPECT_EQ(b.read, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 9), std::string("nd line\n\0", 9));
    EXPECT_EQ(buff_fill_line(&b, s.fp), 1);
    EXPECT_EQ(buff_fill_line(&b, s.fp), -1);
    // End of file leaves the length alone: 3 + 5 + 1 bytes.
    EXPECT_EQ(b.t.leng, 9u);
}

TEST(Buff, FullBufferEndsTheRun) {
    std::string err;
    EXPECT_EQ(exit_status_of(
                  [] {
                      Stream s("abc\n");
                      unsigned char bytes[4] = {'x', 'y', 'z', 'w'};
                      buff_t b;
                      // Length 4 equals size 4, so there is no free byte, although the stream
                      // still has data.
                      buff_init(&b, bytes, 4, 4);
                      buff_fill_line(&b, s.fp);
                  },
                  &err),
              EX_ERROR);
    EXPECT_EQ(err, "Invalid buffer size, exiting.\n");
}

TEST(Buff, AddWordFitsOrEnlargesIntoItsOwnCopy) {
    unsigned char bytes[8] = {'a', 'b', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    buff_t b;
    // The buffer starts with "ab" as existing text, so the first word is appended at offset 2 and
    // read must move there.
    buff_init(&b, bytes, 2, 8);
    unsigned char word_bytes[] = "cdef";
    wordtext_t word{4, word_bytes};
    buff_add_word(&b, &word);
    EXPECT_EQ(b.t.text, bytes);
    EXPECT_EQ(b.read, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 7), std::string("abcdef\0", 7));

    // Exactly full: no NUL is written past the array.
    unsigned char two[] = "gh";
    wordtext_t word2{2, two};
    buff_add_word(&b, &word2);
    EXPECT_EQ(b.t.text, bytes);
    EXPECT_EQ(b.t.leng, 8u);

    // Past the capacity: a larger array of the module's own; the caller's stays.
    unsigned char long_bytes[] = "0123456789";
    wordtext_t word3{10, long_bytes};
    buff_add_word(&b, &word3);
    EXPECT_NE(b.t.text, bytes);
    // The new size is the old text, the word and a NUL: 8 + 10 + 1 = 19.
    EXPECT_EQ(b.size, 19u);
    EXPECT_EQ(b.read, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.t.text), 19), std::string("abcdefgh0123456789\0", 19));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 8), "abcdefgh");
    // Enlarging again reuses the module's array.
    buff_add_word(&b, &word3);
    // The second append adds 10 bytes to 18, and read again marks where the added word begins.
    EXPECT_EQ(b.t.leng, 28u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.t.text + b.read), 10), "0123456789");
    buff_release(&b);
    EXPECT_EQ(b.t.text, nullptr);
}

TEST(Buff, PutsWritesTheLastLinePaddedOrCut) {
    unsigned char bytes[] = "old\nline\n";
    buff_t b;
    buff_init(&b, bytes, 9, 10);
    // Set by hand in place of a fill: it makes "line\n", the 5 bytes from offset 4, the last line.
    b.read = 4;
    struct Case {
        // 0 writes the line as it is, a smaller width cuts it, and a larger one pads with spaces
        // after the newline: width 8 adds three to the five bytes.
        int width;
        const char *expected;
    } cases[] = {{0, "line\n"}, {3, "lin"}, {8, "line\n   "}};
    for (const auto &c : cases) {
        // An empty Stream doubles as the output file, because tmpfile opens it for both writing
        // and reading.
        Stream s("");
        buff_puts(&b, c.width, s.fp);
        fflush(s.fp);
        // The position after writing is the number of bytes buff_puts produced; it sizes the
        // string that is read back after the rewind.
        long n = ftell(s.fp);
        rewind(s.fp);
        std::string got(static_cast<size_t>(n), '\0');
        ASSERT_EQ(fread(got.data(), 1, got.size(), s.fp), got.size());
        EXPECT_EQ(got, c.expected) << c.width;
    }
}
