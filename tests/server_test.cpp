// vorngate2 and Vornpost end to end: a real server in a temporary runtime
// directory, driven by the real client and by a client that writes the wire
// format by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "server_harness.h"
#include "signals.h"
#include "test_support.h"

using namespace vexotest;

namespace {

// Gives a test its own temporary tree and the tools to run server and clients inside it. env()
// points the programs at run, start_server() launches vorngate2 there and returns once instance 0
// can be seen, and post() or connect_raw() then act as the real or the hand-written client.
// Neither of those two starts a server, so a test that expects a reply calls start_server() first
// and keeps the returned pointer for as long as it needs the process.
class ServerTest : public ::testing::Test {
  protected:
    ScopedTempDir tmp;
    // Initialised from tmp, so it has to stay declared after it. This is just a path: the
    // directory does not exist until a program, or a test such as UnsafeRuntimeDirectoryIsRefused,
    // makes it.
    std::string run = tmp.file("run");

    // Overrides settings that could leak in from the shell of whoever runs the tests. HOME is the
    // temporary directory, which is why a .vexosift.cf written there is picked up as the user's
    // configuration.
    std::map<std::string, std::string> env() const {
        return {{"VORNGATE_RUNDIR", run},  {"HOME", tmp.path()},    {"XDG_RUNTIME_DIR", ""},
                {"VORNGATE_LISTEN", ""},   {"VORNGATE_KEYFILE", ""}, {"VEXOSIFT_DIR", ""},
                {"VEXODIR", ""},           {"POSIXLY_CORRECT", ""}};
    }

    // Lays options.env over env(), so a caller's entry wins over the fixture's. Two servers
    // started from the same test share one runtime directory, so the first must have ended before
    // a second can serve.
    std::unique_ptr<BackgroundProgram> start_server(BackgroundOptions options = {}) {
        auto e = env();
        for (const auto &[k, v] : options.env) e[k] = v;
        options.env = e;
        auto server = std::make_unique<BackgroundProgram>("vorngate2", tmp.path(), options);
        // Without this wait a post() straight after the start could find no pipe at all. It is an
        // EXPECT because the ASSERT macros cannot be used in a function that returns a value; on
        // failure the server is still handed back.
        EXPECT_TRUE(wait_for_pipe(run, 0)) << server->out() << server->err();
        return server;
    }

    // Runs the real client to its end; the status in the result is the client's exit status.
    // Entries in extra replace those of env(), which is how a remote client gets a key file and
    // another runtime directory.
    ProgramResult post(const std::vector<std::string> &args, std::map<std::string, std::string> extra = {}) const {
        auto e = env();
        for (const auto &[k, v] : extra) e[k] = v;
        return run_program("Vornpost", args, "", e);
    }

