// The one way a command run ends the process.
//
// Where the classifier's behaviour says "the process ends with status N", the
// code throws exit_exception{N} through end_process. Only the programs' main
// functions and the server's per-run boundary catch it: vexosift and the
// server's own first run turn it into the process exit status; the server turns
// it into the reply of the client's run and goes on serving.
#pragma once

#include <exception>

struct exit_exception : std::exception {
    int status;
    explicit exit_exception(int s) : status(s) {}
    const char *what() const noexcept override { return "process exit requested"; }
};

// Ends the process (or, in a server run, that run) with the given status.
[[noreturn]] void end_process(int status);

// Statuses the classifier ends with.
enum : int {
    EX_OK = 0,
    EX_OUTPUT = 2,  // output write failure
    EX_ERROR = 3,   // errors and abnormal ends
};
