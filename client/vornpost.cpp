// Vornpost: hands its arguments to a running vorngate2 server, on this machine
// or on a named remote one, and ends with the server's answer as its status.
//
// Exit statuses: the reply (1 spam / nothing scored / -e, 2 good, 3 unsure,
// 4 anything else the run ended with); 99 when no usable reply came; -1 for
// usage, an unexpected open error, a failed handshake, a command line too long
// to send or -remote without a usable key; -2 when no pipe instance opened.
// The command's own output stays on the server's console.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe.h"
#include "platform/os2_codes.h"
#include "platform/remote_auth.h"
#include "platform/timing.h"

namespace {

const char USAGE[] =
    "Usage: Vornpost [-help|-?] | [-remote MachineName] [arg1 arg2 ....]\n"
    "Options:\n"
    "  -help|-?    : show this help msg\n"
    "  -remote     : remote server mashine name\n"
    "  arg1 arg2   : a set of args to send to local or remote server\n";
const char OPEN_ERROR[] = "Error open pipe %s rc=%i";
const char INVALID_PARAMETER[] = "(Hедопустимый паpаметp";
const char CANT_OPEN[] = "Can't open pipe(s) %s, Exitting";
const char HANDSHAKE_ERROR[] = "Error handshake\n";
const char HANDSHAKE_EXIT[] = "Error handshake  pipe, Exitting";

// Sent in place of a program name that holds a space: the server splits the
// data at spaces, and its pieces would land among the options.
const char DEFAULT_PROGNAME[] = "Vornpost";

constexpr int PASSES = 72;
constexpr int EXIT_USAGE = -1;
constexpr int EXIT_NO_PIPE = -2;
constexpr int EXIT_NO_REPLY = 99;

int usage() {
    fputs(USAGE, stderr);
    return EXIT_USAGE;
}

bool is_help(const char *arg) {
    return strcasecmp(arg, "-help") == 0 || strcasecmp(arg, "/help") == 0 || strcmp(arg, "-?") == 0 ||
           strcmp(arg, "/?") == 0;
}

void explain() {
    if (*platform_error_text()) fprintf(stderr, "Vornpost: %s\n", platform_error_text());
}

// Walks the instance names until one opens: 0 connected, or the exit status.
int connect_to_server(pipe_endpoint &ep, const char *machine) {
    std::string last_name;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (int k = 0; k < PIPE_INSTANCES; ++k) {
            last_name = pipe_instance_name(k, machine);
            snprintf(ep.name, sizeof ep.name, "%s", last_name.c_str());
            int rc = pipe_open(ep);
            if (rc == 0) return 0;
            if (rc == static_cast<int>(ERROR_PIPE_BUSY) || rc == static_cast<int>(ERROR_PATH_NOT_FOUND)) continue;
            printf(OPEN_ERROR, last_name.c_str(), rc);
            if (rc == static_cast<int>(ERROR_INVALID_PARAMETER)) fputs(INVALID_PARAMETER, stdout);
            fflush(stdout);
            explain();
            return EXIT_USAGE;
        }
        dos_sleep(pass <= 2 ? 0 : static_cast<unsigned>(pass / 4 + 1));
    }
    char range[512];
    if (machine)
        snprintf(range, sizeof range, "\\\\%s\\%s[%i-%i]", machine, PIPE_BASE_NAME, 1, PIPE_INSTANCES);
    else
        snprintf(range, sizeof range, "%s[%i-%i]", PIPE_BASE_NAME, 1, PIPE_INSTANCES);
    printf(CANT_OPEN, range);
    return EXIT_NO_PIPE;
}

int run(int argc, char **argv) {
    if (argc < 2 || is_help(argv[1])) return usage();
    const char *machine = nullptr;
    int first = 1;
    if (strcasecmp(argv[1], "-remote") == 0) {
        if (argc < 4) return usage();
        machine = argv[2];
        first = 3;
    }

    std::vector<std::string> args;
    args.push_back(strchr(argv[0], ' ') ? DEFAULT_PROGNAME : argv[0]);
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);
    std::string data = join_arguments(args);
    if (data.size() > PIPE_MAX_DATA) {
        fprintf(stderr, "Vornpost: the command line is %zu bytes long; the server takes at most %u\n", data.size(),
                static_cast<unsigned>(PIPE_MAX_DATA));
        return EXIT_USAGE;
    }
    if (machine) {
        // Refuse before the walk, with the reason, rather than 2304 times.
        const char *key_file = getenv("VORNGATE_KEYFILE");
        if (key_file == nullptr || *key_file == '\0') {
            fputs("Vornpost: -remote needs the shared key: set VORNGATE_KEYFILE to the key file (mode 0600)\n",
                  stderr);
            return EXIT_USAGE;
        }
        remote_key key;
        if (load_remote_key(key_file, key) != NO_ERROR) {
            explain();
            return EXIT_USAGE;
        }
    }

    pipe_endpoint ep;
    if (int status = connect_to_server(ep, machine)) return status;

    if (pipe_handshake(ep) == HANDSHAKE_WRONG_WORD) {
        fputs(HANDSHAKE_ERROR, stdout);
        fputs(HANDSHAKE_EXIT, stdout);
        return EXIT_USAGE;
    }
    unsigned char header[8];
    put_pair(header, static_cast<uint32_t>(args.size()), static_cast<uint32_t>(data.size()));
    if (pipe_send(ep, header, sizeof header) != 0) return EXIT_NO_REPLY;
    if (pipe_send(ep, data.data(), static_cast<uint32_t>(data.size())) != 0) return EXIT_NO_REPLY;

    uint32_t reply = 0, second = 0;
    if (RecvCmdFromClient(ep, reply, second) != 0 || reply == 0) return EXIT_NO_REPLY;
    return static_cast<int>(reply);
}

}  // namespace

int main(int argc, char **argv) {
    int status = run(argc, argv);
    fflush(nullptr);
    return status;
}