    // Connects a hand-written client to whichever instance listens, retrying
    // while the server brings up the next instance.
    int connect_raw(RawPipeClient &c, int tries = 500) {
        // With the default 500 tries and 2 ms between them this gives up after roughly a second.
        // The result is the number of the instance reached, or -1.
        for (int i = 0; i < tries; ++i) {
            int k = c.connect_any(run);
            if (k >= 0) return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }
};

// "foo" is a stray argument for the classifier: its run ends with status 3,
// which is a reply of 4. It needs no wordlist, so it works at every stage.
const std::vector<std::string> FAILING_RUN = {"foo"};
constexpr int FAILED_RUN_STATUS = 4;

// Three clients in a row, since a single failing run would not show that the server can still take
// the next request.
TEST_F(ServerTest, ServesClientsAndSurvivesTheirFailingRuns) {
    auto server = start_server();
    EXPECT_TRUE(server->wait_for_output("0 Start Thread  idd=0"));
    for (int i = 0; i < 3; ++i) {
        ProgramResult r = post(FAILING_RUN);
        EXPECT_EQ(r.status, FAILED_RUN_STATUS) << r.out << r.err;
        EXPECT_EQ(r.out, "");  // the run's messages stay on the server's console
    }
    EXPECT_TRUE(server->wait_for_output("Extra arguments given, first: foo. Aborting.\n", 10000, true));
    EXPECT_TRUE(server->running());
    // Detached: no owner lines.
    EXPECT_EQ(server->out().find("Semaphore owned by"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0700.
    // The fixture never creates this directory; the server does.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ServerTest, ServerWithATerminalPrintsTheSemaphoreOwner) {
    BackgroundOptions options;
    // The counterpart of the check in the first test: the owner line is expected with a
    // controlling terminal and must be absent without one.
    options.controlling_tty = true;
    auto server = start_server(options);
    std::string pid = std::to_string(server->pid());
    // The semaphore is taken by the main thread, whose id is the process id.
    EXPECT_TRUE(server->wait_for_output("Semaphore owned by PID " + pid + ", TID " + pid + ".  Request count is 1.\n"))
        << server->out();
}

// Both servers get the same env() and so the same runtime directory, which is what makes them
// collide. The loser must leave the first one's pipes usable, hence the request at the end.
TEST_F(ServerTest, SecondServerEndsAlreadyRunning) {
    auto first = start_server();
    ProgramResult second = run_program("vorngate2", {}, "", env());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "VORNGATE already running\n");
    EXPECT_TRUE(first->running());
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
}

// Each pass starts a server in the directory where the previous one was just ended by a signal, so
// the loop also tests the restart; the start after the loop covers the last case.
TEST_F(ServerTest, FatalSignalsAreReportedAndANewServerCanStart) {
    struct Case {
        int signo;
        const char *report;
    } cases[] = {
        {SIGINT, "\nSignal occurred 6 : OS/2 SIGINTR signal\n\r"},
        {SIGQUIT, "\nSignal occurred a : OS/2 Ctrl-Break sequence\n\r"},
        {SIGSEGV, "\nSignal occurred 2 : invalid access to memory\n\r"},
        {SIGABRT, "\nSignal occurred 5 : abort() signal\n\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        auto server = start_server();
        // The signal is held back until the start line is out, so that it hits a server that is
        // already up and not one still being launched.
        ASSERT_TRUE(server->wait_for_output("0 Start Thread"));
        server->signal(c.signo);
        // A status of 1 means the server reported the signal and exited by itself. Death by the
        // signal would show as 128 plus its number, as in the next test.
        EXPECT_EQ(server->wait(), 1);
        EXPECT_NE(server->err().find(c.report), std::string::npos) << server->err();
    }
    auto again = start_server();
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
}

// No report may appear here, although the table has a text for SIGTERM, which SignalReport checks.
// The expected status is 128 + 15 = 143.
TEST_F(ServerTest, SigtermKeepsItsDefault) {
    auto server = start_server();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 128 + SIGTERM);
    EXPECT_EQ(server->err(), "");
}

// The signal is sent from outside and not raised by a failing computation, so there is no faulty
// instruction to return to and the server can carry on.
TEST_F(ServerTest, FloatingPointSignalIsCountedAndTheServerGoesOn) {
    auto server = start_server();
    server->signal(SIGFPE);
    EXPECT_TRUE(server->wait_for_output("FP Signal occurred 3"));
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

TEST_F(ServerTest, KilledServerIsReplacedByTheNextOne) {
    auto server = start_server();
    // SIGKILL cannot be caught, so no cleanup of the server's own runs. The next start has to cope
    // with whatever was left in the runtime directory.
    server->signal(SIGKILL);
    EXPECT_EQ(server->wait(), 128 + SIGKILL);

    // Its socket is left behind, but no server offers it any more.
    ProgramResult none = post(FAILING_RUN);
    EXPECT_EQ(none.status, 254);  // -2
    EXPECT_EQ(none.out, "Can't open pipe(s) \\PIPE\\VORNGATE[1-32], Exitting");

    auto next = start_server();
    EXPECT_TRUE(next->wait_for_output("0 Start Thread  idd=0"));
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
}

TEST_F(ServerTest, ClientWalksPastABusyInstance) {
    auto server = start_server();
    RawPipeClient holder;
    ASSERT_TRUE(holder.connect(run, 0));  // connected, silent
    // Instance 1 has to exist before the client runs; otherwise the client might find instance 0
    // taken and nothing behind it.
    ASSERT_TRUE(wait_for_pipe(run, 1));
    ProgramResult r = post(FAILING_RUN);
    EXPECT_EQ(r.status, FAILED_RUN_STATUS) << r.out;

    // The silent client leaving ends only its connection.
    holder.close();
    EXPECT_TRUE(server->wait_for_output("Error HandShake pipe rc=101, exit(2) from thread 0\n"));
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

TEST_F(ServerTest, FaultyClientsEndOnlyTheirConnections) {
    auto server = start_server();
    struct Case {
        const char *name;
        // Sent in order: the greeting, then the header, then the data. The explicit length 9 keeps
        // the NUL after the eight letters of the greeting. The header pairs the number of words
        // with the byte length of the text, so wire_pair(2, 50) promises two words in 50 bytes.
        // The four bytes of the half header hold just the count, which the console reports as
        // cmd=2.
        std::vector<std::string> messages;
        // Null where the test does not look for a console line.
        const char *console;
    } cases[] = {
        {"garbage greeting", {"GET / HTTP/1.0\r\n\r\n"}, "Error HandShake pipe rc=101"},
        {"empty greeting", {std::string()}, "Error HandShake pipe rc=101"},
        {"half a header", {std::string("KNOCKING", 9), std::string("\x02\0\0\0", 4)},
         "Фигня: RecvCmdFromClient Get 4 bytes, cmd=2, data=[0]\n"},
        {"length of 10000", {std::string("KNOCKING", 9), wire_pair(2, 10000), std::string(10000, 'x')}, nullptr},
        {"count of zero", {std::string("KNOCKING", 9), wire_pair(0, 3), "a b"}, nullptr},
        {"header and no data", {std::string("KNOCKING", 9), wire_pair(2, 50)}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawPipeClient raw;
        ASSERT_GE(connect_raw(raw), 0);
        for (const std::string &m : c.messages) raw.send(m);
        // More than one message means that the greeting was a good one, so its answer must come
        // before the connection ends. The cases with a single message fail at the greeting and get
        // no answer.
        if (c.messages.size() > 1) {
            auto answer = raw.recv();
            EXPECT_EQ(answer, std::string("WELCOMED", 9));
        }
        // The header has promised 50 bytes and nothing tells the server that they will not come,
        // so the client has to hang up itself.
        if (std::string(c.name) == "header and no data") raw.close();
        // No reply: the server closes the connection.
        EXPECT_EQ(raw.recv(), std::nullopt);
        if (c.console) {
            EXPECT_TRUE(server->wait_for_output(c.console)) << server->out();
        }
        // A well-formed request right after still gets its reply.
        ProgramResult r = post(FAILING_RUN);
        EXPECT_EQ(r.status, FAILED_RUN_STATUS) << r.out;
    }
    RawPipeClient good;
    ASSERT_GE(connect_raw(good), 0);
    // A hand-written client supplies the program word itself: "prog" is the first of the two
    // words, while Vornpost is given just "foo".
    EXPECT_EQ(good.request({"prog", "foo"}), std::optional<uint32_t>(FAILED_RUN_STATUS));
    EXPECT_TRUE(server->running());
}

// The order matters. The leaver's run occupies the classifier, two more clients queue behind it,
// one of them is killed, the leaver goes away, and then the input arrives that lets the blocked
// run finish. The waiter must still get its own reply.
TEST_F(ServerTest, ClientsThatLeaveWhileTheirCommandRuns) {
    BackgroundOptions options;
    // The test keeps the writing end of the server's standard input, and with it decides when the
    // blocking run may go on.
    options.stdin_pipe = true;
    auto server = start_server(options);
    // A run that reads the server's standard input waits until the test writes it.
    std::vector<std::string> blocking = {"prog"};
    if (classifier_ready()) blocking = {"prog", "-s", "-d", tmp.file("wl")};
    mkdir(tmp.file("wl").c_str(), 0700);

    RawPipeClient leaver;
    ASSERT_GE(connect_raw(leaver), 0);
    ASSERT_TRUE(leaver.greet());
    std::string data = blocking[0];
    for (size_t i = 1; i < blocking.size(); ++i) data += " " + blocking[i];
    // The count includes "prog" and the length is that of the words joined by single blanks: "prog
    // -s -d" and the path make four words.
    ASSERT_TRUE(leaver.send_header(static_cast<uint32_t>(blocking.size()), static_cast<uint32_t>(data.size())));
    ASSERT_TRUE(leaver.send(data));
    // A reply at this point means that the run ended without waiting for input, so the scenario
    // below cannot be set up.
    if (leaver.recv(300)) GTEST_SKIP() << "the classifier does not read its standard input yet";

    RawPipeClient waiter;  // its run waits for the classifier
    ASSERT_GE(connect_raw(waiter), 0);
    // request() blocks until the reply comes, so it needs a thread of its own. The future is
    // declared after waiter and is therefore destroyed first; its destructor joins the thread
    // while waiter still exists.
    auto waited = std::async(std::launch::async, [&] { return waiter.request({"prog", "foo"}); });

    BackgroundOptions client_options;
    client_options.args = FAILING_RUN;
    client_options.env = env();
    BackgroundProgram killed("Vornpost", tmp.path(), client_options);
    // Leaves the client time to connect and send its request before it is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    killed.signal(SIGKILL);  // killed while it waits for its reply
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    leaver.close();  // gone while its command runs

    server->write_stdin("From: someone\n\nhello\n");
    // The run reads a message from this pipe, and closing it marks the end of that input.
    // waited.get() below blocks until the classifier is free again.
    server->close_stdin();
    EXPECT_EQ(waited.get(), std::optional<uint32_t>(FAILED_RUN_STATUS));
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

// There are 32 instances, so with 40 clients at once some have to wait for one to come free, and
// still each must get its reply.
TEST_F(ServerTest, MoreClientsThanSlots) {
    auto server = start_server();
    std::vector<std::future<ProgramResult>> clients;
    // launch::async forces a thread per client. With the default policy the calls could be
    // deferred to get() and run one after another.
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::async(std::launch::async, [this] { return post(FAILING_RUN); }));
    for (auto &c : clients) {
        ProgramResult r = c.get();
        EXPECT_EQ(r.status, FAILED_RUN_STATUS) << r.out;
    }

    // Every slot held by a silent client: nothing listens until one leaves.
    std::vector<std::unique_ptr<RawPipeClient>> holders;
    // A set, so that 32 distinct numbers prove that no two holders were given the same instance.
    std::set<int> instances;
    for (int i = 0; i < 32; ++i) {
        holders.push_back(std::make_unique<RawPipeClient>());
        int k = connect_raw(*holders.back());
        ASSERT_GE(k, 0) << "holder " << i;
        instances.insert(k);
    }
    EXPECT_EQ(instances.size(), 32u);
    RawPipeClient extra;
    // Uses connect_any() directly, a single attempt: connect_raw() would spend its retries waiting
    // for a slot that cannot come free.
    EXPECT_EQ(extra.connect_any(run), -1);

    // One freed slot is enough for the next client, although the other 31 are still held.
    holders[5]->close();
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    holders.clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

TEST_F(ServerTest, OwnFailingCommandLineEndsTheProgram) {
    ProgramResult r = run_program("vorngate2", {"foo"}, "", env());
    // Status 3 is the classifier's own. The same arguments sent through the pipe come back as 4.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Extra arguments given, first: foo. Aborting."), std::string::npos);
    struct stat st;
    EXPECT_NE(stat((run + "/PIPE/VORNGATE").c_str(), &st), 0);  // it never became a server
}

TEST_F(ServerTest, UnsafeRuntimeDirectoryIsRefused) {
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    // mkdir() applies the umask to its mode, so the permissions are set again to be exactly 0755
    // wherever the test runs.
    chmod(run.c_str(), 0755);
    ProgramResult r = run_program("vorngate2", {}, "", env());
    EXPECT_EQ(r.status, 1);
    // The return code goes to standard output and the reason to standard error, so both streams
    // are checked.
    EXPECT_EQ(r.out, "DosCreateMutexSem error: return code = 5\n");
    EXPECT_NE(r.err.find("open to group or others"), std::string::npos) << r.err;
}

TEST_F(ServerTest, ClientsKilledAtAnyMoment) {
    auto server = start_server();
    for (int i = 0; i < 20; ++i) {
        BackgroundOptions options;
        options.args = FAILING_RUN;
        options.env = env();
        BackgroundProgram client("Vornpost", tmp.path(), options);
        // The delay grows from 0 to 5700 microseconds in steps of 300, so the kills fall at
        // different stages of the client's life.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * i));
        client.signal(SIGKILL);
        // The status is ignored: a client with a longer delay may have finished before the signal
        // reached it.
        client.wait();
    }
    RawPipeClient gone;  // a whole request, then gone before the reply
    ASSERT_GE(connect_raw(gone), 0);
    ASSERT_TRUE(gone.greet());
    // Two words, "prog" and "-V", in 7 bytes of text.
    gone.send(wire_pair(2, 7));
    gone.send("prog -V");
    gone.close();
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

// ---- runs of the complete classifier through the server ----

class ClassifyingServerTest : public ServerTest {
  protected:
    // GTEST_SKIP returns from here and the test body is not run. The messages are copied into tmp
    // because the runs use it as working directory and name them without a path.
    void SetUp() override {
        if (!classifier_ready()) GTEST_SKIP() << "the classifier's options are not built yet";
        mkdir(wl.c_str(), 0700);
        for (const char *name : {"spam.txt", "good.txt", "neutral.txt"})
            write_file(tmp.file(name), read_file(fixture_path(std::string("service/") + name)));
    }
    std::string wl = tmp.file("wl");
    // Message files are named relative to the working directory of the runs:
    // an argument that begins with "/" is a cluster of options.
    static std::string msg(const char *name) { return name; }
    // Runs the classifier as a separate process with the same environment and working directory,
    // so its direct status can be set against what post() returns for the same arguments.
    int sift(std::vector<std::string> args) const {
        return run_program("vexosift", args, "", env(), tmp.path()).status;
    }
    // Hides the base version, which is not virtual, so that tests of this class get a server whose
    // runs resolve the relative message names. A cwd set by the caller is overwritten.
    std::unique_ptr<BackgroundProgram> start_server(BackgroundOptions options = {}) {
        options.cwd = tmp.path();
        return ServerTest::start_server(options);
    }
};

// The client's status is the run's status plus one: 0 becomes 1, 1 becomes 2, 2 becomes 3 and 3
// becomes 4. Options outlive the run that set them, so the order of the requests is part of the
// test: those that need the defaults come first and -e comes last.
TEST_F(ClassifyingServerTest, StatusesAsTheClientMapsThem) {
    auto server = start_server();
    EXPECT_EQ(post({"-d", wl, "-s", "-B", msg("spam.txt")}).status, 1);  // a registration scores nothing
    EXPECT_EQ(post({"-d", wl, "-n", "-B", msg("good.txt")}).status, 1);

    EXPECT_EQ(sift({"-d", wl, "-B", msg("neutral.txt")}), 1);
    EXPECT_EQ(post({"-d", wl, "-B", msg("neutral.txt")}).status, 2);

    // What ends a one-shot run ends only this run.
    EXPECT_EQ(post({"-h"}).status, 1);
    EXPECT_EQ(post({"-V"}).status, 1);
    EXPECT_EQ(post({"-d", wl, "-Q"}).status, 1);
    EXPECT_EQ(post({"-Z"}).status, 4);
    EXPECT_TRUE(server->wait_for_output("Unknown option -Z.", 10000, true));

    // Options persist: -3 and the cutoffs stay for the runs after this one.
    EXPECT_EQ(sift({"-d", wl, "-3", "-o", "0.99,0.01", "-B", msg("neutral.txt")}), 2);
    EXPECT_EQ(post({"-d", wl, "-3", "-o", "0.99,0.01", "-B", msg("neutral.txt")}).status, 3);
    EXPECT_EQ(post({"-d", wl, "-B", msg("neutral.txt")}).status, 3);

    // So does -e: every result is 0 from now on.
    EXPECT_EQ(post({"-d", wl, "-e", "-B", msg("good.txt")}).status, 1);
    EXPECT_EQ(post({"-d", wl, "-B", msg("good.txt")}).status, 1);
    EXPECT_TRUE(server->running());
}

TEST_F(ClassifyingServerTest, ServerDyingDuringTheRunLeavesTheClientWithoutAReply) {
    BackgroundOptions options;
    options.stdin_pipe = true;
    auto server = start_server(options);
    BackgroundOptions client_options;
    client_options.args = {"-d", wl, "-s"};  // registers the server's standard input: waits for it
    client_options.env = env();
    BackgroundProgram client("Vornpost", tmp.path(), client_options);
    // -1 says that the client is still running after the wait, so its run really is blocked on
    // input and the kill below falls in the middle of it.
    ASSERT_EQ(client.wait(300), -1) << "the run did not wait for its input";
    server->signal(SIGKILL);
    // 99 is the client's status for a connection that ended with no reply, distinct from the 254
    // it gives when it finds no pipe.
    EXPECT_EQ(client.wait(), 99);
}

TEST_F(ClassifyingServerTest, SpamAndGoodThroughTheServer) {
    EXPECT_EQ(sift({"-d", wl, "-s", "-B", msg("spam.txt")}), 0);
    EXPECT_EQ(sift({"-d", wl, "-n", "-B", msg("good.txt")}), 0);
    // Both registrations are done by now, so a spam message that does not come out as 0 means that
    // scoring is not there to be tested.
    if (sift({"-d", wl, "-B", msg("spam.txt")}) != 0) GTEST_SKIP() << "the classifier does not score tokens yet";
    auto server = start_server();
    EXPECT_EQ(post({"-d", wl, "-B", msg("spam.txt")}).status, 1);
    EXPECT_EQ(sift({"-d", wl, "-B", msg("good.txt")}), 1);
    EXPECT_EQ(post({"-d", wl, "-B", msg("good.txt")}).status, 2);
}

TEST_F(ClassifyingServerTest, ConfigurationIsReadOnlyUntilTheFirstPipeRun) {
    EXPECT_EQ(sift({"-d", wl, "-s", "-B", msg("spam.txt")}), 0);
    EXPECT_EQ(sift({"-d", wl, "-n", "-B", msg("good.txt")}), 0);
    std::string config = tmp.file(".vexosift.cf");
    // Written before the first request, because that is when the server takes the configuration
    // in.
    write_file(config, "spam_cutoff=0.02\n");
    auto server = start_server();
    EXPECT_EQ(post({"-d", wl, "-B", msg("neutral.txt")}).status, 1);  // spam at this cutoff

    write_file(config, "spam_cutoff=0.99\n");
    // The two results of 1 differ in meaning. Here it is the classifier's own "not spam" under the
    // cutoff of 0.99; from post() it is 0 plus one, so still spam under the old 0.02.
    EXPECT_EQ(sift({"-d", wl, "-B", msg("neutral.txt")}), 1);  // a fresh process reads the change
    EXPECT_EQ(post({"-d", wl, "-B", msg("neutral.txt")}).status, 1);  // the server does not
}

TEST_F(ClassifyingServerTest, OwnCommandLineRunsOnceBeforeServing) {
    BackgroundOptions options;
    options.args = {"-d", wl, "-s", "-B", msg("spam.txt")};
    auto server = start_server(options);
    struct stat st;
    // The word list is already there when start_server() returns, since the server offers its pipe
    // after its own command line has run.
    EXPECT_EQ(stat((wl + "/wordlist.db").c_str(), &st), 0);
    EXPECT_EQ(post({"-d", wl, "-n", "-B", msg("good.txt")}).status, 1);
    EXPECT_TRUE(server->running());

    // Run while the first server still holds the directory. A status of 0, not the 1 of "already
    // running", shows that the command line is dealt with before the check for another server.
    ProgramResult help = run_program("vorngate2", {"-h"}, "", env());
    EXPECT_EQ(help.status, 0);
}

TEST_F(ServerTest, InstanceThatCannotBeCreatedEndsTheServer) {
    // Another process already offers the first instance in this directory.
    ScopedEnv rundir("VORNGATE_RUNDIR", run);
    pipe_endpoint squatter;
    snprintf(squatter.name, sizeof squatter.name, "%s", PIPE_BASE_NAME);
    pipe_set_server_end(squatter);
    ASSERT_EQ(pipe_create(squatter), 0);

    ProgramResult r = run_program("vorngate2", {}, "", env());
    EXPECT_EQ(r.status, 1);
    // The table of instances is printed two to a line, from 0 to 31. This covers its beginning and
    // expected_end its last entry; the entries between are not compared.
    const std::string expected_start =
        "0 Start Thread  idd=0Error pipe creating  \\PIPE\\VORNGATE rc=231(PIPE_BUSY)"
        "Закройте все клиентские программы и перезапустите сервер\n"
        "0 0 \\PIPE\\VORNGATE\t1 0 \n2 0 \t";
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
    const std::string expected_end = "31 0 \nExit from thread 0";
    EXPECT_EQ(r.out.substr(r.out.size() - expected_end.size()), expected_end);
}

// Calls the formatter directly, with no server. The number printed is the position in the table,
// in hexadecimal, and not the signal's own number: SIGQUIT is entry 10 and prints as "a". A signal
// with no entry, such as SIGHUP, gives 0 and "None".
TEST(SignalReport, TableNumbersAndTexts) {
    struct Case {
        int signo;
        const char *report;
    } cases[] = {
        {SIGILL, "\nSignal occurred 1 : illegal instruction - invalid function image\n\r"},
        {SIGFPE, "\nSignal occurred 3 : floating point exception \n\r"},
        {SIGTERM, "\nSignal occurred 4 : OS/2 SIGTERM (killprocess) signal\n\r"},
        {SIGUSR1, "\nSignal occurred 7 : user exception in range 0xa0000000 - 0xbfffffff\n\r"},
        {SIGUSR2, "\nSignal occurred 8 : user exception in range 0xc0000000 - 0xdfffffff\n\r"},
        {SIGQUIT, "\nSignal occurred a : OS/2 Ctrl-Break sequence\n\r"},
        {SIGHUP, "\nSignal occurred 0 : None\n\r"},
    };
    for (const Case &c : cases) {
        char buf[160];
        unsigned n = format_signal_report(buf, sizeof buf, signal_table_number(c.signo));
        EXPECT_EQ(std::string(buf, n), c.report);
    }
    // No signal in the cases above leads to entry 9, so its text is asked for by number; 11 lies
    // past the last entry.
    EXPECT_STREQ(signal_description(9), "user exception in range 0xe0000000 - 0xffffffff");
    EXPECT_STREQ(signal_description(11), "None");
}

// ---- remote clients ----

class RemoteTest : public ServerTest {
  protected:
    // machine is built from port, so the order of these members matters.
    int port = free_loopback_port();
    std::string machine = "127.0.0.1:" + std::to_string(port);
    std::string key = make_key("key", "a shared secret for the loopback test\n");

    // The mode is set explicitly, since client and server both turn down a key file that others
    // can read.
    std::string make_key(const std::string &name, const std::string &secret) const {
        std::string path = tmp.file(name);
        write_file(path, secret);
        chmod(path.c_str(), 0600);
        return path;
    }
    // Tries a plain TCP connection and drops it at once, so the server sees a peer that comes and
    // goes without sending anything.
    bool port_open() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        return open;
    }
    std::unique_ptr<BackgroundProgram> start_listening_server(const std::string &key_file) {
        BackgroundOptions options;
        options.env = {{"VORNGATE_LISTEN", machine}, {"VORNGATE_KEYFILE", key_file}};
        auto server = start_server(options);
        // start_server() waits for the local pipe, and the port may open later. The server is
        // returned even if it never does, so tests check port_open() themselves.
        for (int i = 0; i < 500 && !port_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return server;
    }
    // The client runs with a runtime directory of its own, so only the network can reach the server.
    ProgramResult post_remote(const std::vector<std::string> &args, const std::string &key_file) const {
        std::vector<std::string> all = {"-remote", machine};
        all.insert(all.end(), args.begin(), args.end());
        return post(all, {{"VORNGATE_KEYFILE", key_file}, {"VORNGATE_RUNDIR", tmp.file("client-run")}});
    }
};

TEST_F(RemoteTest, RemoteClientWithTheKeyIsServed) {
    auto server = start_listening_server(key);
    ASSERT_TRUE(port_open());
    ProgramResult r = post_remote(FAILING_RUN, key);
    EXPECT_EQ(r.status, FAILED_RUN_STATUS) << r.out << r.err;
    EXPECT_TRUE(server->wait_for_output("Extra arguments given, first: foo.", 10000, true));

    // With the listening instance taken, the remote client walks on as a local one does.
    RawPipeClient holder;
    ASSERT_GE(connect_raw(holder), 0);
    EXPECT_EQ(post_remote(FAILING_RUN, key).status, FAILED_RUN_STATUS);
    // The text of the key must not turn up in the server's messages.
    EXPECT_EQ(server->err().find("shared secret"), std::string::npos);
}

TEST_F(RemoteTest, WrongOrMissingKeysAreRefused) {
    auto server = start_listening_server(key);
    ASSERT_TRUE(port_open());
    std::string other = make_key("other", "not the secret the server holds");
    ProgramResult wrong = post_remote(FAILING_RUN, other);
    // 255 is -1 cut to eight bits: a server was there but the pipe could not be opened. With no
    // server at all the status is 254, as in NoServerOnThePort.
    EXPECT_EQ(wrong.status, 255);
    EXPECT_EQ(wrong.out, "Error open pipe \\\\" + machine + "\\\\PIPE\\VORNGATE rc=5");
    EXPECT_NE(wrong.err.find("shared key"), std::string::npos) << wrong.err;

    ProgramResult none = post_remote(FAILING_RUN, "");
    EXPECT_EQ(none.status, 255);
    EXPECT_NE(none.err.find("VORNGATE_KEYFILE"), std::string::npos) << none.err;

    // The same secret as the server's, so the mode of the file is the one thing that can make the
    // client fail.
    std::string open_key = make_key("open", "a shared secret for the loopback test\n");
    chmod(open_key.c_str(), 0644);
    ProgramResult unsafe = post_remote(FAILING_RUN, open_key);
    EXPECT_EQ(unsafe.status, 255);
    EXPECT_NE(unsafe.err.find("0600"), std::string::npos) << unsafe.err;

    // Bytes that are not the protocol are dropped; the server goes on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    std::string junk(100, 'j');
    (void)!write(fd, junk.data(), junk.size());
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);  // closed (or reset: our bytes were left unread)
    close(fd);
    EXPECT_EQ(post_remote(FAILING_RUN, key).status, FAILED_RUN_STATUS);
    EXPECT_TRUE(server->running());
}

TEST_F(RemoteTest, ServerWithoutAKeyOpensNoPort) {
    BackgroundOptions options;
    options.env = {{"VORNGATE_LISTEN", machine}};
    auto server = start_server(options);
    EXPECT_TRUE(server->wait_for_output("VORNGATE_KEYFILE is not", 10000, true));
    EXPECT_FALSE(port_open());
    EXPECT_EQ(post(FAILING_RUN).status, FAILED_RUN_STATUS);  // local clients are served

    std::string open_key = make_key("open", "a shared secret for the loopback test\n");
    chmod(open_key.c_str(), 0644);
    options.env["VORNGATE_KEYFILE"] = open_key;
    // The old server has to be gone before the next start, because both use the same runtime
    // directory.
    server.reset();
    auto unsafe = start_server(options);
    EXPECT_TRUE(unsafe->wait_for_output("remote clients are not served", 10000, true));
    EXPECT_FALSE(port_open());
}

// Nothing is started on the port, so the client fails as it does locally without a server, but the
// pipe name in its message carries the machine.
TEST_F(RemoteTest, NoServerOnThePort) {
    ProgramResult r = post_remote(FAILING_RUN, key);
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "Can't open pipe(s) \\\\" + machine + "\\\\PIPE\\VORNGATE[1-32], Exitting");
}

}  // namespace
