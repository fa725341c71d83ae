// The platform's pipes, runtime directory, semaphore and remote channel, and the
// pipe endpoint with its wire format, driven in-process.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "platform/npipe.h"
#include "platform/os2_codes.h"
#include "platform/remote_auth.h"
#include "platform/remote_pipe.h"
#include "platform/rundir.h"
#include "platform/semaphore.h"
#include "server_harness.h"
#include "test_support.h"

using namespace vexotest;

namespace {

// The three members depend on each other and are built in declaration order: run is a path inside
// tmp, and rundir puts that path into the environment. Reordering them would use a member before
// it exists. The run directory itself is not created here; tests rely on it being absent at the
// start.
class PipeTest : public ::testing::Test {
  protected:
    ScopedTempDir tmp;
    std::string run = tmp.file("run");
    ScopedEnv rundir{"VORNGATE_RUNDIR", run};
};

// A server end of one instance in the background: created at once, waiting
// for its client in a thread.
struct ServerEnd {
    // The waiting thread uses ep through the captured this, so ep must outlive it. Members are
    // destroyed in reverse order, and the destructor of a future from std::async waits for its
    // thread, so keeping connected after ep gives that order. It also means a test that ends
    // without a client waits here until pipe_connect returns.
    pipe_endpoint ep;
    std::future<int> connected;

    explicit ServerEnd(int k) {
        snprintf(ep.name, sizeof ep.name, "%s", pipe_instance_name(k).c_str());
        // The role has to be set before pipe_create, which answers -1 for an endpoint that still
        // has its default client values.
        pipe_set_server_end(ep);
        // Creating the instance here and not in the thread means the name exists once the
        // constructor returns, so a test can open its client on the next line without racing the
        // server.
        int rc = pipe_create(ep);
        EXPECT_EQ(rc, 0) << platform_error_text();
        connected = std::async(std::launch::async, [this] { return pipe_connect(ep); });
    }
    // The result can be fetched once per object, because get() leaves the future empty.
    int wait_connected() { return connected.get(); }
};

// The endpoint keeps its default client values and only gets a name. The result is 0 or one of the
// ERROR_ codes as an int, which is why the tests cast the codes before comparing.
int open_client(pipe_endpoint &ep, int k) {
    snprintf(ep.name, sizeof ep.name, "%s", pipe_instance_name(k).c_str());
    return pipe_open(ep);
}

// The explicit length keeps zero bytes: bytes("KNOCKING", 9) is the eight letters plus the
// terminator, which a plain conversion from const char * would drop.
std::string bytes(const char *s, size_t n) { return std::string(s, n); }

// Binding creates the socket file and closing the descriptor does not remove it, which is the
// state a server leaves behind when it is killed.
void make_stale_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // No terminator is copied; the zeroed structure supplies it, so the path must be shorter than
    // sun_path.
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);  // the file stays, nobody listens
}

TEST_F(PipeTest, RuntimeDirectoryIsCreatedPrivate) {
    std::string path;
    // With false as the second argument a missing directory is reported and not made, so the next
    // call still starts from nothing.
    EXPECT_EQ(rundir_object_path("\\PIPE\\VORNGATE", false, path), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(rundir_object_path("\\PIPE\\VORNGATE", true, path), NO_ERROR);
    char real_tmp[PATH_MAX];
    // The temporary directory may itself be reached through a symlink, so the expected path has to
    // be resolved before it is compared.
    ASSERT_NE(realpath(tmp.path().c_str(), real_tmp), nullptr);
    EXPECT_EQ(path, std::string(real_tmp) + "/run/PIPE/VORNGATE");  // built on the resolved directory
    struct stat st;
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    // The mask 07777 covers the set-id and sticky bits too, so this checks the whole mode and not
    // just the nine permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((run + "/PIPE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PipeTest, UnsafeRuntimeDirectoriesAreRefused) {
    // Each case makes its own bad directory, named after the case. The modes are set with chmod
    // because the umask filters the mode given to mkdir. The symlink leads to a real directory of
    // mode 0700, so the link itself is the one thing left to refuse.
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        const char *reason;
    } cases[] = {
        {"open to others", [](const std::string &d) { mkdir(d.c_str(), 0700), chmod(d.c_str(), 0755); },
         "open to group or others"},
        {"open to group", [](const std::string &d) { mkdir(d.c_str(), 0700), chmod(d.c_str(), 0770); },
         "open to group or others"},
        {"a symlink", [this](const std::string &d) { mkdir(tmp.file("real").c_str(), 0700), symlink("real", d.c_str()); },
         "not a directory"},
        {"a file", [](const std::string &d) { write_file(d, "x"); }, "not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = tmp.file(std::string("rd-") + c.name);
        c.make(d);
        // This replaces the fixture's setting for one round of the loop.
        ScopedEnv env("VORNGATE_RUNDIR", d);
        std::string path;
        EXPECT_EQ(rundir_object_path("\\PIPE\\VORNGATE", true, path), ERROR_ACCESS_DENIED);
        EXPECT_NE(std::string(platform_error_text()).find(c.reason), std::string::npos) << platform_error_text();
        HPIPE h = nullptr;
        unsigned action;
        // Opening a pipe as a client must meet the same refusal as asking for a path, so the check
        // cannot be passed by by going straight to np_open.
        EXPECT_EQ(np_open("\\PIPE\\VORNGATE", &h, &action, CLIENT_OPEN_MODE), ERROR_ACCESS_DENIED);
    }
}

TEST_F(PipeTest, RuntimeDirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    // The directory now has the right mode but an owner other than the effective user 0, so
    // ownership alone decides the result.
    ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    std::string path;
    EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(platform_error_text()).find("belongs to another user"), std::string::npos);
}

