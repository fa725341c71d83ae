// Sleeping and tones.
#include "platform/timing.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

// Sleeps through nanosleep and leaves tones as a no-op.
void dos_sleep(unsigned milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // The unslept remainder goes back into ts, so a signal does not restart the full wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void dos_beep(unsigned, unsigned) {}
