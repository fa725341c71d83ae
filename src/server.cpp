// The resident server: main loop, worker threads and their slots.
#include "server.h"

#include <fenv.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "command_run.h"
#include "exit_status.h"
#include "pipe.h"
#include "platform/os2_codes.h"
#include "platform/process.h"
#include "platform/remote_pipe.h"
#include "platform/timing.h"
#include "signals.h"

namespace {

// The worker threads run whole command lines of the classifier (scanner,
// decoders, database): they get a full-size stack rather than a minimal one.
constexpr size_t WORKER_STACK_BYTES = 8u << 20;

const char START_THREAD[] = "0 Start Thread  idd=%i";
const char LAST_CLIENT[] = "Last Client Exitting with error...\n";
const char UNEXPECTED_START_STATE[] = "!!!Error  threadSemaphore[%i]=%i, != 0\n";
const char NEXT_SLOT_NOT_FREE[] = "Error  threadSemaphore[%i]=%i, != 0, threadNum=%i\n";
const char PIPE_CREATE_ERROR[] = "Error pipe creating  %s rc=%i";
const char CLOSE_CLIENTS[] = "Закройте все клиентские программы и перезапустите сервер\n";
const char CONNECT_ERROR[] = "Error connection pipe rc=%i, exit(1) from thread %i";

enum slot_state : int { SLOT_FREE = 0, SLOT_STARTING = 1, SLOT_RUNNING = 2, SLOT_REGISTERED = 3 };

struct slot_t {
    std::atomic<long> thread_id{-1};
    std::atomic<int> state{SLOT_FREE};
    std::atomic<int> busy{0};
    pipe_endpoint endpoint;
};

// Allocated once and never destroyed, so that a worker ending the process
// cannot pull the table away from another worker still using it.
slot_t *slots = nullptr;
int next_free_slot = 0;
std::atomic<int> active_workers{0};
std::atomic<int> connections{0};
std::atomic<bool> client_connected{false};
bool listener_missing = false;  // all slots were taken when a client came
bool detached = false;
spin_lock slot_lock;
spin_lock classifier_lock;
std::atomic<long> thread_ids{1};

// Under slot_lock.
int first_free_other_than(int i) {
    for (int j = 0; j < SERVER_SLOTS; ++j)
        if (j != i && slots[j].state == SLOT_FREE) return j;
    return -1;
}

// Ends the process from any thread. A command run in progress is allowed to
// finish first (for a while), so that its files are not cut off mid-write.
[[noreturn]] void server_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    classifier_lock.acquire_within(5000);
    fflush(stdout);
    fflush(stderr);
    release_single_instance();
    _exit(status);
}

void *worker_main(void *arg);

// The start hand-over's waits: the other thread answers within microseconds,
// so give up the processor for a while (up to a thousand times) before falling
// back to 1 ms sleeps. Sleeping at once left no instance listening for two
// milliseconds after every connection: under load that gap, not the runs,
// limited how fast clients were taken, and clients walking the names gave up.
template <typename Pred> void wait_while(Pred busy) {
    for (int i = 0; i < 1000 && busy(); ++i) dos_sleep(0);
    while (busy()) dos_sleep(1);
}

// Starts the worker thread of a slot whose state the caller set to 1 and waits
// until the worker has taken it up (state 2). The thread's id, or -1.
long start_worker(int slot) {
    long id = ++thread_ids;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, worker_main, reinterpret_cast<void *>(static_cast<intptr_t>(slot)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("Error starting the thread of slot %i: %s\n", slot, strerror(rc));
        server_exit(1);
    }
    wait_while([slot] { return slots[slot].state == SLOT_STARTING; });
    return id;
}

void alarm_tones() {
    for (unsigned k = 0; k < 10; ++k) {
        dos_beep(1000, 5 + 10 * k);
        dos_beep(2000 + 10 * k, 5 + 10 * k);
    }
}

[[noreturn]] void pipe_create_failed(int s, int code) {
    pipe_endpoint &ep = slots[s].endpoint;
    printf(PIPE_CREATE_ERROR, ep.name, code);
    if (code == static_cast<int>(ERROR_INVALID_PARAMETER)) printf("(INVALID PARAMETER)");
    if (code == static_cast<int>(ERROR_PIPE_BUSY)) {
        printf("(PIPE_BUSY)");
        fputs(CLOSE_CLIENTS, stdout);
    }
    fflush(stdout);
    if (*platform_error_text()) fprintf(stderr, "vorngate2: %s\n", platform_error_text());
    alarm_tones();
    for (int j = 0; j < SERVER_SLOTS; ++j) {
        const pipe_endpoint &e = slots[j].endpoint;
        unsigned handle = e.handle ? static_cast<unsigned>(np_fd(e.handle)) : 0;
        printf(j % 2 == 0 ? "%i %x %s\t" : "%i %x %s\n", j, handle, e.name);
    }
    printf("Exit from thread %i", s);
    server_exit(1);
}

// Starts the worker that keeps an instance listening while slot s serves its
// client (or, when every slot is taken, leaves that to the next worker to end).
void start_next_worker(int s) {
    slot_lock.acquire();
    int n = next_free_slot;
    if (n >= 0 && slots[n].state != SLOT_FREE) {
        dos_beep(1000, 1000);
        printf(NEXT_SLOT_NOT_FREE, n, slots[n].state.load(), s);
        fflush(stdout);
        n = first_free_other_than(-1);
    } else if (n < 0) {
        n = first_free_other_than(-1);
    }
    ++connections;
    client_connected = true;
    if (n < 0) {
        listener_missing = true;
        slot_lock.release();
        return;
    }
    next_free_slot = first_free_other_than(n);
    slots[n].state = SLOT_STARTING;
    slot_lock.release();

    long id = start_worker(n);

    slot_lock.acquire();
    ++active_workers;
    slots[n].thread_id = id;
    slots[n].state = SLOT_REGISTERED;
    slot_lock.release();
}