TEST_F(PipeTest, MalformedObjectNames) {
    // In order: no leading backslash, an empty last part, a parent reference, a leading dot, a
    // slash inside a part, a parent reference as the first part, a doubled backslash, and a name
    // with one part. Creation is allowed in the call, so a missing directory cannot be the reason
    // for the error.
    for (const char *name : {"PIPE\\X", "\\PIPE\\", "\\PIPE\\..", "\\PIPE\\.servers", "\\PIPE\\a/b", "\\..\\x",
                             "\\\\PIPE\\x", "\\PIPE"}) {
        SCOPED_TRACE(name);
        std::string path;
        EXPECT_EQ(rundir_object_path(name, true, path), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(PipeTest, MessagesKeepTheirBoundariesAndShortReadsKeepTheRest) {
    ServerEnd server(0);
    pipe_endpoint client;
    ASSERT_EQ(open_client(client, 0), 0) << platform_error_text();
    ASSERT_EQ(server.wait_connected(), 0);

    ASSERT_EQ(pipe_send(client, "abc", 3), 0);
    ASSERT_EQ(pipe_send(client, "0123456789", 10), 0);
    char buf[16] = {0};
    unsigned got = 0;
    // The buffer has room for both queued messages, yet the read must stop after the 3 bytes of
    // the first.
    EXPECT_EQ(np_read(server.ep.handle, buf, sizeof buf, &got), NO_ERROR);
    EXPECT_EQ(bytes(buf, got), "abc");
    // Ten bytes read four at a time come as 4, 4 and 2. The first two reads answer
    // ERROR_MORE_DATA, and the one that takes the end of the message answers NO_ERROR. The count
    // is valid in both cases.
    EXPECT_EQ(np_read(server.ep.handle, buf, 4, &got), ERROR_MORE_DATA);
    EXPECT_EQ(bytes(buf, got), "0123");
    EXPECT_EQ(np_read(server.ep.handle, buf, 4, &got), ERROR_MORE_DATA);
    EXPECT_EQ(bytes(buf, got), "4567");
    EXPECT_EQ(np_read(server.ep.handle, buf, 4, &got), NO_ERROR);
    EXPECT_EQ(bytes(buf, got), "89");

    EXPECT_EQ(pipe_query_state(server.ep), 0);
    pipe_close(client);
    // After the peer has closed, reading and sending answer ERROR_BROKEN_PIPE, while the state
    // query answers ERROR_PIPE_NOT_CONNECTED.
    EXPECT_EQ(np_read(server.ep.handle, buf, sizeof buf, &got), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pipe_query_state(server.ep), static_cast<int>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_EQ(pipe_send(server.ep, "x", 1), static_cast<int>(ERROR_BROKEN_PIPE));
}

TEST_F(PipeTest, OpenAnswersBusyForAnInstanceInUseAndNotFoundForNoServer) {
    pipe_endpoint nobody;
    EXPECT_EQ(open_client(nobody, 0), static_cast<int>(ERROR_PATH_NOT_FOUND));  // no runtime directory yet

    ServerEnd server(0);
    pipe_endpoint first, second, other;
    ASSERT_EQ(open_client(first, 0), 0);
    // Waiting here makes sure the first client has been accepted before the second one tries;
    // otherwise the busy answer would depend on timing.
    ASSERT_EQ(server.wait_connected(), 0);
    EXPECT_EQ(open_client(second, 0), static_cast<int>(ERROR_PIPE_BUSY));
    // Busy belongs to one instance: instance 1 has no server, so it is not found although instance
    // 0 is in use.
    EXPECT_EQ(open_client(other, 1), static_cast<int>(ERROR_PATH_NOT_FOUND));

    // Closing the server end withdraws the name.
    pipe_close(server.ep);
    EXPECT_EQ(open_client(second, 0), static_cast<int>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PipeTest, SocketLeftByAKilledServerIsNotOfferedAndIsReplaced) {
    std::string path;
    ASSERT_EQ(rundir_object_path("\\PIPE\\VORNGATE5", true, path), NO_ERROR);
    make_stale_socket(path);
    // No process of this directory holds the servers' lock yet.
    pipe_endpoint client;
    // The socket file exists at this point, but the answer must be the same as for no server at
    // all.
    EXPECT_EQ(open_client(client, 5), static_cast<int>(ERROR_PATH_NOT_FOUND));

    // A bind on an existing path fails, so pipe_create can return 0 here only if the leftover file
    // is out of the way first.
    ServerEnd server(5);
    ASSERT_EQ(open_client(client, 5), 0);
    EXPECT_EQ(server.wait_connected(), 0);
}

TEST_F(PipeTest, PlantedFilesAtPipeAndLockPathsAreRefused) {
    std::string pipe_path, lock_path;
    ASSERT_EQ(rundir_object_path("\\PIPE\\VORNGATE", true, pipe_path), NO_ERROR);
    ASSERT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, lock_path), NO_ERROR);
    std::string target = tmp.file("target");
    write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), pipe_path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), lock_path.c_str()), 0);

    // ServerEnd is not used because it expects pipe_create to succeed and then waits for a client.
    pipe_endpoint server;
    snprintf(server.name, sizeof server.name, "%s", PIPE_BASE_NAME);
    pipe_set_server_end(server);
    EXPECT_EQ(pipe_create(server), static_cast<int>(ERROR_ACCESS_DENIED));
    pipe_endpoint client;
    EXPECT_EQ(open_client(client, 0), static_cast<int>(ERROR_ACCESS_DENIED));
    HMTX sem = nullptr;
    EXPECT_EQ(sem_create_mutex("\\SEM32\\VORNGATE", &sem), ERROR_ACCESS_DENIED);
    // The refusals alone would not show whether something was written through the links first; the
    // unchanged content does.
    EXPECT_EQ(read_file(target), "keep");
}

