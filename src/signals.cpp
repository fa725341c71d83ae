// The single-instance guard, the signal handlers and the process type.
#include "signals.h"

#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os2_codes.h"
#include "platform/process.h"
#include "platform/semaphore.h"

namespace {

// Guards against a second running instance with a named semaphore and reports signals without
// stdio. A fatal signal passes from general_handler through the table number and the formatted
// text to a raw write, and then the process ends; a floating-point signal is counted and execution
// resumes until a limit is passed. acquire_single_instance fills the two semaphore globals that
// release_single_instance later unwinds. Alternate signal stacks belong to one thread each, so
// every thread that wants one creates its own signal_stack_scope.
HMTX single_instance = nullptr;
unsigned single_instance_opens = 0;  // creation and the open by name
// Written inside a signal handler and read outside it, hence the volatile sig_atomic_t type.
volatile sig_atomic_t fp_counter = 0;

// Indexed by the table number; SIGUSR3 (9) does not exist here and Ctrl-Break
// (10) is SIGQUIT.
const char *const DESCRIPTIONS[] = {
    "None",
    "illegal instruction - invalid function image",
    "invalid access to memory",
    "floating point exception ",
    "OS/2 SIGTERM (killprocess) signal",
    "abort() signal",
    "OS/2 SIGINTR signal",
    "user exception in range 0xa0000000 - 0xbfffffff",
    "user exception in range 0xc0000000 - 0xdfffffff",
    "user exception in range 0xe0000000 - 0xffffffff",
    "OS/2 Ctrl-Break sequence",
};
constexpr int TABLE_SIZE = sizeof DESCRIPTIONS / sizeof DESCRIPTIONS[0];
constexpr int FP_TABLE_NUMBER = 3;
constexpr unsigned FP_SIGNAL_LIMIT = 2000000;

const char ALREADY_RUNNING[] = "VORNGATE already running\n";

// Copies s to position at and returns the new end, so calls can be chained. It stops one byte
// short of size, which leaves room for a terminator, but does not write one; text that does not
// fit is cut off.
unsigned append(char *buf, unsigned size, unsigned at, const char *s) {
    while (*s && at + 1 < size) buf[at++] = *s++;
    return at;
}

// A write may take only part of the data or be interrupted by a signal, so the loop continues from
// where it stopped. Any other failure is dropped silently, since the callers have no other place
// to report it.
void write_all_fd(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void general_handler(int signo) {
    char buf[160];
    unsigned n = format_signal_report(buf, sizeof buf, signal_table_number(signo));
    write_all_fd(2, buf, n);
    // _exit skips exit handlers and stdio flushing, which could deadlock or corrupt state if the
    // signal interrupted them halfway.
    _exit(1);
}

void report_install_failure(const char *name) {
    // Also reached from the floating-point handler: write(2) only.
    const char *err = strerror(errno);
    char buf[200];
    unsigned n = 0;
    n = append(buf, sizeof buf, n, "Could not set ");
    n = append(buf, sizeof buf, n, name);
    n = append(buf, sizeof buf, n, ": ");
    n = append(buf, sizeof buf, n, err);
    n = append(buf, sizeof buf, n, "\n");
    write_all_fd(2, buf, n);
}

bool install(int signo, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK is what makes the handler use the stack set up by signal_stack_scope; without it
    // a stack overflow would leave no room to run the handler. SA_RESTART lets interrupted system
    // calls that support it resume after a handler returns.
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    return sigaction(signo, &sa, nullptr) == 0;
}

void fp_handler(int) {
    feclearexcept(FE_ALL_EXCEPT);
    fp_counter = fp_counter + 1;
    static const char msg[] = "FP Signal occurred 3";
    write_all_fd(1, msg, sizeof msg - 1);
    if (!install(SIGFPE, fp_handler)) {
        report_install_failure("SIGFPE");
        _exit(10);
    }
    fp_counter = fp_counter + 1;
    // Returning resumes the interrupted code, which may trap again at once, so this limit ends an
    // endless loop. The counter rises by two per signal: after 1,000,000 signals it equals the
    // limit and passes, and the next one makes it 2,000,002 and exits with 20.
    if (static_cast<unsigned>(fp_counter) > FP_SIGNAL_LIMIT) _exit(20);
}

}  // namespace

// The results index DESCRIPTIONS, so the cases and that table must change together.
int signal_table_number(int signo) {
    switch (signo) {
        case SIGILL: return 1;
        case SIGSEGV: return 2;
        case SIGFPE: return FP_TABLE_NUMBER;
        case SIGTERM: return 4;
        case SIGABRT: return 5;
        case SIGINT: return 6;
        case SIGUSR1: return 7;
        case SIGUSR2: return 8;
        case SIGQUIT: return 10;
        default: return 0;
    }
}

const char *signal_description(int table_number) {
    if (table_number < 0 || table_number >= TABLE_SIZE) return DESCRIPTIONS[0];
    return DESCRIPTIONS[table_number];
}

unsigned format_signal_report(char *buf, unsigned size, int table_number) {
    // "\nSignal occurred %x : %s\n\r", without stdio.
    static const char hex[] = "0123456789abcdef";
    char num[12];
    unsigned len = 0;
    unsigned v = static_cast<unsigned>(table_number);
    // Digits come out lowest first and are reversed below. The do loop runs at least once, so 0
    // still prints as "0"; SIGQUIT's number 10 prints as "a".
    do {
        num[len++] = hex[v % 16];
        v /= 16;
    } while (v && len < sizeof num - 1);
    char digits[12];
    for (unsigned i = 0; i < len; ++i) digits[i] = num[len - 1 - i];
    digits[len] = '\0';
    unsigned n = 0;
    n = append(buf, size, n, "\nSignal occurred ");
    n = append(buf, size, n, digits);
    n = append(buf, size, n, " : ");
    n = append(buf, size, n, signal_description(table_number));
    n = append(buf, size, n, "\n\r");
    // append keeps n at most size - 1, so the terminator stays inside the buffer; with size 0
    // nothing is written at all.
    if (size) buf[n] = '\0';
    return n;
}

unsigned fp_signal_count() { return static_cast<unsigned>(fp_counter); }

namespace {
constexpr size_t SIGNAL_STACK_BYTES = 64 * 1024;
}

signal_stack_scope::signal_stack_scope() {
    stack_ = static_cast<char *>(malloc(SIGNAL_STACK_BYTES));
    // Running without the extra stack is accepted: stack_ stays null and the destructor then has
    // nothing to undo.
    if (stack_ == nullptr) return;
    stack_t ss{};
    ss.ss_sp = stack_;
    ss.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(stack_);
        stack_ = nullptr;
    }
}

