// Output of a message: passthrough with the result header and Subject tag,
// placement of the statistics, and the output stream with its failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "options_support.h"
#include "textblock.h"

using namespace vexotest;

namespace {

// The function put into fake.classify captures nothing, so the wanted status reaches it through
// this variable.
int fake_status = RC_HAM;

// A text block made by hand: one node per line and the empty last node.
class Block {
  public:
    // Copies the lines and links one node per line, then publishes the block through the global
    // textblocks. Since that is a single pointer, only one Block may be alive at a time.
    explicit Block(const std::vector<std::string> &lines) : texts_(lines) {
        // The loop makes one node more than there are lines. For an empty message that extra node
        // is both head and tail.
        for (size_t i = 0; i <= texts_.size(); ++i) nodes_.push_back(std::make_unique<textline_t>());
        for (size_t i = 0; i < texts_.size(); ++i) {
            nodes_[i]->next = nodes_[i + 1].get();
            nodes_[i]->leng = static_cast<uint32_t>(texts_[i].size());
            // The node points into the stored string and does not own the bytes, so texts_ must
            // not change once the nodes are linked.
            nodes_[i]->text = reinterpret_cast<unsigned char *>(texts_[i].data());
        }
        nodes_.back()->next = nullptr;
        nodes_.back()->leng = 0;
        nodes_.back()->text = nullptr;
        block_.head = nodes_.front().get();
        block_.tail = nodes_.back().get();
        textblocks = &block_;
    }
    // Clears the global pointer, which would otherwise go on pointing at a destroyed block.
    ~Block() { textblocks = nullptr; }

