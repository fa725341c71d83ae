// The process type and thread ids.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os2_codes.h"

unsigned get_process_type(unsigned *type) {
    // Opening /dev/tty succeeds exactly when the process has a controlling terminal.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        *type = PROCESS_TYPE_WINDOWED;
    } else {
        *type = PROCESS_TYPE_DETACHED;
    }
    return NO_ERROR;
}

unsigned current_thread_id() { return static_cast<unsigned>(syscall(SYS_gettid)); }
