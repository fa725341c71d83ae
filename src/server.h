// The resident server: its entry point, the 32-slot table of worker threads,
// the two spin locks, and the per-run boundary around a client's command line.
//
// Process-wide state, all of it living until the process ends (never reset):
// the slot table (thread id, start state, busy flag and pipe endpoint per
// slot), next_free_slot, the counters active_workers and connections,
// client_connected, the detached flag, slot_lock (over the table and the
// counters) and classifier_lock (held around every command run). The two locks
// are never held together; every wait is a poll with sleeps of 1 or 50 ms (the
// start hand-over between two threads first yields the processor for a while).
//
// One listening instance exists at all times: a worker that gets a client
// starts the worker of the next free slot before it reads anything from its
// client. When all 32 slots are taken, the next worker to finish its client
// listens again on its own slot instead of ending. A client's command line
// runs under classifier_lock through run_command_line with the server-run flag;
// whatever would end the process in that run (errors, -h, -V, -Q) ends only the
// run, and its status plus 1 is the reply. A failed handshake or a client that
// goes away ends only its connection. Failures to create or wait on a pipe
// instance end the server with status 1.
#pragma once

#include <atomic>

// Acquiring exchanges 1 into the word and sleeps 1 ms while it was already 1;
// releasing exchanges 0 in.
struct spin_lock {
    std::atomic<int> word{0};
    void acquire();
    void release();
    // Like acquire, giving up after about max_ms milliseconds (false then).
    bool acquire_within(unsigned max_ms);
};

inline constexpr int SERVER_SLOTS = 32;

// Runs the program: its own command line once (when it has arguments; an end
// by exit_exception ends the program with that status), then the server
// forever. Returns only the status the program ends with before serving.
int server_main(int argc, char **argv);

// One client's command line under classifier_lock: the run's status, or the
// status of whatever ended the run (an exit_exception's status; 3 for any
// other exception, with a message on standard error).
int run_client_command(int argc, char **argv);
