// Named mutex semaphores on flock'ed lock files.
#include "platform/semaphore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os2_codes.h"
#include "platform/process.h"
#include "platform/rundir.h"

// Maps process-local handles to flock'ed files through one registry. Creation locks the file and
// adds an entry; opening finds that entry by name and raises its open count; request and release
// move a separate request count without touching the flock. Every entry point takes registry_lock
// for its whole run and checks a handle against the registry before using it. The entry owns the
// descriptor, so the lock lasts until the last close.
struct sem_mutex {
    std::string name;
    int fd = -1;
    unsigned opens = 0;
    unsigned owner_pid = 0, owner_tid = 0, requests = 0;
};

namespace {

std::mutex registry_lock;
std::vector<sem_mutex *> registry;  // semaphores created by this process

// The caller must hold registry_lock. It is not recursive, so taking it again in here would
// deadlock.
sem_mutex *find_locked(const char *name) {
    for (sem_mutex *s : registry)
        if (s->name == name) return s;
    return nullptr;
}

// Compares pointer values without following h, so a null handle is turned down before any field is
// read.
bool registered_locked(HMTX h) {
    for (sem_mutex *s : registry)
        if (s == h) return true;
    return false;
}

}  // namespace

unsigned sem_create_mutex(const char *name, HMTX *handle) {
    std::lock_guard<std::mutex> guard(registry_lock);
    if (find_locked(name)) return ERROR_DUPLICATE_NAME;
    std::string path;
    if (unsigned rc = rundir_object_path(name, true, path)) return rc;

    // O_NOFOLLOW makes a symlink as the last path component fail here. O_CLOEXEC keeps a program
    // started by exec from inheriting the descriptor, which would hold the flock after this
    // process is done with it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_platform_error("cannot open the lock file %s: %s", path.c_str(), strerror(errno));
        return os2_code_from_errno(errno);
    }
    struct stat st;
    // Checks the opened descriptor, not the path, so what is checked is the very file that gets
    // locked.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        set_platform_error("refusing the lock file %s: not a regular file of this user", path.c_str());
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // close may overwrite errno, so the reason is saved first.
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return ERROR_DUPLICATE_NAME;
        set_platform_error("cannot lock %s: %s", path.c_str(), strerror(err));
        return os2_code_from_errno(err);
    }
    auto *s = new sem_mutex;
    s->name = name;
    s->fd = fd;
    s->opens = 1;
    registry.push_back(s);
    *handle = s;
    return NO_ERROR;
}

unsigned sem_open_mutex(const char *name, HMTX *handle) {
    std::lock_guard<std::mutex> guard(registry_lock);
    sem_mutex *s = find_locked(name);
    if (s == nullptr) return ERROR_SEM_NOT_FOUND;
    ++s->opens;
    *handle = s;
    return NO_ERROR;
}

unsigned sem_request_mutex(HMTX h, unsigned) {
    std::lock_guard<std::mutex> guard(registry_lock);
    if (!registered_locked(h)) return ERROR_INVALID_HANDLE;
    // The flock taken at creation already excludes every other process.
    h->owner_pid = static_cast<unsigned>(getpid());
    h->owner_tid = current_thread_id();
    // Requests nest: two requests need two releases before the owner fields go back to 0.
    ++h->requests;
    return NO_ERROR;
}

unsigned sem_query_mutex(HMTX h, unsigned *pid, unsigned *tid, unsigned *request_count) {
    std::lock_guard<std::mutex> guard(registry_lock);
    if (!registered_locked(h)) return ERROR_INVALID_HANDLE;
    *pid = h->owner_pid;
    *tid = h->owner_tid;
    *request_count = h->requests;
    return NO_ERROR;
}

unsigned sem_release_mutex(HMTX h) {
    std::lock_guard<std::mutex> guard(registry_lock);
    if (!registered_locked(h)) return ERROR_INVALID_HANDLE;
    if (h->requests == 0) return ERROR_NOT_OWNER;
    if (--h->requests == 0) h->owner_pid = h->owner_tid = 0;
    return NO_ERROR;
}

unsigned sem_close_mutex(HMTX h) {
    std::lock_guard<std::mutex> guard(registry_lock);
    if (!registered_locked(h)) return ERROR_INVALID_HANDLE;
    // Creation counts as one open, so a create plus one sem_open_mutex needs two closes.
    if (--h->opens > 0) return NO_ERROR;
    // The file itself stays on disk. The flock marks the name as taken, so a leftover file does
    // not block a later create.
    close(h->fd);  // drops the flock
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (*it == h) {
            registry.erase(it);
            break;
        }
    delete h;
    return NO_ERROR;
}
