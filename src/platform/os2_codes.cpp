// errno mapping and the per-thread refusal text of the platform layer.
#include "platform/os2_codes.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {
// Failures on the platform layer reach callers in two forms: a numeric code mapped from errno, and
// an optional sentence in a buffer that each thread has to itself.
thread_local char error_text[512];
}

unsigned os2_code_from_errno(int err) {
    switch (err) {
        case 0: return NO_ERROR;
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ELOOP: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM:
        case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN: return ERROR_BROKEN_PIPE;
        // A socket read or write that runs into SO_RCVTIMEO or SO_SNDTIMEO fails with EAGAIN, so
        // this is how a pipe timeout becomes ERROR_SEM_TIMEOUT.
        case EAGAIN:
        case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
        case ECONNREFUSED: return ERROR_PIPE_BUSY;
        case EADDRINUSE: return ERROR_PIPE_BUSY;
        case EHOSTUNREACH:
        case ENETUNREACH: return ERROR_BAD_NETPATH;
        default: return ERROR_INVALID_PARAMETER;
    }
}

const char *platform_error_text() { return error_text; }

void set_platform_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Text longer than 511 characters is cut, still with its terminator.
    vsnprintf(error_text, sizeof error_text, fmt, ap);
    va_end(ap);
}

void clear_platform_error() { error_text[0] = '\0'; }
