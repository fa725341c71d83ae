// What others can and cannot do to the server and its clients: directories
// above the runtime directory that someone else could change, things planted in
// it, peers of another user, a remote peer without the key replaying or
// reflecting what it saw, a peer that spreads its handshake out, and the key
// never reaching any output.
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "platform/npipe.h"
#include "platform/os2_codes.h"
#include "platform/remote_auth.h"
#include "platform/rundir.h"
#include "platform/semaphore.h"
#include "server_harness.h"
#include "test_support.h"

using namespace vexotest;

namespace {

constexpr uid_t NOBODY = 65534;

// The path with the symlinks above it resolved, as the runtime directory's
// paths are built (the temporary directory itself may lie behind one).
std::string resolved(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---- the runtime directory and what lies above it ----

class RuntimeDirectoryTest : public ::testing::Test {
  protected:
    ScopedTempDir tmp;
};

TEST_F(RuntimeDirectoryTest, DirectoriesAboveItThatOthersCouldChange) {
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;  // 0: left as created
        unsigned expect;
        const char *reason;
    } cases[] = {
        {"writable by others", 0777, 0, ERROR_ACCESS_DENIED, "may be written by others"},
        {"writable by group", 0770, 0, ERROR_ACCESS_DENIED, "may be written by others"},
        {"sticky and open to all, as the temporary directory", 01777, 0, NO_ERROR, nullptr},
        {"readable by all", 0755, 0, NO_ERROR, nullptr},
        {"owned by another user", 0755, NOBODY, ERROR_ACCESS_DENIED, "belongs to another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != 0 && geteuid() != 0) continue;  // needs root to give a directory away
        std::string above = tmp.file(c.name);
        ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
        ASSERT_EQ(chmod(above.c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(chown(above.c_str(), c.owner, c.owner), 0);
        }
        // One level further down as well: the check covers every directory on the way.
        std::string deeper = above + "/mine";
        ASSERT_EQ(mkdir(deeper.c_str(), 0700), 0);
        for (const std::string &parent : {above, deeper}) {
            ScopedEnv env("VORNGATE_RUNDIR", parent + "/run");
            std::string path;
            EXPECT_EQ(rundir_object_path("\\PIPE\\VORNGATE", true, path), c.expect) << platform_error_text();
            if (c.reason) {
                EXPECT_NE(std::string(platform_error_text()).find(c.reason), std::string::npos)
                    << platform_error_text();
                EXPECT_NE(std::string(platform_error_text()).find(above), std::string::npos);
                EXPECT_FALSE(exists(parent + "/run"));  // nothing made there
                HPIPE h = nullptr;
                unsigned action;
                EXPECT_EQ(np_open("\\PIPE\\VORNGATE", &h, &action, CLIENT_OPEN_MODE), ERROR_ACCESS_DENIED);
            } else {
                EXPECT_EQ(path, resolved(parent) + "/run/PIPE/VORNGATE");
            }
        }
    }
}

TEST_F(RuntimeDirectoryTest, SymlinksOnTheWayAreFollowedOnceAndOnlyFromSafeDirectories) {
    ASSERT_EQ(mkdir(tmp.file("real").c_str(), 0700), 0);
    std::string real = resolved(tmp.file("real"));
    std::string open = tmp.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    std::string sticky = tmp.file("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);

    // A link in a directory of our own: resolved, and the paths are built on its target.
    ASSERT_EQ(symlink("real", tmp.file("link").c_str()), 0);
    {
        ScopedEnv env("VORNGATE_RUNDIR", tmp.file("link") + "/run");
        std::string path;
        ASSERT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), NO_ERROR) << platform_error_text();
        EXPECT_EQ(path, real + "/run/SEM32/VORNGATE");
    }
    // A link that anybody could point elsewhere is not followed.
    ASSERT_EQ(symlink(real.c_str(), (open + "/link").c_str()), 0);
    {
        ScopedEnv env("VORNGATE_RUNDIR", open + "/link/run");
        std::string path;
        EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), ERROR_ACCESS_DENIED);
        EXPECT_NE(std::string(platform_error_text()).find(open), std::string::npos) << platform_error_text();
    }
    // In a sticky directory only the link's owner can replace it: ours is fine,
    // another user's is not.
    std::string link = sticky + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    {
        ScopedEnv env("VORNGATE_RUNDIR", link + "/run");
        std::string path;
        EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), NO_ERROR) << platform_error_text();
        EXPECT_EQ(path, real + "/run/SEM32/VORNGATE");
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(link.c_str(), NOBODY, NOBODY), 0);
            EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), ERROR_ACCESS_DENIED);
            EXPECT_NE(std::string(platform_error_text()).find("the symlink " + link), std::string::npos)
                << platform_error_text();
        }
    }
    // A link whose target lies under a directory others can write in.
    ASSERT_EQ(mkdir((open + "/inner").c_str(), 0700), 0);
    ASSERT_EQ(symlink((open + "/inner").c_str(), tmp.file("to-open").c_str()), 0);
    {
        ScopedEnv env("VORNGATE_RUNDIR", tmp.file("to-open") + "/run");
        std::string path;
        EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), ERROR_ACCESS_DENIED);
    }
    // ".." on the way goes back through what was walked.
    {
        ScopedEnv env("VORNGATE_RUNDIR", tmp.file("real") + "/../link/run");
        std::string path;
        EXPECT_EQ(rundir_object_path("\\SEM32\\VORNGATE", true, path), NO_ERROR) << platform_error_text();
        EXPECT_EQ(path, real + "/run/SEM32/VORNGATE");
    }
}

