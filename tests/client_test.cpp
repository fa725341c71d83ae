// Vornpost against a server end played by the test: its command line, the walk
// over the instances, the wire format it writes and how it maps replies.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "platform/os2_codes.h"
#include "server_harness.h"
#include "test_support.h"

using namespace vexotest;

namespace {

// Runs the Vornpost client against a server end that lives in the test process. A FakeServer
// creates one pipe instance and serves it on a thread; the test then starts the client with
// post(), waits for it, and calls join() before it looks at what the server recorded. Both sides
// meet through VORNGATE_RUNDIR, which the fixture points at a private directory before a server is
// made. The checks cover the client's exit status, its output and the command as received.
const char USAGE[] =
    "Usage: Vornpost [-help|-?] | [-remote MachineName] [arg1 arg2 ....]\n"
    "Options:\n"
    "  -help|-?    : show this help msg\n"
    "  -remote     : remote server mashine name\n"
    "  arg1 arg2   : a set of args to send to local or remote server\n";

// One instance served once by the test: it answers the handshake with its word,
// records the command, and sends the given reply bytes (none: it just closes).
struct FakeServer {
    pipe_endpoint ep;
    std::thread thread;
    // These fields and data are written by the thread without a lock, so a test must join() before
    // it reads them. argc stays 0 when no command arrives.
    uint32_t argc = 0, length = 0;
    std::string data;
    bool connected = false;
    // Kept so that the destructor can connect to the right instance.
    int instance;