TEST_F(PipeTest, ConnectionFromAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // The server end is created while the directories are still private, since a runtime directory
    // with rights for others is refused. For the same reason the modes are put back below before
    // open_client runs.
    ServerEnd server(0);
    // Let the other user reach the socket; the server end must still refuse it.
    chmod(tmp.path().c_str(), 0711);
    chmod(run.c_str(), 0711);
    chmod((run + "/PIPE").c_str(), 0711);
    std::string path = pipe_socket_path(run, 0);
    chmod(path.c_str(), 0777);
    pid_t child = fork();
    // The child makes raw socket calls, so the refusal it sees comes from the server end and not
    // from checks in pipe_open. It leaves by _exit, so the parent's destructors do not run in it.
    // Its codes are 0 for refused, 1 for accepted, 2 if it could not change user and 3 if it could
    // not connect.
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(3);
        char c;
        ssize_t n = recv(fd, &c, 1, 0);  // the acceptance byte must not come
        // Both an end of stream (0) and an error (-1) count as a refusal.
        _exit(n == 1 ? 1 : 0);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    chmod(tmp.path().c_str(), 0700);
    chmod(run.c_str(), 0700);
    chmod((run + "/PIPE").c_str(), 0700);

    pipe_endpoint client;
    ASSERT_EQ(open_client(client, 0), 0);
    // The same pipe_connect call is still waiting after the refused connection and then takes the
    // rightful client, so a refusal does not use up the instance.
    EXPECT_EQ(server.wait_connected(), 0);
}

TEST_F(PipeTest, EndpointRolesAndClosedHandles) {
    pipe_endpoint client;  // client-end values by construction
    EXPECT_EQ(client.role, 2u);
    EXPECT_EQ(client.open_mode, 0x6242u);
    // Calls that do not fit the role, or that need an open handle, answer -1, which cannot be
    // mistaken for one of the ERROR_ codes.
    EXPECT_EQ(pipe_create(client), -1);
    EXPECT_EQ(pipe_connect(client), -1);
    EXPECT_EQ(pipe_handshake(client), -1);
    EXPECT_EQ(pipe_send(client, "x", 1), -1);
    uint32_t a, b, got;
    char buf[8];
    EXPECT_EQ(RecvCmdFromClient(client, a, b), -1);
    EXPECT_EQ(recv_data(client, buf, 4, got), -1);
    pipe_endpoint server;
    pipe_set_server_end(server);
    EXPECT_EQ(server.role, 1u);
    EXPECT_EQ(server.open_mode, 0x0002u);
    EXPECT_EQ(server.pipe_mode, 0x0501u);
    EXPECT_EQ(pipe_open(server), -1);
}

TEST_F(PipeTest, InstanceNames) {
    // Instance 0 has no number in its name. With a host, the host stands between two pairs of
    // backslashes, and a port given with it is kept as part of the host.
    EXPECT_EQ(pipe_instance_name(0), "\\PIPE\\VORNGATE");
    EXPECT_EQ(pipe_instance_name(31), "\\PIPE\\VORNGATE31");
    EXPECT_EQ(pipe_instance_name(0, "host"), "\\\\host\\\\PIPE\\VORNGATE");
    EXPECT_EQ(pipe_instance_name(7, "host:99"), "\\\\host:99\\\\PIPE\\VORNGATE7");
}

// A connected pair of endpoints of instance 0.
class ConnectedPipeTest : public PipeTest {
  protected:
    // The asserts here are fatal, so googletest does not run the test body when the pair could not
    // be connected.
    void SetUp() override {
        server = std::make_unique<ServerEnd>(0);
        ASSERT_EQ(open_client(client, 0), 0);
        ASSERT_EQ(server->wait_connected(), 0);
    }
    pipe_endpoint &srv() { return server->ep; }
    // A pointer is needed because ServerEnd creates its pipe in the constructor, which must wait
    // until SetUp.
    std::unique_ptr<ServerEnd> server;
    pipe_endpoint client;
};

TEST_F(ConnectedPipeTest, HandshakeBothEnds) {
    // Each end waits for the other's word, so the two handshakes cannot run one after the other on
    // a single thread.
    auto s = std::async(std::launch::async, [this] { return pipe_handshake(srv()); });
    EXPECT_EQ(pipe_handshake(client), 0);
    EXPECT_EQ(s.get(), 0);
}

