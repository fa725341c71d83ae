// The process type and thread ids.
//
// A process is "detached" (type PROCESS_TYPE_DETACHED) when it has no
// controlling terminal; otherwise it reports PROCESS_TYPE_WINDOWED.
#pragma once

enum : unsigned {
    PROCESS_TYPE_WINDOWED = 2,
    PROCESS_TYPE_DETACHED = 4,
};

// Stores the process type; returns NO_ERROR (the query cannot fail here, but
// callers keep the error path of the system call it stands for).
unsigned get_process_type(unsigned *type);

// The kernel's id of the calling thread.
unsigned current_thread_id();
