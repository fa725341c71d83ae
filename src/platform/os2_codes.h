// The OS/2 return codes that the service layer branches on.
//
// The platform layer answers its callers with these codes so that the server and
// the client read as the system's pipe, semaphore and process calls describe
// them. Names follow the published system error list.
#pragma once

enum : unsigned {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_NETPATH = 53,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_SEM_NOT_FOUND = 187,
    ERROR_BAD_PIPE = 230,
    ERROR_PIPE_BUSY = 231,
    ERROR_PIPE_NOT_CONNECTED = 233,
    ERROR_MORE_DATA = 234,
    ERROR_DUPLICATE_NAME = 285,
    ERROR_NOT_OWNER = 288,
};

// Maps an errno value of a socket, file or lock call to the code of the same
// meaning (an unknown errno reads as ERROR_ACCESS_DENIED for permission errors,
// else ERROR_INVALID_PARAMETER).
unsigned os2_code_from_errno(int err);

// A thread's explanation of the last refusal by the platform layer (unsafe
// runtime directory, bad key file, failed authentication, ...): empty when the
// last call gave none. The text never contains secret material.
const char *platform_error_text();
void set_platform_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void clear_platform_error();