  private:
    std::vector<std::string> texts_;
    std::vector<std::unique_ptr<textline_t>> nodes_;
    textblock_t block_{};
};

class Passthrough : public SettingsTest {
  protected:
    // A copy of the Fisher scorer, so replacing functions here leaves the real one untouched for
    // other tests.
    scorer_t fake = fisher_scorer;
    void SetUp() override {
        // Has to come first: it resets the settings, and the assignments below would be lost if it
        // ran after them.
        SettingsTest::SetUp();
        fake.classify = [] { return fake_status; };
        fake.last_score = [] { return 0.5; };
        // Prints one fixed line, so the tests can see where the statistics land without any real
        // token data.
        fake.report_tokens = [](FILE *fp) { fputs("  stats\n", fp); };
        scorer = &fake;
        // Name and class word only, which makes the result line predictable: "X-Vexosity: Yes",
        // "No" or "Unsure".
        header_format = "%h: %c";
        passthrough = true;
    }
    // Writes the message of the given lines with the status, to standard output.
    Outcome write(const std::vector<std::string> &lines, int status) {
        Block block(lines);
        fake_status = status;
        return capture([&] { write_message(status); });
    }
};

// The result line goes to the end of the header, and old result lines are dropped together with
// their continuation lines, but only in the header: one in the body stays. Missing final newlines
// are added, and an end of header written as CR LF comes out as a plain newline. Only spam gets
// the Subject tag, and a message without a Subject gets a new one after the result line.
TEST_F(Passthrough, MessagesByteForByte) {
    using L = std::vector<std::string>;
    struct Case {
        const char *name;
        L lines;
        int status;
        const char *tag;
        // Says whether the reader met a real empty line. If not, the first line of blanks ends the
        // header; if so, such a line is copied as part of the header and the empty line further
        // down ends it.
        bool header_ended;
        std::string want;
    } cases[] = {
        {"plain", {"From: a\n", "Subject: hi\n", "\n", "body\n"}, RC_HAM, "[SPAM]", true,
         "From: a\nSubject: hi\nX-Vexosity: No\n\nbody\n"},
        {"old result header and its continuation lines",
         {"From: a\n", "X-Vexosity: Yes, old\n", "\tmore\n", " more\n", "Subject: hi\n", "\n", "body\n"}, RC_HAM,
         nullptr, true, "From: a\nSubject: hi\nX-Vexosity: No\n\nbody\n"},
        {"several old result headers, one last in the header",
         {"X-Vexosity: a\n", "X-Vexosity: b\n", " b2\n", "To: x\n", "X-Vexosity: c\n", "\n", "X-Vexosity: in body\n"},
         RC_HAM, nullptr, true, "To: x\nX-Vexosity: No\n\nX-Vexosity: in body\n"},
        {"spam Subject tagged", {"Subject: hi\n", "\n", "b\n"}, RC_SPAM, "[SPAM]", true,
         "Subject: [SPAM] hi\nX-Vexosity: Yes\n\nb\n"},
        {"Subject without blank", {"Subject:hi\n", "\n"}, RC_SPAM, "[SPAM]", true,
         "Subject: [SPAM] hi\nX-Vexosity: Yes\n\n"},
        {"Subject in any case, every one", {"SUBJECT: a\n", "subject: b\n", "\n"}, RC_SPAM, "T", true,
         "SUBJECT: T a\nsubject: T b\nX-Vexosity: Yes\n\n"},
        {"empty Subject", {"Subject:\n", "\n"}, RC_SPAM, "T", true, "Subject: T \nX-Vexosity: Yes\n\n"},
        {"spam without Subject gets one", {"From: a\n", "\n", "body\n"}, RC_SPAM, "[SPAM]", true,
         "From: a\nX-Vexosity: Yes\nSubject: [SPAM]\n\nbody\n"},
        {"spam without tag", {"Subject: hi\n", "\n"}, RC_SPAM, nullptr, true, "Subject: hi\nX-Vexosity: Yes\n\n"},
        {"unsure is not tagged", {"Subject: hi\n", "\n"}, RC_UNSURE, "[SPAM]", true,
         "Subject: hi\nX-Vexosity: Unsure\n\n"},
        {"no empty line: all header", {"From: a\n", "Subject: hi\n"}, RC_HAM, nullptr, false,
         "From: a\nSubject: hi\nX-Vexosity: No\n\n"},
        {"last header line without newline", {"From: a"}, RC_HAM, nullptr, false, "From: a\nX-Vexosity: No\n\n"},
        {"tagged last line without newline", {"Subject: hi"}, RC_SPAM, "T", false,
         "Subject: T hi\nX-Vexosity: Yes\n\n"},
        {"last body line without newline", {"From: a\n", "\n", "one\n", "last"}, RC_HAM, nullptr, true,
         "From: a\nX-Vexosity: No\n\none\nlast\n"},
        {"CR LF end of header", {"From: a\r\n", "\r\n", "body\r\n"}, RC_HAM, nullptr, true,
         "From: a\r\nX-Vexosity: No\n\nbody\r\n"},
        {"blank line ends an unended header", {"From: a\n", " \t\b\n", "body\n"}, RC_HAM, nullptr, false,
         "From: a\nX-Vexosity: No\n\nbody\n"},
        {"blank line is a header line once the header ended", {"From: a\n", " \t\n", "b\n", "\n", "c\n"}, RC_HAM,
         nullptr, true, "From: a\n \t\nb\nX-Vexosity: No\n\nc\n"},
        {"empty message", {}, RC_HAM, nullptr, false, "X-Vexosity: No\n\n"},
    };
    for (const auto &c : cases) {
        // Set for every row, null included, so that no tag or flag is left over from the row
        // before.
        spam_subject_tag = c.tag;
        header_ended = c.header_ended;
        Outcome o = write(c.lines, c.status);
        EXPECT_EQ(o.status, -1) << c.name;
        EXPECT_EQ(o.out, c.want) << c.name;
    }
}

// An empty name is a prefix of every line, so a plain comparison would drop the whole header. The
// From line has to survive.
TEST_F(Passthrough, EmptyHeaderNameRemovesNothing) {
    spam_header_name = "";
    Outcome o = write({"From: a\n", "\n", "b\n"}, RC_HAM);
    EXPECT_EQ(o.out, "From: a\n: No\n\nb\n");
}

// Statistics need verbosity 2 without passthrough but only 1 with it, and Rtable forces them at
// any level. Without passthrough the message itself is not copied. The terse line takes its
// 0.500000 from the score of the fake scorer.
TEST_F(Passthrough, StatisticsFollowTheResultLine) {
    struct Case {
        bool pt, rtable, terse;
        int verbosity;
        std::string want;
    } cases[] = {
        {true, false, false, 0, "From: a\nX-Vexosity: Yes\nSubject: T\n\nb\n"},
        // Passthrough counts as one more level for the statistics.
        {true, false, false, 1, "From: a\nX-Vexosity: Yes\n  stats\nSubject: T\n\nb\n"},
        {true, true, false, 0, "From: a\nX-Vexosity: Yes\n  stats\nSubject: T\n\nb\n"},
        {false, false, false, 0, ""},
        {false, false, false, 1, "X-Vexosity: Yes\n"},
        {false, false, false, 2, "X-Vexosity: Yes\n  stats\n"},
        {false, true, false, 0, "  stats\n"},
        {false, false, true, 0, "Y 0.500000\n"},
    };
    spam_subject_tag = "T";
    header_ended = true;
    for (const auto &c : cases) {
        passthrough = c.pt;
        Rtable = c.rtable;
        terse = c.terse;
        verbose = c.verbosity;
        Outcome o = write({"From: a\n", "\n", "b\n"}, RC_SPAM);
        EXPECT_EQ(o.out, c.want) << c.pt << c.rtable << c.terse << c.verbosity;
        // The extra level used for passthrough must not stay behind in the global setting.
        EXPECT_EQ(verbose, c.verbosity);
    }
}

// With the debug bit of 'g' and verbosity 3 the trace has to appear on the output stream, not on
// standard error where other messages go.
TEST_F(Passthrough, TraceOfTheStoreGoesToTheOutputStream) {
    debug_mask = 1u << ('g' - 'a');
    verbose = 3;
    Outcome o = capture([] {
        passthrough_begin();
        passthrough_end();
    });
    EXPECT_EQ(o.out, "passthrough mode: cache in memory\n");
}

// Fixture for tests that open the output stream themselves.
class OutputStream : public Passthrough {
  protected:
    void TearDown() override {
        // Closing can end in an exit when output has failed, so it runs inside capture. It comes
        // before the base class resets the settings and leaves the scratch directory.
        Outcome o = capture([] { close_output_stream(); });
        Passthrough::TearDown();
    }
};

TEST_F(OutputStream, NamedFileWithPassthroughOnly) {
    std::string path = dir.file("out.txt");
    strcpy(outfname, path.c_str());
    // Without passthrough the name is ignored: output stays on standard output and the file is not
    // even created.
    passthrough = false;
    open_output_stream();
    EXPECT_EQ(fpo, stdout);
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    passthrough = true;
    open_output_stream();
    ASSERT_NE(fpo, stdout);
    {
        Block block({"From: a\n", "\n", "b"});
        write_message(RC_HAM);
    }
    // The file can be compared only after this, since buffered output may not have reached it
    // before. Closing also puts the stream back to standard output.
    close_output_stream();
    EXPECT_EQ(fpo, stdout);
    EXPECT_EQ(read_file(path), "From: a\nX-Vexosity: No\n\nb\n");
}

TEST_F(OutputStream, FileThatCannotBeCreatedEndsWithStatus3) {
    std::string path = dir.file("nodir/out.txt");
    strcpy(outfname, path.c_str());
    Outcome o = capture([] { open_output_stream(); });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Cannot open " + path + ": No such file or directory\n");
    EXPECT_EQ(fpo, stdout);
}

TEST_F(OutputStream, FileInAReadOnlyDirectoryEndsWithStatus3) {
    std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0500), 0);
    std::string probe = ro + "/probe";
    // A privileged user can write despite mode 0500, so the expected error would never occur. The
    // probe finds this out and skips the test.
    if (FILE *fp = fopen(probe.c_str(), "w")) {
        fclose(fp);
        remove(probe.c_str());
        GTEST_SKIP() << "running with the privilege to write anywhere";
    }
    snprintf(outfname, OUTFNAME_SIZE, "%s/out.txt", ro.c_str());
    Outcome o = capture([] { open_output_stream(); });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, std::string("Cannot open ") + outfname + ": Permission denied\n");
}