TEST_F(ConnectedPipeTest, HandshakeWithWrongWords) {
    // The right greeting is 9 bytes, KNOCKING and its zero. The cases are a wrong last letter at
    // the right length, 16 bytes without a zero, an X where the zero belongs, and a greeting cut
    // to one byte.
    struct Case {
        std::string greeting;
    } cases[] = {{bytes("KNOCKINX", 9)}, {bytes("KNOCKINGKNOCKING", 16)}, {bytes("KNOCKINGX", 9)}, {"K"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.greeting);
        ASSERT_EQ(pipe_send(client, c.greeting.data(), static_cast<uint32_t>(c.greeting.size())), 0);
        EXPECT_EQ(pipe_handshake(srv()), HANDSHAKE_WRONG_WORD);
        // Drop whatever of a long greeting is left.
        char rest[32];
        unsigned got;
        pipe_send(client, "", 0);
        while (np_read(srv().handle, rest, sizeof rest, &got) == ERROR_MORE_DATA) {
        }
    }
    // The server's answer word is not the expected one for the client.
    ASSERT_EQ(pipe_send(srv(), "WELCOMEX", 9), 0);
    EXPECT_EQ(pipe_handshake(client), HANDSHAKE_WRONG_WORD);
}

TEST_F(ConnectedPipeTest, ClientThatSendsNothingFailsTheHandshake) {
    pipe_close(client);
    EXPECT_EQ(pipe_handshake(srv()), HANDSHAKE_WRONG_WORD);
    EXPECT_EQ(pipe_handshake(srv()), HANDSHAKE_WRONG_WORD);  // and its answer could not go out either
}

TEST_F(ConnectedPipeTest, ReadingPairs) {
    // The starting value 9 occurs in none of the pairs, so a value left unwritten would show.
    uint32_t a = 9, b = 9;
    std::string header = wire_pair(3, 0x01020304);
    ASSERT_EQ(pipe_send(client, header.data(), 8), 0);
    EXPECT_EQ(RecvCmdFromClient(srv(), a, b), 0);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 0x01020304u);

    // Longer than a pair: the first 8 bytes are the pair, the rest waits.
    std::string longer = wire_pair(5, 6) + "tail";
    // The message is 12 bytes: 8 are taken as the pair and the 4 of "tail" stay queued for the
    // recv_data call below.
    ASSERT_EQ(pipe_send(client, longer.data(), 12), 0);
    EXPECT_EQ(RecvCmdFromClient(srv(), a, b), 0);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);
    char buf[8];
    uint32_t got;
    EXPECT_EQ(recv_data(srv(), buf, 4, got), 0);
    EXPECT_EQ(bytes(buf, got), "tail");

    // Half a pair.
    ASSERT_EQ(pipe_send(client, "\x02\x00\x00\x00", 4), 0);
    CaptureFd out(1);
    EXPECT_EQ(RecvCmdFromClient(srv(), a, b), -1);
    // The first number is the 4 bytes as a little-endian word, 2; the second never arrived and is
    // printed as 0.
    EXPECT_EQ(out.finish(), "Фигня: RecvCmdFromClient Get 4 bytes, cmd=2, data=[0]\n");

    // Nothing: the peer went away.
    pipe_close(client);
    // A peer that has gone is no error for RecvCmdFromClient: it returns 0 with both values 0. A
    // caller therefore has to look at the count as well as the result, and must keep this apart
    // from -1 for half a pair.
    a = b = 9;
    EXPECT_EQ(RecvCmdFromClient(srv(), a, b), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
}

TEST_F(ConnectedPipeTest, ReadingCommandData) {
    char buf[PIPE_DATA_BUFFER];
    uint32_t got = 0;
    // Data in two messages is gathered.
    ASSERT_EQ(pipe_send(client, "abc ", 4), 0);
    ASSERT_EQ(pipe_send(client, "def", 3), 0);
    // recv_data goes on reading until it has the 7 bytes asked for, 4 from the first message and 3
    // from the second, so message boundaries do not matter to it.
    EXPECT_EQ(recv_data(srv(), buf, 7, got), 0);
    EXPECT_EQ(bytes(buf, got), "abc def");

    // A message longer than asked ends with ERROR_MORE_DATA.
    std::string big(10000, 'x');
    ASSERT_EQ(pipe_send(client, big.data(), 10000), 0);
    // The buffer still gets its full share, 4095 of the 10000 bytes, although the result is an
    // error.
    EXPECT_EQ(recv_data(srv(), buf, PIPE_MAX_DATA, got), static_cast<int>(ERROR_MORE_DATA));
    EXPECT_EQ(got, 4095u);
}

TEST_F(ConnectedPipeTest, ServerEndTimesOutOnASilentClient) {
    pipe_close(srv());
    pipe_endpoint quick;
    snprintf(quick.name, sizeof quick.name, "%s", pipe_instance_name(3).c_str());
    pipe_set_server_end(quick);
    // The timeout is set before pipe_create, along with the other values of the endpoint.
    quick.timeout = 100;
    ASSERT_EQ(pipe_create(quick), 0);
    // The thread refers to quick, which is declared earlier and so is destroyed after the future
    // has waited for the thread.
    auto connected = std::async(std::launch::async, [&] { return pipe_connect(quick); });
    pipe_endpoint silent;
    ASSERT_EQ(open_client(silent, 3), 0);
    ASSERT_EQ(connected.get(), 0);
    uint32_t a, b;
    // A client that is connected but silent gives a timeout, unlike a client that has gone, which
    // gives 0 and an empty pair.
    EXPECT_EQ(RecvCmdFromClient(quick, a, b), static_cast<int>(ERROR_SEM_TIMEOUT));
}