TEST_F(RuntimeDirectoryTest, ServerRefusesARuntimeDirectoryUnderAnOpenOne) {
    std::string open = tmp.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ProgramResult r = run_program("vorngate2", {}, "",
                                  {{"VORNGATE_RUNDIR", open + "/run"}, {"HOME", tmp.path()},
                                   {"VORNGATE_LISTEN", ""}, {"VORNGATE_KEYFILE", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "DosCreateMutexSem error: return code = 5\n");
    EXPECT_NE(r.err.find("may be written by others"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(open + "/run"));
}

TEST_F(RuntimeDirectoryTest, WhatIsPlantedInsideIsRefused) {
    struct Case {
        const char *name;
        std::function<void(const std::string &run, const std::string &target)> plant;
        std::function<unsigned()> use;
    } cases[] = {
        {"symlink for the pipe directory",
         [](const std::string &run, const std::string &target) { symlink(target.c_str(), (run + "/PIPE").c_str()); },
         [] {
             pipe_endpoint ep;
             snprintf(ep.name, sizeof ep.name, "%s", PIPE_BASE_NAME);
             pipe_set_server_end(ep);
             return static_cast<unsigned>(pipe_create(ep));
         }},
        {"symlink for the lock directory",
         [](const std::string &run, const std::string &target) { symlink(target.c_str(), (run + "/SEM32").c_str()); },
         [] {
             HMTX sem = nullptr;
             return sem_create_mutex("\\SEM32\\VORNGATE", &sem);
         }},
        {"symlink for the servers' lock file",
         [](const std::string &run, const std::string &target) {
             mkdir((run + "/PIPE").c_str(), 0700);
             symlink((target + "/file").c_str(), (run + "/PIPE/.servers").c_str());
         },
         [] {
             pipe_endpoint ep;
             snprintf(ep.name, sizeof ep.name, "%s", PIPE_BASE_NAME);
             pipe_set_server_end(ep);
             return static_cast<unsigned>(pipe_create(ep));
         }},
        {"regular file at the socket's path",
         [](const std::string &run, const std::string &) {
             mkdir((run + "/PIPE").c_str(), 0700);
             write_file(run + "/PIPE/VORNGATE3", "not a socket");
         },
         [] {
             HPIPE h = nullptr;
             unsigned action;
             return np_open("\\PIPE\\VORNGATE3", &h, &action, CLIENT_OPEN_MODE);
         }},
        {"subdirectory open to others",
         [](const std::string &run, const std::string &) {
             mkdir((run + "/SEM32").c_str(), 0700);
             chmod((run + "/SEM32").c_str(), 0733);
         },
         [] {
             HMTX sem = nullptr;
             return sem_create_mutex("\\SEM32\\VORNGATE", &sem);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory each time: a process keeps the servers' lock of a directory once it holds it.
        std::string run = tmp.file(std::string("run-") + std::to_string(&c - cases));
        std::string target = tmp.file(std::string("target-") + std::to_string(&c - cases));
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        c.plant(run, target);
        ScopedEnv env("VORNGATE_RUNDIR", run);
        EXPECT_EQ(c.use(), ERROR_ACCESS_DENIED) << platform_error_text();
        EXPECT_NE(std::string(platform_error_text()), "");
        EXPECT_FALSE(exists(target + "/VORNGATE"));
        EXPECT_FALSE(exists(target + "/file"));
    }
}

// ---- peers of another user ----

TEST_F(RuntimeDirectoryTest, ClientRefusesAServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    std::string run = tmp.file("run");
    ScopedEnv env("VORNGATE_RUNDIR", run);
    std::string path;
    ASSERT_EQ(rundir_object_path("\\PIPE\\VORNGATE", true, path), NO_ERROR);
    // The socket is bound here, in our own directory; the process that listens
    // on it (whose credentials the client sees) is another user's.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size());
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(2);
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(3);
        if (listen(fd, 4) != 0) _exit(4);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) (void)!send(c, &NP_ACCEPTED, 1, MSG_NOSIGNAL);  // as a real server would
        }
    }
    close(ready[1]);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    pipe_endpoint client;
    snprintf(client.name, sizeof client.name, "%s", PIPE_BASE_NAME);
    EXPECT_EQ(pipe_open(client), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_NE(std::string(platform_error_text()).find("another user"), std::string::npos) << platform_error_text();
    EXPECT_EQ(client.handle, nullptr);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// ---- the remote handshake against a peer without the key ----

std::string key_path(ScopedTempDir &tmp, const std::string &secret) {
    std::string path = tmp.file("key");
    write_file(path, secret);
    chmod(path.c_str(), 0600);
    return path;
}

// A channel on one end of a stream pair; the test holds the other end.
struct Exposed {
    std::unique_ptr<secure_channel> channel;
    int wire = -1;
    Exposed() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        channel = std::make_unique<secure_channel>(sv[0]);
        wire = sv[1];
    }
    ~Exposed() { close(wire); }
    std::string take(size_t n) const {
        std::string b(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(wire, b.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        b.resize(got);
        return b;
    }
    void give(const std::string &b) const { EXPECT_EQ(write(wire, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
};

const size_t HELLO = 36, ANSWER = 64, PROOF = 32;  // magic and nonce; nonce and proof; proof

// A whole handshake with the test relaying, and what the client sent.
struct RecordedSession {
    Exposed client, server;
    std::string client_hello, server_answer, client_proof;
    explicit RecordedSession(const remote_key &k) {
        auto s = std::async(std::launch::async, [&] { return server.channel->server_handshake(k); });
        auto c = std::async(std::launch::async, [&] { return client.channel->client_handshake(k); });
        client_hello = client.take(HELLO);
        server.give(client_hello);
        server_answer = server.take(ANSWER);
        client.give(server_answer);
        client_proof = client.take(PROOF);
        server.give(client_proof);
        EXPECT_EQ(c.get(), NO_ERROR);
        EXPECT_EQ(s.get(), NO_ERROR);
    }
};

TEST(RemoteHandshake, ReplayedOrReflectedProofsAreRefused) {
    ScopedTempDir tmp;
    remote_key k;
    ASSERT_EQ(load_remote_key(key_path(tmp, "the shared secret of both ends").c_str(), k), NO_ERROR);
    RecordedSession seen(k);

    struct Case {
        const char *name;
        // What the attacker answers the server's challenge with, given what it
        // saw before and the server's answer now.
        std::function<std::string(const std::string &answer)> proof;
    } cases[] = {
        {"the client's recorded proof", [&](const std::string &) { return seen.client_proof; }},
        {"the server's own proof sent back", [](const std::string &answer) { return answer.substr(32); }},
        {"the recorded server proof", [&](const std::string &) { return seen.server_answer.substr(32); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exposed server;
        auto s = std::async(std::launch::async, [&] { return server.channel->server_handshake(k); });
        server.give(seen.client_hello);  // the recorded greeting and nonce
        std::string answer = server.take(ANSWER);
        ASSERT_EQ(answer.size(), ANSWER);
        EXPECT_NE(answer.substr(0, 32), seen.server_answer.substr(0, 32));  // a fresh challenge
        server.give(c.proof(answer));
        EXPECT_EQ(s.get(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(server.channel->send_message("x", 1), ERROR_ACCESS_DENIED);
    }

    // A fake server replaying a recorded answer to a client.
    Exposed client;
    auto c = std::async(std::launch::async, [&] { return client.channel->client_handshake(k); });
    EXPECT_EQ(client.take(HELLO).size(), HELLO);
    client.give(seen.server_answer);
    EXPECT_EQ(c.get(), ERROR_ACCESS_DENIED);
}

TEST(RemoteHandshake, SealedMessagesDoNotCrossDirectionsOrSessions) {
    ScopedTempDir tmp;
    remote_key k;
    ASSERT_EQ(load_remote_key(key_path(tmp, "the shared secret of both ends").c_str(), k), NO_ERROR);
    const size_t frame = 4 + 9 + 16;  // length, sealed greeting, tag
    std::vector<unsigned char> got;

    RecordedSession one(k);
    ASSERT_EQ(one.client.channel->send_message("KNOCKING", 9), NO_ERROR);
    std::string sent = one.client.take(frame);
    ASSERT_EQ(sent.size(), frame);
    one.client.give(sent);  // back to its sender
    EXPECT_EQ(one.client.channel->recv_message(got), ERROR_ACCESS_DENIED);

    RecordedSession two(k);
    two.server.give(sent);  // into another session under the same key
    EXPECT_EQ(two.server.channel->recv_message(got), ERROR_ACCESS_DENIED);
}

TEST(RemoteHandshake, PeerSpreadingItsBytesIsCutOffAtTheDeadline) {
    ScopedTempDir tmp;
    remote_key k;
    ASSERT_EQ(load_remote_key(key_path(tmp, "the shared secret of both ends").c_str(), k), NO_ERROR);
    Exposed server;
    // Without the deadline the socket's own timeout ends the wait, too late.
    timeval tv{3, 0};
    setsockopt(server.channel->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    server.channel->set_deadline(300);
    std::atomic<bool> done{false};
    std::atomic<size_t> dripped{0};
    std::thread drip([&] {
        std::string hello = std::string("VGR1") + std::string(32, 'n');
        for (char ch : hello) {
            if (done) break;
            if (write(server.wire, &ch, 1) != 1) break;
            ++dripped;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    EXPECT_EQ(server.channel->server_handshake(k), ERROR_SEM_TIMEOUT);
    EXPECT_LT(dripped.load(), HELLO) << "the handshake waited for the whole greeting";
    done = true;
    drip.join();

    Exposed silent;
    setsockopt(silent.channel->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    silent.channel->set_deadline(50);
    EXPECT_EQ(silent.channel->server_handshake(k), ERROR_SEM_TIMEOUT);
}

// ---- the key never reaches an output ----

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

TEST(RemoteKeySecrecy, KeyAppearsInNoOutputOfServerOrClient) {
    if (!classifier_ready()) GTEST_SKIP() << "the classifier's options are not built yet";
    ScopedTempDir tmp;
    const std::string secret = "Xq7-pelican-orbit-93-lantern";
    std::string key = key_path(tmp, secret + "\n");
    std::string other = tmp.file("other");
    write_file(other, "Zz4-another-secret-of-length");
    chmod(other.c_str(), 0600);
    std::string open = tmp.file("open");
    write_file(open, secret);
    chmod(open.c_str(), 0644);
    // The key as the program holds it, in the forms a careless trace would print.
    unsigned char hashed[32];
    crypto_generichash(hashed, sizeof hashed, reinterpret_cast<const unsigned char *>(secret.data()), secret.size(),
                       nullptr, 0);
    const std::vector<std::string> forbidden = {secret, hex(hashed, sizeof hashed),
                                                std::string(reinterpret_cast<char *>(hashed), 8)};

    int port = free_loopback_port();
    std::string machine = "127.0.0.1:" + std::to_string(port);
    std::map<std::string, std::string> env = {
        {"VORNGATE_RUNDIR", tmp.file("run")}, {"HOME", tmp.path()},         {"XDG_RUNTIME_DIR", ""},
        {"VORNGATE_LISTEN", machine},         {"VORNGATE_KEYFILE", key},     {"VEXOSIFT_DIR", ""},
        {"VEXODIR", ""},                      {"POSIXLY_CORRECT", ""}};
    write_file(tmp.file("msg.txt"), "From: a@b.example\nSubject: hello\n\nsome words here\n");
    mkdir(tmp.file("wl").c_str(), 0700);

    std::vector<std::string> outputs;
    {
        BackgroundOptions options;
        options.env = env;
        options.cwd = tmp.path();
        BackgroundProgram server("vorngate2", tmp.path(), options);
        ASSERT_TRUE(wait_for_pipe(tmp.file("run"), 0));
        std::map<std::string, std::string> client_env = env;
        client_env["VORNGATE_RUNDIR"] = tmp.file("client-run");
        client_env["VORNGATE_LISTEN"] = "";
        std::vector<std::string> remote = {"-remote", machine};
        auto post = [&](std::vector<std::string> args, const std::string &key_file) -> ProgramResult {
            args.insert(args.begin(), remote.begin(), remote.end());
            client_env["VORNGATE_KEYFILE"] = key_file;
            ProgramResult r;
            for (int i = 0; i < 200; ++i) {  // until the listener is up
                r = run_program("Vornpost", args, "", client_env);
                if (r.status != 254) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            outputs.push_back(r.out);
            outputs.push_back(r.err);
            return r;
        };
        // Every trace letter, high verbosity, a query listing and a failing run.
        EXPECT_EQ(post({"-d", tmp.file("wl"), "-x", "bcdfghlmrstw", "-vvvv", "-s", "-B", "msg.txt"}, key).status, 1);
        post({"-d", tmp.file("wl"), "-x", "bcdfghlmrstw", "-vvvv", "-B", "msg.txt"}, key);
        EXPECT_EQ(post({"-Q"}, key).status, 1);
        EXPECT_EQ(post({"-Z"}, key).status, 4);
        ProgramResult wrong = post({"-V"}, other);
        EXPECT_EQ(wrong.status, 255);
        EXPECT_NE(wrong.err.find("shared key"), std::string::npos) << wrong.err;
        ProgramResult unprotected = post({"-V"}, open);  // the right secret in a file others may read
        EXPECT_EQ(unprotected.status, 255);
        EXPECT_NE(unprotected.err.find("0600"), std::string::npos) << unprotected.err;
        EXPECT_TRUE(server.wait_for_output("Unknown option -Z.", 10000, true));
        outputs.push_back(server.out());
        outputs.push_back(server.err());
    }
    // A server refusing an unprotected key file.
    env["VORNGATE_KEYFILE"] = open;
    {
        BackgroundOptions options;
        options.env = env;
        BackgroundProgram server("vorngate2", tmp.path(), options);
        EXPECT_TRUE(server.wait_for_output("remote clients are not served", 10000, true));
        outputs.push_back(server.out());
        outputs.push_back(server.err());
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        for (const std::string &f : forbidden) EXPECT_EQ(outputs[i].find(f), std::string::npos) << "output " << i;
}

}  // namespace