// Opening /dev/full works but writing to it fails for lack of space. The run must end with status
// 2, and the cleanup after a failed write must not delete a device the way it deletes a regular
// output file.
TEST_F(OutputStream, FullDeviceEndsWithStatus2AndIsNotRemoved) {
    strcpy(outfname, "/dev/full");
    open_output_stream();
    Block block({"From: a\n", "\n", "b\n"});
    Outcome o = capture([] { write_message(RC_HAM); });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(fpo, stdout);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Counterpart of the device test: a regular file left incomplete by a failed write is deleted.
TEST_F(OutputStream, WriteFailureRemovesTheHalfWrittenFile) {
    std::string path = dir.file("out.txt");
    strcpy(outfname, path.c_str());
    open_output_stream();

    // A file size limit makes the writes fail part way.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Exceeding the limit raises SIGXFSZ, which by default kills the process. When it is ignored,
    // the write fails with an error that the code can handle.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Outcome o;
    {
        Block block({"From: a\n", "\n", std::string(100, 'x') + "\n"});
        o = capture([] { write_message(RC_HAM); });
    }
    // Restored before the expectations, so that the limit cannot affect anything the test program
    // writes itself.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(o.status, 2);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the -O file is removed";
}

// Without passthrough the named file was never opened for output, so an error exit must not delete
// or empty it.
TEST_F(OutputStream, FailureWithoutPassthroughLeavesANamedFileAlone) {
    std::string path = file("keep.txt", "precious");
    strcpy(outfname, path.c_str());
    passthrough = false;
    open_output_stream();
    Outcome o = capture([] { write_error_exit(2); });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(read_file(path), "precious");
}

TEST_F(OutputStream, StandardOutputFailureIsReportedAtTheEnd) {
    passthrough = false;
    verbose = 1;
    open_output_stream();
    // Pushes pending text out to the real standard output; otherwise it would be written to the
    // full device and lost.
    fflush(stdout);
    // The redirection is done by hand because capture would put its own target in place of
    // descriptor 1. The saved copy is needed to undo it.
    int saved = dup(1);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    close(full);
    int status = -1;
    try {
        Block block({});
        write_message(RC_HAM);
        // Buffered text may meet the device only when it is flushed, so the failure can surface
        // here instead of in write_message. Both calls are inside the try.
        close_output_stream();
    } catch (const exit_exception &e) {
        status = e.status;
    }
    dup2(saved, 1);
    close(saved);
    // The failed write leaves the error flag set on stdout, and a later check of the stream would
    // report it again.
    clearerr(stdout);
    EXPECT_EQ(status, 2);
}

}  // namespace