void *worker_main(void *arg) {
    const int s = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    slot_t &slot = slots[s];
    signal_stack_scope signal_stack;
    fedisableexcept(FE_UNDERFLOW);

    int state = slot.state;
    if (state != SLOT_STARTING) {
        dos_beep(1000, 100);
        printf(UNEXPECTED_START_STATE, s, state);
        fflush(stdout);
    }
    ++slot.state;
    wait_while([&slot] { return slot.state != SLOT_REGISTERED; });

    pipe_endpoint &ep = slot.endpoint;
    for (;;) {
        snprintf(ep.name, sizeof ep.name, "%s", pipe_instance_name(s).c_str());
        pipe_set_server_end(ep);
        pipe_close(ep);

        int rc = pipe_create(ep);
        if (rc != 0) pipe_create_failed(s, rc);
        rc = pipe_connect(ep);
        if (rc != 0) {
            printf(CONNECT_ERROR, rc, s);
            fflush(stdout);
            server_exit(1);
        }
        // Before anything is read from this client, so that a slow or silent
        // client never leaves the server without a listening instance.
        start_next_worker(s);
        serve_connection(ep, s, detached, &slot.busy, run_client_command);

        slot.busy = 0;
        pipe_close(ep);
        slot_lock.acquire();
        --connections;
        if (listener_missing) {
            listener_missing = false;
            slot_lock.release();
            continue;  // this slot becomes the listening one
        }
        --active_workers;
        slot.thread_id = -1;
        slot.state = SLOT_FREE;
        next_free_slot = s;
        for (int j = 0; j < s; ++j)
            if (slots[j].state == SLOT_FREE) {
                next_free_slot = j;
                break;
            }
        slot_lock.release();
        dos_sleep(1);
        return nullptr;
    }
}

void start_remote_listener() {
    const char *listen = getenv("VORNGATE_LISTEN");
    if (listen == nullptr || *listen == '\0') return;
    const char *key_file = getenv("VORNGATE_KEYFILE");
    if (key_file == nullptr || *key_file == '\0') {
        fputs("vorngate2: VORNGATE_LISTEN is set but VORNGATE_KEYFILE is not: remote clients are not served\n",
              stderr);
        fflush(stderr);
        return;
    }
    if (remote_listener_start(listen, key_file) != NO_ERROR) {
        fprintf(stderr, "vorngate2: remote clients are not served: %s\n", platform_error_text());
        fflush(stderr);
    }
}

[[noreturn]] void main_loop() {
    for (;;) {
        client_connected = false;
        slot_lock.acquire();
        int i = next_free_slot;
        if (i < 0 || slots[i].state != SLOT_FREE) i = first_free_other_than(-1);
        slots[i].state = SLOT_STARTING;
        next_free_slot = first_free_other_than(i);
        slot_lock.release();
        printf(START_THREAD, i);
        fflush(stdout);

        long id = start_worker(i);

        slot_lock.acquire();
        ++active_workers;
        slots[i].thread_id = id;
        slots[i].state = SLOT_REGISTERED;
        slot_lock.release();

        while (!client_connected) dos_sleep(50);
        while (active_workers != 0) dos_sleep(50);
        fputs(LAST_CLIENT, stdout);
        fflush(stdout);
        dos_sleep(50);
    }
}

}  // namespace

void spin_lock::acquire() {
    while (word.exchange(1, std::memory_order_acquire) == 1) dos_sleep(1);
}

void spin_lock::release() { word.exchange(0, std::memory_order_release); }

bool spin_lock::acquire_within(unsigned max_ms) {
    for (unsigned waited = 0; word.exchange(1, std::memory_order_acquire) == 1; ++waited) {
        if (waited >= max_ms) return false;
        dos_sleep(1);
    }
    return true;
}

int run_client_command(int argc, char **argv) {
    classifier_lock.acquire();
    int status;
    try {
        status = run_command_line(argc, argv, true);
    } catch (const exit_exception &e) {
        status = e.status;
    } catch (const std::exception &e) {
        fprintf(stderr, "vorngate2: the command run failed: %s\n", e.what());
        status = EX_ERROR;
    }
    fflush(stdout);
    fflush(stderr);
    classifier_lock.release();
    return status;
}

int server_main(int argc, char **argv) {
    // Command runs are serialised, so worker threads gain nothing from malloc
    // arenas of their own; with them, what the runs leave free is spread over
    // as many arenas as threads ever ran at once (up to eight per processor),
    // and the server's memory swells and wanders with the load.
    mallopt(M_ARENA_MAX, 1);
    if (argc > 1) {
        try {
            run_command_line(argc, argv, false);
        } catch (const exit_exception &e) {
            fflush(nullptr);
            return e.status;
        }
        fflush(nullptr);
    }
    // A client gone or an output pipe closed must show as a failed write, not
    // end the server.
    signal(SIGPIPE, SIG_IGN);

    atexit(release_single_instance);
    static signal_stack_scope main_signal_stack;
    install_signal_handlers();
    if (query_process_type() == PROCESS_TYPE_DETACHED) detached = true;
    if (int rc = acquire_single_instance(detached)) {
        fflush(nullptr);
        return rc;
    }
    start_remote_listener();

    slots = new slot_t[SERVER_SLOTS];
    main_loop();
}
