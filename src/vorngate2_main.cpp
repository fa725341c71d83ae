// vorngate2: the resident classifier server (minimal version: runs its own
// command line once; the server part is not built yet).
#include <cstdio>

#include "command_run.h"
#include "exit_status.h"

int main(int argc, char **argv) {
    try {
        if (argc > 1) run_command_line(argc, argv, false);
    } catch (const exit_exception &e) {
        fflush(nullptr);
        return e.status;
    }
    fflush(nullptr);
    return 0;
}
