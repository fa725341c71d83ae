// Named mutex semaphores that the kernel releases when the process ends.
//
// A semaphore "\SEM32\NAME" is the lock file SEM32/NAME in the runtime
// directory, held with an exclusive flock: the name "exists" while some process
// holds it, and the kernel drops it when that process ends in any way (also by
// SIGKILL). Handles are process-local; one process creates a name once.
//
// Codes: sem_create_mutex answers ERROR_DUPLICATE_NAME when another holder has
// the name, ERROR_ACCESS_DENIED for an unsafe runtime directory or a lock path
// that is not a regular file of ours (a planted symlink included; reason in
// platform_error_text()). The other calls answer ERROR_INVALID_HANDLE for a null
// handle, ERROR_SEM_NOT_FOUND for a name this process did not create, and
// ERROR_NOT_OWNER when releasing a semaphore that is not requested.
#pragma once

struct sem_mutex;
using HMTX = sem_mutex *;

unsigned sem_create_mutex(const char *name, HMTX *handle);
unsigned sem_open_mutex(const char *name, HMTX *handle);
unsigned sem_request_mutex(HMTX handle, unsigned timeout_ms);
unsigned sem_query_mutex(HMTX handle, unsigned *pid, unsigned *tid, unsigned *request_count);
unsigned sem_release_mutex(HMTX handle);
// Drops one open of the handle; the last one unlocks the name and frees the handle.
unsigned sem_close_mutex(HMTX handle);