TEST(SplitCommand, Tokens) {
    // The number max is an upper limit, not a promise: 5 with three tokens gives three with no
    // padding, and 3 with four tokens drops the last.
    struct Case {
        const char *data;
        uint32_t max;
        std::vector<std::string> want;
    } cases[] = {
        {"prog a b", 3, {"prog", "a", "b"}},
        {"prog a b", 5, {"prog", "a", "b"}},          // fewer tokens than announced
        {"prog a b c", 3, {"prog", "a", "b"}},        // more tokens than announced
        {"   prog    a  b   ", 8, {"prog", "a", "b"}},  // runs of spaces
        {"", 3, {}},
        {"    ", 3, {}},
        {"prog\ta", 3, {"prog\ta"}},  // only spaces separate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        std::string copy = c.data;
        // split_command takes a writable, zero-terminated buffer, so the literal is copied first.
        // The tokens are turned into strings while that buffer is still alive.
        std::vector<char> buf(copy.begin(), copy.end());
        buf.push_back('\0');
        std::vector<std::string> got;
        for (char *t : split_command(buf.data(), c.max)) got.push_back(t);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(join_arguments({"Vornpost", "-e", "x"}), "Vornpost -e x");
}

// serve_connection over a real instance, with a recording runner in place of
// the classifier.
class ServeConnectionTest : public ConnectedPipeTest {
  protected:
    // This runs on the test's own thread, so whatever the server is to read must be sent before
    // the call, and its answers are read afterwards. A null seen means the arguments are not
    // recorded. The runner also checks that argv ends with a null pointer, as it does for main.
    connection_end serve(std::vector<std::string> *seen, int status = 0) {
        return serve_connection(srv(), 0, false, &busy, [seen, status](int argc, char **argv) {
            if (seen)
                for (int i = 0; i < argc; ++i) seen->push_back(argv[i]);
            EXPECT_EQ(argv[argc], nullptr);
            return status;
        });
    }
    // An empty optional stands for a failed read, including a message over 64 bytes; an empty
    // message would give an empty string.
    std::optional<std::string> reply() {
        char buf[64];
        unsigned got = 0;
        if (np_read(client.handle, buf, sizeof buf, &got) != NO_ERROR) return std::nullopt;
        return bytes(buf, got);
    }
    // The greeting is sent but the answer is not read, so WELCOMED waits in front of the reply and
    // has to be read first.
    void greet() {
        ASSERT_EQ(pipe_send(client, "KNOCKING", 9), 0);
    }
    std::atomic<int> busy{0};
};

TEST_F(ServeConnectionTest, RunsTheCommandAndRepliesStatusPlusOne) {
    greet();
    std::string data = "Vornpost  -d   dir";
    // The header announces 4 tokens while the data holds 3, and its second number is the length in
    // bytes, 18 here.
    std::string header = wire_pair(4, static_cast<uint32_t>(data.size()));
    pipe_send(client, header.data(), 8);
    pipe_send(client, data.data(), static_cast<uint32_t>(data.size()));
    std::vector<std::string> seen;
    EXPECT_EQ(serve(&seen, 0), connection_end::replied);
    EXPECT_EQ(seen, (std::vector<std::string>{"Vornpost", "-d", "dir"}));
    char answer[16];
    unsigned got;
    ASSERT_EQ(np_read(client.handle, answer, sizeof answer, &got), NO_ERROR);
    EXPECT_EQ(bytes(answer, got), bytes("WELCOMED", 9));
    // The runner's status 0 goes out as 1, so the first word of the reply is the status plus one.
    EXPECT_EQ(reply(), wire_pair(1, 0));  // spam arrives as 1
    // The count is back at 0 once the connection is served; a later test sees it at 1 while the
    // runner is at work.
    EXPECT_EQ(busy, 0);
}

TEST_F(ServeConnectionTest, EmptyDataStillGivesTheRunAProgramName) {
    greet();
    std::string header = wire_pair(1, 0);
    pipe_send(client, header.data(), 8);
    std::vector<std::string> seen;
    EXPECT_EQ(serve(&seen, 2), connection_end::replied);
    // With a count of 1 and no data there are no tokens, yet the runner must still get one
    // argument, so that argv[0] exists.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ServeConnectionTest, ConnectionsThatEndWithoutAReply) {
    // The messages are what follows the greeting. An empty console string means that no receive
    // error may be printed, which is tested separately below because searching for an empty string
    // succeeds on any text.
    struct Case {
        const char *name;
        std::vector<std::string> messages;  // after the greeting
        bool close_client;
        const char *console;
    } cases[] = {
        {"nothing after the greeting", {}, true, ""},
        {"count of zero", {wire_pair(0, 5)}, false, ""},
        {"half a header, client waiting", {std::string("\x02\0\0\0", 4)}, false,
         "Фигня: RecvCmdFromClient Get 4 bytes, cmd=2, data=[0]\nRecv error=-1\n"},
        {"half a header, client gone", {std::string("\x02\0\0\0", 4)}, true,
         "Фигня: RecvCmdFromClient Get 4 bytes, cmd=2, data=[0]\n"},
        {"data longer than 4095", {wire_pair(2, 10000), std::string(10000, 'a')}, false, ""},
        {"data missing", {wire_pair(2, 10)}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round connects a new pair, since the previous round closed its server end.
        SetUp();
        greet();
        for (const std::string &m : c.messages) pipe_send(client, m.data(), static_cast<uint32_t>(m.size()));
        // Gone for the server's reads, still there to take the answer word.
        if (c.close_client) shutdown(np_fd(client.handle), SHUT_WR);
        CaptureFd out(1);
        std::vector<std::string> seen;
        EXPECT_EQ(serve(&seen), connection_end::no_command);
        std::string console = out.finish();
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
        if (!*c.console) {
            EXPECT_EQ(console.find("Recv error"), std::string::npos) << console;
        }
        // This case's expected text is also the beginning of what the waiting client's case
        // prints, so finding it is not enough; the absence of the second line is what tells the
        // two apart.
        if (std::string(c.name) == "half a header, client gone") {
            EXPECT_EQ(console.find("Recv error"), std::string::npos) << console;
        }
        EXPECT_TRUE(seen.empty());
        char word[16];
        unsigned got;
        // The handshake comes before the command is read, so the answer word arrives even when no
        // command follows.
        ASSERT_EQ(np_read(client.handle, word, sizeof word, &got), NO_ERROR);
        EXPECT_EQ(bytes(word, got), bytes("WELCOMED", 9));
        // Closing the server end makes the next read end with an error when no reply is queued,
        // instead of waiting for one.
        pipe_close(srv());
        EXPECT_EQ(reply(), std::nullopt);
    }
}

TEST_F(ServeConnectionTest, BadHandshakeIsReportedAndEndsOnlyTheConnection) {
    pipe_send(client, "HELLO", 6);
    CaptureFd out(1);
    EXPECT_EQ(serve(nullptr), connection_end::handshake_failed);
    // The text speaks of exit(2), but serve_connection returns to its caller with handshake_failed
    // and the process goes on.
    EXPECT_EQ(out.finish(), "Error HandShake pipe rc=101, exit(2) from thread 0\n");
}

TEST_F(ServeConnectionTest, DetachedServerDoesNotPrintRecvErrors) {
    greet();
    pipe_send(client, "\x02\0\0\0", 4);
    CaptureFd out(1);
    // The same half header makes a server that is not detached print "Recv error=-1" while its
    // client waits. A null counter is accepted in place of busy.
    EXPECT_EQ(serve_connection(srv(), 0, true, nullptr, [](int, char **) { return 0; }), connection_end::no_command);
    EXPECT_EQ(out.finish().find("Recv error"), std::string::npos);
}

TEST_F(ServeConnectionTest, ClientGoneBeforeTheReply) {
    greet();
    std::string data = "p x";
    std::string header = wire_pair(2, 3);
    pipe_send(client, header.data(), 8);
    pipe_send(client, data.data(), 3);
    EXPECT_EQ(serve_connection(srv(), 0, false, &busy,
                               [this](int, char **) {
                                   EXPECT_EQ(busy, 1);
                                   // Closing the client inside the runner hits the moment after
                                   // the command was read and before the reply is sent, so the
                                   // result is reply_failed and not no_command.
                                   pipe_close(client);
                                   return 1;
                               }),
              connection_end::reply_failed);
}

TEST(Semaphore, OneHolderAtATimeAndReleasedWithTheProcess) {
    ScopedTempDir tmp;
    ScopedEnv env("VORNGATE_RUNDIR", tmp.file("run"));
    // The child hands back the error code as its exit status, which has 8 bits; the expected codes
    // are masked with 0xff in the same way. Leaving by _exit keeps the child from running the
    // destructor of the parent's temporary directory.
    auto other_process_creates = [] {
        pid_t child = fork();
        if (child == 0) {
            HMTX h = nullptr;
            _exit(static_cast<int>(sem_create_mutex("\\SEM32\\VORNGATE", &h)) & 0xff);
        }
        int st = 0;
        waitpid(child, &st, 0);
        return static_cast<unsigned>(WEXITSTATUS(st));
    };
    EXPECT_EQ(other_process_creates(), NO_ERROR);  // its lock ended with it
    HMTX h = nullptr, again = nullptr;
    ASSERT_EQ(sem_create_mutex("\\SEM32\\VORNGATE", &h), NO_ERROR);
    // The name is refused a second time even within the same process; a second user has to open it
    // instead.
    EXPECT_EQ(sem_create_mutex("\\SEM32\\VORNGATE", &again), ERROR_DUPLICATE_NAME);
    EXPECT_EQ(other_process_creates(), ERROR_DUPLICATE_NAME & 0xff);

    HMTX opened = nullptr;
    ASSERT_EQ(sem_open_mutex("\\SEM32\\VORNGATE", &opened), NO_ERROR);
    // Opening returns the handle that already exists but counts as another use, so two closes are
    // needed before the name is free.
    EXPECT_EQ(opened, h);
    // Creating the semaphore does not make the caller its owner; only a request does, after which
    // the owner count is 1.
    EXPECT_EQ(sem_release_mutex(h), ERROR_NOT_OWNER);
    ASSERT_EQ(sem_request_mutex(h, 1000), NO_ERROR);
    unsigned pid = 0, tid = 0, count = 0;
    ASSERT_EQ(sem_query_mutex(h, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(pid, static_cast<unsigned>(getpid()));
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sem_release_mutex(h), NO_ERROR);
    EXPECT_EQ(sem_close_mutex(h), NO_ERROR);
    EXPECT_EQ(other_process_creates(), ERROR_DUPLICATE_NAME & 0xff);  // still opened once
    EXPECT_EQ(sem_close_mutex(h), NO_ERROR);
    EXPECT_EQ(other_process_creates(), NO_ERROR);
    HMTX none = nullptr;
    // After the last close the name is gone, so opening it fails where creating it would work.
    EXPECT_EQ(sem_open_mutex("\\SEM32\\VORNGATE", &none), ERROR_SEM_NOT_FOUND);
}

// The remote channel over a local stream pair.
struct ChannelPair {
    std::unique_ptr<secure_channel> client, server;
    ChannelPair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client = std::make_unique<secure_channel>(sv[0]);
        server = std::make_unique<secure_channel>(sv[1]);
    }
    // Both handshakes; the client's and the server's results.
    std::pair<unsigned, unsigned> handshake(const remote_key &ck, const remote_key &sk) {
        // The two ends answer each other, so the server's half needs its own thread. The
        // references it captures stay valid because s.get() is reached before the function
        // returns.
        auto s = std::async(std::launch::async, [&] { return server->server_handshake(sk); });
        unsigned c = client->client_handshake(ck);
        // A client that gives up sends nothing more, and the server would go on waiting; the
        // shutdown ends its read so that s.get() can return.
        if (c != NO_ERROR) shutdown(client->fd(), SHUT_RDWR);  // let the server see it
        return {c, s.get()};
    }
};

// The mode is set after writing, because the mode of a newly written file depends on the umask.
std::string key_file(ScopedTempDir &tmp, const std::string &name, const std::string &secret, mode_t mode = 0600) {
    std::string path = tmp.file(name);
    write_file(path, secret);
    chmod(path.c_str(), mode);
    return path;
}

TEST(RemoteChannel, SameKeyAuthenticatesAndCarriesMessages) {
    ScopedTempDir tmp;
    remote_key k1, k2;
    // One file ends in a newline and the other does not, yet both must give the same key, so a
    // line end added by an editor does not matter.
    ASSERT_EQ(load_remote_key(key_file(tmp, "a", "correct horse battery staple\n").c_str(), k1), NO_ERROR);
    ASSERT_EQ(load_remote_key(key_file(tmp, "b", "correct horse battery staple").c_str(), k2), NO_ERROR);
    ChannelPair pair;
    auto [c, s] = pair.handshake(k1, k2);
    ASSERT_EQ(c, NO_ERROR);
    ASSERT_EQ(s, NO_ERROR);
    std::vector<unsigned char> got;
    ASSERT_EQ(pair.client->send_message("KNOCKING", 9), NO_ERROR);
    ASSERT_EQ(pair.client->send_message("", 0), NO_ERROR);
    ASSERT_EQ(pair.server->recv_message(got), NO_ERROR);
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes("KNOCKING", 9));
    ASSERT_EQ(pair.server->recv_message(got), NO_ERROR);
    // The vector still held the 9 bytes of the previous message, so an empty message must clear
    // it.
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(pair.server->send_message("reply", 5), NO_ERROR);
    ASSERT_EQ(pair.client->recv_message(got), NO_ERROR);
    EXPECT_EQ(std::string(got.begin(), got.end()), "reply");
}

TEST(RemoteChannel, WrongKeyIsRefusedByBothEnds) {
    ScopedTempDir tmp;
    remote_key k1, k2;
    ASSERT_EQ(load_remote_key(key_file(tmp, "a", "the first shared secret").c_str(), k1), NO_ERROR);
    ASSERT_EQ(load_remote_key(key_file(tmp, "b", "the other shared secret").c_str(), k2), NO_ERROR);
    ChannelPair pair;
    auto [c, s] = pair.handshake(k1, k2);
    EXPECT_EQ(c, ERROR_ACCESS_DENIED);
    // The server's exact code is left open: the client finds the mismatch first and the shutdown
    // then ends the server's read.
    EXPECT_NE(s, NO_ERROR);
    EXPECT_EQ(pair.client->send_message("x", 1), ERROR_ACCESS_DENIED);  // nothing goes out unauthenticated
}

// Client and server channels with the test in the middle of the byte stream:
// client <-> up[0] | up[1] (test) down[0] | down[1] <-> server.
struct TappedChannels {
    int up[2], down[2];
    std::unique_ptr<secure_channel> client, server;

    explicit TappedChannels(const remote_key &k) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, up), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, down), 0);
        client = std::make_unique<secure_channel>(up[0]);
        server = std::make_unique<secure_channel>(down[1]);
        // Both handshakes run in threads because this constructor has to carry the bytes between
        // them.
        auto s = std::async(std::launch::async, [&] { return server->server_handshake(k); });
        auto c = std::async(std::launch::async, [&] { return client->client_handshake(k); });
        // The three transfers follow the order in which the ends wait for each other. The sizes
        // are 4 + 32, 32 + 32 and 32 bytes; a wrong count would leave one end waiting or put
        // handshake bytes in front of the first message.
        pass(up[1], down[0], 36);  // magic and the client's nonce
        pass(down[0], up[1], 64);  // the server's nonce and proof
        pass(up[1], down[0], 32);  // the client's proof
        EXPECT_EQ(c.get(), NO_ERROR);
        EXPECT_EQ(s.get(), NO_ERROR);
    }
    ~TappedChannels() {
        // Only the two middle descriptors are closed here; up[0] and down[1] were handed to the
        // channels.
        close(up[1]);
        close(down[0]);
    }
    // A stream may deliver fewer bytes than asked, hence the loop. If the stream ends early, the
    // string still has length n, with zeros in the part that did not arrive.
    static std::string take(int fd, size_t n) {
        std::string b(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(fd, b.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        return b;
    }
    static void pass(int from, int to, size_t n) {
        std::string b = take(from, n);
        EXPECT_EQ(write(to, b.data(), b.size()), static_cast<ssize_t>(n));
    }
    void give(const std::string &frame) { EXPECT_EQ(write(down[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size())); }
};

TEST(RemoteChannel, AlteredOrReplayedMessagesAreRefused) {
    ScopedTempDir tmp;
    remote_key k;
    ASSERT_EQ(load_remote_key(key_file(tmp, "a", "a shared secret of some length").c_str(), k), NO_ERROR);
    // The sealed text is as long as the plain text, so the frame is 22 bytes. Asking take() for
    // more would make it wait for bytes that do not come.
    const size_t frame_size = 4 + 2 + 16;  // length, sealed "-e", tag
    std::vector<unsigned char> msg;
    {
        TappedChannels t(k);
        ASSERT_EQ(t.client->send_message("-e", 2), NO_ERROR);
        std::string frame = TappedChannels::take(t.up[1], frame_size);
        t.give(frame);
        ASSERT_EQ(t.server->recv_message(msg), NO_ERROR);
        EXPECT_EQ(std::string(msg.begin(), msg.end()), "-e");
        t.give(frame);  // the same frame again
        // The bytes are the ones just accepted, so the receiver must tie each frame to its place
        // in the sequence and not only check the tag against the content.
        EXPECT_EQ(t.server->recv_message(msg), ERROR_ACCESS_DENIED);
    }
    {
        TappedChannels t(k);
        ASSERT_EQ(t.client->send_message("-e", 2), NO_ERROR);
        std::string frame = TappedChannels::take(t.up[1], frame_size);
        // Bytes 0 to 3 are the length and the tag starts at 6, so byte 5 is the second sealed
        // character. One flipped bit there must make the tag fail.
        frame[5] ^= 1;
        t.give(frame);
        EXPECT_EQ(t.server->recv_message(msg), ERROR_ACCESS_DENIED);
    }
    {
        TappedChannels t(k);
        // Only the length is sent, and it is over two thousand million in either byte order. The
        // channel has to refuse on the length alone, since waiting for the body would hang.
        t.give(std::string("\xff\xff\xff\x7f", 4));  // an absurd length
        EXPECT_EQ(t.server->recv_message(msg), ERROR_ACCESS_DENIED);
    }
}

TEST(RemoteKey, KeyFilesThatAreRefused) {
    ScopedTempDir tmp;
    // Each case breaks one rule and keeps the others: the two readable files have a secret of
    // valid length, and the two of wrong length have mode 0600.
    struct Case {
        const char *name;
        std::string secret;
        mode_t mode;
        const char *reason;
    } cases[] = {
        {"readable by others", "a long enough shared secret", 0644, "open to group or others"},
        {"readable by group", "a long enough shared secret", 0640, "open to group or others"},
        {"too short", "short\n", 0600, "16 to 4096"},
        {"too long", std::string(5000, 'k'), 0600, "16 to 4096"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remote_key k;
        EXPECT_EQ(load_remote_key(key_file(tmp, c.name, c.secret, c.mode).c_str(), k), ERROR_ACCESS_DENIED);
        EXPECT_NE(std::string(platform_error_text()).find(c.reason), std::string::npos) << platform_error_text();
        // The error text may end up in a log, so it must not contain the secret.
        EXPECT_EQ(std::string(platform_error_text()).find(c.secret), std::string::npos);
    }
    remote_key k;
    // A missing file gives the same code as a forbidden one, so callers cannot tell them apart by
    // the code.
    EXPECT_EQ(load_remote_key(tmp.file("missing").c_str(), k), ERROR_ACCESS_DENIED);
    // The link leads to a file that would be accepted by itself, so the link is the reason for the
    // refusal.
    std::string real = key_file(tmp, "real", "a long enough shared secret");
    symlink(real.c_str(), tmp.file("link").c_str());
    EXPECT_EQ(load_remote_key(tmp.file("link").c_str(), k), ERROR_ACCESS_DENIED);
}

TEST(RemoteKey, HostAndPort) {
    // A bare number is a port with an empty host, and a name without a colon gets the default
    // port. An address with several colons is taken whole as the host unless brackets set the port
    // apart. A port must be all digits and lie from 1 to 65535, so 0, 70000 and 6x fail.
    struct Case {
        const char *address;
        bool ok;
        const char *host;
        int port;
    } cases[] = {
        {"mail.example:6000", true, "mail.example", 6000},
        {"mail.example", true, "mail.example", REMOTE_DEFAULT_PORT},
        {":6000", true, "", 6000},
        {"6000", true, "", 6000},
        {"[::1]:6000", true, "::1", 6000},
        {"::1", true, "::1", REMOTE_DEFAULT_PORT},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:70000", false, "", 0},
        {"host:6x", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        std::string host;
        int port = 0;
        ASSERT_EQ(split_host_port(c.address, host, port), c.ok);
        // After a failure the host and port are not looked at, so callers should not use them
        // either.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

}  // namespace