signal_stack_scope::~signal_stack_scope() {
    if (stack_ == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    free(stack_);
}

unsigned query_process_type() {
    unsigned type = 0;
    unsigned rc = get_process_type(&type);
    if (rc != NO_ERROR) {
        printf("DosGetInfoBlocks error : rc = %u\n", rc);
        fflush(stdout);
        // A failed query yields 1, which differs from the detached type, so server_main carries on
        // as not detached.
        return 1;
    }
    return type;
}

// Creates the semaphore, opens it by name, requests it and queries its owner; the first step to
// fail prints its code and returns 1.
int acquire_single_instance(bool detached) {
    auto explain = [] {
        if (*platform_error_text()) fprintf(stderr, "vorngate2: %s\n", platform_error_text());
        fflush(stderr);
    };
    HMTX h = nullptr;
    unsigned rc = sem_create_mutex(SINGLE_INSTANCE_NAME, &h);
    if (rc == ERROR_DUPLICATE_NAME) {
        fputs(ALREADY_RUNNING, stdout);
        fflush(stdout);
        return 1;
    }
    if (rc != NO_ERROR) {
        printf("DosCreateMutexSem error: return code = %u\n", rc);
        fflush(stdout);
        explain();
        return 1;
    }
    // Stored before the remaining steps, so that release_single_instance can close the handle even
    // if one of them fails.
    single_instance = h;
    single_instance_opens = 1;
    rc = sem_open_mutex(SINGLE_INSTANCE_NAME, &single_instance);
    if (rc == NO_ERROR) ++single_instance_opens;
    if (rc != NO_ERROR) {
        printf("DosOpenMutexSem error: return code = %u\n", rc);
        fflush(stdout);
        return 1;
    }
    rc = sem_request_mutex(single_instance, 1000);
    if (rc != NO_ERROR) {
        printf("DosRequestMutexSem error: return code = %u\n", rc);
        fflush(stdout);
        return 1;
    }
    unsigned pid = 0, tid = 0, count = 0;
    rc = sem_query_mutex(single_instance, &pid, &tid, &count);
    if (rc != NO_ERROR) {
        printf("DosQueryMutexSem error: return code = %u\n", rc);
        fflush(stdout);
        return 1;
    }
    if (!detached) {
        printf("Semaphore owned by PID %u, TID %u.", pid, tid);
        printf("  Request count is %u.\n", count);
        fflush(stdout);
    }
    return 0;
}

// Closes once per counted open, so normally twice. Clearing the handle makes a repeated call do
// nothing, which matters because it is both an exit handler and called directly by server_exit,
// whose _exit would bypass exit handlers.
void release_single_instance() {
    if (single_instance == nullptr) return;
    sem_release_mutex(single_instance);
    for (; single_instance_opens > 0; --single_instance_opens) sem_close_mutex(single_instance);
    single_instance = nullptr;
}

int install_signal_handlers() {
    struct entry {
        int signo;
        const char *name;
        void (*handler)(int);
    };
    static const entry order[] = {
        {SIGABRT, "SIGABRT", general_handler}, {SIGQUIT, "SIGBREAK", general_handler},
        {SIGINT, "SIGINT", general_handler},   {SIGFPE, "SIGFPE", fp_handler},
        {SIGSEGV, "SIGSEGV", general_handler}, {SIGILL, "SIGILL", general_handler},
    };
    // Stops at the first failure; handlers installed before it stay in place.
    for (const entry &e : order) {
        if (!install(e.signo, e.handler)) {
            report_install_failure(e.name);
            return 8;
        }
    }
    return 0;
}
