// The message loop end to end through vexosift: how many messages a run reads,
// what registration runs count and return, -e, -u and -p with registration.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

using vexotest::run_program;
using vexotest::ScopedTempDir;

namespace {

// The opening "From " line is the mbox separator and the blank line ends the header. SPAM and GOOD
// use different subject and body words, so training on both pulls their scores apart.
const std::string SPAM =
    "From spammer@example.com Mon Jan  1 00:00:00 2024\n"
    "From: spammer@example.com\n"
    "Subject: cheap pills online now\n"
    "\n"
    "Buy cheap pills online, viagra casino lottery winner.\n";

const std::string GOOD =
    "From friend@example.org Mon Jan  1 00:00:00 2024\n"
    "From: friend@example.org\n"
    "Subject: meeting notes for tuesday\n"
    "\n"
    "Here are the meeting notes about the kernel build.\n";

// The extra newline puts a blank line after each copy, so the next "From " line stands where an
// mbox separator belongs: mbox(SPAM, 3) holds three messages.
std::string mbox(const std::string &message, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += message + "\n";
    return out;
}

// The message counts stored in a combined wordlist, read back with the
// library's own tool.
std::pair<uint32_t, uint32_t> message_counts(const std::string &dir) {
    auto r = run_program("/usr/bin/dpmgr", {"get", "-ox", dir + "/wordlist.db", ".MSG_COUNT"});
    // "xx xx xx xx yy yy yy yy [date]" little-endian
    uint32_t v[2] = {0, 0};
    unsigned b[8] = {};
    // Fewer than eight hex fields leave both counts at 0. Otherwise each group of four bytes is
    // put together lowest first: "03 00 00 00 00 00 00 00" gives {3, 0}, spam count first, good
    // count second.
    if (sscanf(r.out.c_str(), "%x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) == 8)
        for (int i = 0; i < 2; ++i) v[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | b[4 * i + 3] << 24;
    return {v[0], v[1]};
}

// gtest builds a new fixture object for each test, so each one starts with its own directory and
// no wordlist from an earlier test.
class MessageLoop : public ::testing::Test {
  protected:
    ScopedTempDir tmp;
    // The options go in front, so file names in args stay at the end of the command line.
    std::vector<std::string> with_dir(std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", "-d", tmp.path()});
        return args;
    }
    vexotest::ProgramResult vexosift(std::vector<std::string> args, const std::string &input = "") {
        return run_program("vexosift", with_dir(std::move(args)), input, {}, tmp.path());
    }
    // Leaves counts of 3 spam and 3 good. A failing ASSERT_EQ returns from train() only; the
    // calling test still runs on.
    void train() {
        ASSERT_EQ(vexosift({"-s"}, mbox(SPAM, 3)).status, 0);
        ASSERT_EQ(vexosift({"-n"}, mbox(GOOD, 3)).status, 0);
    }
};

}  // namespace

TEST_F(MessageLoop, RegistrationOfAnMboxIsOneRegistrationWithItsMessageCount) {
    auto r = vexosift({"-s", "-v"}, mbox(SPAM, 3));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" words, 3 messages\n"), std::string::npos) << r.err;
    EXPECT_EQ(message_counts(tmp.path()), (std::pair<uint32_t, uint32_t>{3, 0}));
}

TEST_F(MessageLoop, EmptyInputIsOneMessageAndNoNamesAreNone) {
    train();
    auto r = vexosift({"-v"}, "");
    EXPECT_EQ(r.status, 1) << "an empty message scores robx, which is good";
    EXPECT_EQ(r.out, "X-Vexosity: No, tests=vexosift, spamicity=0.415000, version=0.15.8 VAC Nov  6 2003\n");

    // With -B and no names, standard input is not taken as a message either, so nothing is scored
    // or printed.
    r = vexosift({"-v", "-B"});
    EXPECT_EQ(r.status, 0) << "no message at all";
    EXPECT_EQ(r.out, "");
}

TEST_F(MessageLoop, StatusesAndExitZero) {
    train();
    EXPECT_EQ(vexosift({}, SPAM).status, 0);
    EXPECT_EQ(vexosift({}, GOOD).status, 1);
    // GOOD gave 1 just above; -e turns that into 0, so spam and good can no longer be told apart
    // by status.
    EXPECT_EQ(vexosift({"-e"}, GOOD).status, 0);
    EXPECT_EQ(vexosift({"-e"}, SPAM).status, 0);
}

TEST_F(MessageLoop, UpdateRegistersEachMessageByItsVerdict) {
    train();
    auto r = vexosift({"-u", "-M"}, mbox(SPAM, 2));
    EXPECT_EQ(r.status, 0) << r.err;
    // Both copies are judged spam: 3 + 2 = 5, while the good count stays at 3.
    EXPECT_EQ(message_counts(tmp.path()), (std::pair<uint32_t, uint32_t>{5, 3}));
}

TEST_F(MessageLoop, PassthroughRegistrationHappensBeforeScoring) {
    train();
    // Words the wordlist has never seen: only the registration just made can
    // make the message spam.
    const std::string fresh = "From: zorblax@quuxly.test\nSubject: fnordic glimmerwax\n\nplonkish wibbleton\n";
    // The status before registration has to be 1; otherwise the 0 below would prove nothing about
    // the order of the steps.
    ASSERT_EQ(vexosift({}, fresh).status, 1);
    auto r = vexosift({"-p", "-s"}, fresh);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nX-Vexosity: Yes, tests=vexosift"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plonkish wibbleton"), std::string::npos);
}

TEST_F(MessageLoop, BatchOfNamedFilesPrintsEachName) {
    train();
    // The files are written into tmp but named without a path below, so the program has to run in
    // that directory.
    vexotest::write_file(tmp.file("a.eml"), SPAM);
    vexotest::write_file(tmp.file("b.eml"), GOOD);
    auto r = vexosift({"-v", "-t", "-B", "a.eml", "b.eml"});
    EXPECT_EQ(r.status, 1) << "the status of the last message";
    ASSERT_EQ(r.out.substr(0, 8), "a.eml Y ");
    EXPECT_NE(r.out.find("\nb.eml N "), std::string::npos) << r.out;
}