    // The instance is created before the thread starts, so a client launched after the constructor
    // already finds it. The default answer is nine bytes, eight letters and a terminating zero,
    // which is why the length is given explicitly.
    FakeServer(int k, std::string reply, std::string answer = std::string("WELCOMED", 9)) : instance(k) {
        snprintf(ep.name, sizeof ep.name, "%s", pipe_instance_name(k).c_str());
        pipe_set_server_end(ep);
        EXPECT_EQ(pipe_create(ep), 0);
        // The thread uses this, so the object must stay in place until the thread is joined; reply
        // and answer are copied into the lambda.
        thread = std::thread([this, reply, answer] {
            if (pipe_connect(ep) != 0) return;
            connected = true;
            char word[16] = {0};
            unsigned got = 0;
            // The client's word has to be taken off the pipe before the command can be read; its
            // content is not compared.
            np_read(ep.handle, word, 9, &got);
            pipe_send(ep, answer.data(), static_cast<uint32_t>(answer.size()));
            if (RecvCmdFromClient(ep, argc, length) != 0 || argc == 0) return;
            char buf[PIPE_DATA_BUFFER];
            uint32_t n = 0;
            recv_data(ep, buf, length, n);
            data.assign(buf, n);
            if (!reply.empty()) pipe_send(ep, reply.data(), static_cast<uint32_t>(reply.size()));
            pipe_close(ep);
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    // Destroying a std::thread that is still joinable terminates the process, so a server that was
    // never joined is joined here. After an explicit join() the block is skipped.
    ~FakeServer() {
        if (thread.joinable()) {
            // Unblock a server end nobody connected to.
            RawPipeClient poke;
            poke.connect(rundir(), instance);
            thread.join();
        }
    }
    // Reads the variable the fixture's ScopedEnv sets; the fixture outlives the servers declared
    // in a test body, so it is still set in their destructors.
    static std::string rundir() { return getenv("VORNGATE_RUNDIR"); }
};

class ClientTest : public ::testing::Test {
  protected:
    // The three members are initialised in this order, and each uses the one before it, so they
    // cannot be rearranged.
    ScopedTempDir tmp;
    // Just a path: the fixture does not create the directory, and one test relies on being able to
    // mkdir it.
    std::string run = tmp.file("run");
    ScopedEnv rundir{"VORNGATE_RUNDIR", run};

    ProgramResult post(const std::vector<std::string> &args, const std::string &program = "Vornpost",
                       std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> env = {{"VORNGATE_RUNDIR", run}, {"VORNGATE_KEYFILE", ""}};
        // Entries in extra win over the defaults above, which is how a test supplies a key file.
        for (const auto &[k, v] : extra) env[k] = v;
        return run_program(program, args, "", env);
    }
};

TEST_F(ClientTest, UsageText) {
    // Besides the help spellings, which ignore case and accept a slash, -remote without a command
    // after its host also gets the usage text.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-help"}, {"-HELP"}, {"/help"}, {"/HeLp"}, {"-?"}, {"/?"}, {"-remote", "host"}, {"-REMOTE"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        ProgramResult r = post(args);
        EXPECT_EQ(r.status, 255);  // -1
        EXPECT_EQ(r.err, USAGE);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ClientTest, RepliesBecomeTheExitStatus) {
    // The first number of the pair becomes the exit status, while zero, no reply and a cut-off
    // reply all give 99. The partial reply holds the bytes 2, 0, 0, 0, read as cmd=2 in the trace;
    // its length is explicit because the string contains zeros.
    struct Case {
        const char *name;
        std::string reply;
        int status;
        const char *out;
    } cases[] = {
        {"spam", wire_pair(1, 0), 1, ""},
        {"good", wire_pair(2, 0), 2, ""},
        {"unsure", wire_pair(3, 0), 3, ""},
        {"out of range", wire_pair(4, 0), 4, ""},
        {"zero", wire_pair(0, 0), 99, ""},
        {"no reply", "", 99, ""},
        {"partial reply", std::string("\x02\0\0\0", 4), 99, "Фигня: RecvCmdFromClient Get 4 bytes, cmd=2, data=[0]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server handles one client, so each case makes a new instance 0; the previous one is
        // destroyed at the end of its loop pass.
        FakeServer server(0, c.reply);
        ProgramResult r = post({"-d", "/some/dir", "-e"});
        server.join();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // The command as it went over the wire: the program name, then the arguments.
        std::string progname = program_path("Vornpost");
        // Three arguments plus the program name make 4, and the length sent does not count a
        // terminator.
        EXPECT_EQ(server.argc, 4u);
        EXPECT_EQ(server.data, progname + " -d /some/dir -e");
        EXPECT_EQ(server.length, server.data.size());
    }
}

TEST_F(ClientTest, ArgumentsAreJoinedWithSingleSpaces) {
    FakeServer server(0, wire_pair(2, 0));
    ProgramResult r = post({"a b", "", "c"});
    server.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(server.argc, 4u);
    // The empty argument shows up as two adjacent spaces and "a b" is not quoted, so argc is 4
    // although the text no longer shows where arguments begin.
    EXPECT_EQ(server.data, program_path("Vornpost") + " a b  c");
}

TEST_F(ClientTest, ProgramNameWithASpaceIsNotSent) {
    std::string dir = tmp.file("my dir");
    mkdir(dir.c_str(), 0700);
    std::string link = dir + "/Vornpost";
    ASSERT_EQ(symlink(program_path("Vornpost").c_str(), link.c_str()), 0);
    FakeServer server(0, wire_pair(1, 0));
    EXPECT_EQ(post({"-e"}, link).status, 1);
    server.join();
    // The link's path contains a space, so the bare name is sent in place of the full path.
    EXPECT_EQ(server.data, "Vornpost -e");
}

TEST_F(ClientTest, WrongAnswerWordFailsTheHandshake) {
    FakeServer server(0, wire_pair(1, 0), std::string("WELCOMEX", 9));
    ProgramResult r = post({"-e"});
    server.join();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Error handshake\nError handshake  pipe, Exitting");
    EXPECT_EQ(server.argc, 0u);  // no command was sent
}

TEST_F(ClientTest, BusyInstanceZeroIsPassedForOne) {
    FakeServer busy(0, "");
    RawPipeClient holder;
    // Occupies instance 0 before the client starts, which forces it on to instance 1.
    ASSERT_TRUE(holder.connect(run, 0));
    FakeServer listening(1, wire_pair(3, 0));
    auto start = std::chrono::steady_clock::now();
    ProgramResult r = post({"-e"});
    listening.join();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(listening.connected);
    // At once: within the first pass, not after the walk's sleeps.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // Ends the read in which busy's thread is waiting, as its destructor joins that thread.
    holder.close();
}

TEST_F(ClientTest, NoServerAfterSeventyTwoPasses) {
    ProgramResult r = post({"-e"});
    EXPECT_EQ(r.status, 254);  // -2
    EXPECT_EQ(r.out, "Can't open pipe(s) \\PIPE\\VORNGATE[1-32], Exitting");
}

TEST_F(ClientTest, ServerThatIsStartingIsFoundDuringTheWalk) {
    // The async policy starts the client on its own thread right away; a deferred one would not
    // run until get(), when the server is already there.
    auto client = std::async(std::launch::async, [this] { return post({"-e"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FakeServer late(7, wire_pair(2, 0));
    ProgramResult r = client.get();
    late.join();
    EXPECT_EQ(r.status, 2) << r.out;
}

TEST_F(ClientTest, UnsafeRuntimeDirectoryIsAnOpenError) {
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    // mkdir's mode is subject to the umask, so chmod sets the group and other bits for certain.
    chmod(run.c_str(), 0755);
    ProgramResult r = post({"-e"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Error open pipe \\PIPE\\VORNGATE rc=5");
    EXPECT_NE(r.err.find("open to group or others"), std::string::npos) << r.err;
}

TEST_F(ClientTest, CommandLineLongerThanTheServerTakesIsNotSent) {
    FakeServer server(0, wire_pair(1, 0));
    std::string progname = program_path("Vornpost");
    // Joined length exactly 4095 goes out; one byte more does not.
    std::string fits(4095 - progname.size() - 1, 'a');
    // With a program path of 30 characters, fits has 4064, and 30 + 1 + 4064 = 4095.
    EXPECT_EQ(post({fits}).status, 1);
    server.join();
    EXPECT_EQ(server.length, 4095u);

    // No server is listening any more, yet the status is 255 and not the 254 of a fruitless walk,
    // so the length is checked first.
    ProgramResult r = post({fits + "a"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("at most 4095"), std::string::npos) << r.err;
}

TEST_F(ClientTest, RemoteNeedsAKey) {
    ProgramResult r = post({"-remote", "127.0.0.1:9", "-e"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("VORNGATE_KEYFILE"), std::string::npos) << r.err;

    std::string key = tmp.file("key");
    write_file(key, "short");
    chmod(key.c_str(), 0600);
    r = post({"-remote", "127.0.0.1:9", "-e"}, "Vornpost", {{"VORNGATE_KEYFILE", key}});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("16 to 4096"), std::string::npos) << r.err;
    // The file's content doubles as the search word, so an error text that used the word "short"
    // itself would fail here too.
    EXPECT_EQ(r.err.find("short"), std::string::npos);  // the secret is not shown
}

}  // namespace
