// vexosift: the classifier as a one-shot command for mail filters and tests.
//
// Runs exactly one command line, as the server runs its own arguments, and ends
// with that command line's status, or with the status of whatever ended the run
// (errors 3, output failures 2, the -h/-V/-Q listings 0).
#include <cstdio>

#include "command_run.h"
#include "exit_status.h"

int main(int argc, char **argv) {
    int status;
    try {
        status = run_command_line(argc, argv, false);
    } catch (const exit_exception &e) {
        status = e.status;
    }
    fflush(nullptr);
    return status;
}
