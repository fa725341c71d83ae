// The single-instance guard, the signal handlers and the process type.
//
// Process-wide state: the handle of the single-instance semaphore
// "\SEM32\VORNGATE" (null while not held) and the floating-point signal
// counter. Nothing is reset: both live as long as the process.
//
// Messages go to standard output (the "Could not set" reports to standard
// error); a semaphore failure caused by the runtime directory also explains
// itself on standard error. The fatal-signal report is written with write(2)
// on descriptor 2 and the handler ends the process with _exit(1); the kernel
// then releases the semaphore's lock.
#pragma once

inline constexpr const char SINGLE_INSTANCE_NAME[] = "\\SEM32\\VORNGATE";

// The process type (4 detached); on failure prints the "DosGetInfoBlocks"
// message and returns 1.
unsigned query_process_type();
// 0 when this process now owns the semaphore, 1 otherwise (message printed).
int acquire_single_instance(bool detached);
// Exit handler: releases and closes the semaphore if held.
void release_single_instance();
// 0, or 8 when a handler could not be installed (then no further ones are).
int install_signal_handlers();

// The report table's number of a signal (0 for one the table does not list),
// and the table's description of a number (of 0 for numbers outside it).
int signal_table_number(int signo);
const char *signal_description(int table_number);
// Formats the fatal-signal report into buf (async-signal-safe); returns its length.
unsigned format_signal_report(char *buf, unsigned size, int table_number);

// Gives the calling thread a stack of its own for the signal handlers, so that
// a thread that overflowed its stack still reports the signal. Held for the
// life of the thread (the destructor switches it off before freeing it).
class signal_stack_scope {
  public:
    signal_stack_scope();
    ~signal_stack_scope();
    signal_stack_scope(const signal_stack_scope &) = delete;
    signal_stack_scope &operator=(const signal_stack_scope &) = delete;

  private:
    char *stack_ = nullptr;
};

// Floating-point signals counted so far (two per signal).
unsigned fp_signal_count();
