// The private runtime directory: where it is, and the safety checks on it.
#include "platform/rundir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os2_codes.h"

namespace {

bool plain_word(const char *s) {
    if (*s == '\0' || *s == '.') return false;
    for (; *s; ++s) {
        char c = *s;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string rundir_base() {
    const char *own = getenv("VORNGATE_RUNDIR");
    if (own && *own) return own;
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + "/vorngate";
    return "/tmp/vorngate-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

unsigned rundir_check_dir(const std::string &dir, bool create) {
    struct stat st;
    for (int attempt = 0;; ++attempt) {
        if (lstat(dir.c_str(), &st) == 0) break;
        if (errno != ENOENT) {
            set_platform_error("cannot examine the runtime directory %s: %s", dir.c_str(), strerror(errno));
            return os2_code_from_errno(errno);
        }
        if (!create) return ERROR_PATH_NOT_FOUND;
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            set_platform_error("cannot create the runtime directory %s: %s", dir.c_str(), strerror(errno));
            return os2_code_from_errno(errno);
        }
        if (attempt > 2) return ERROR_ACCESS_DENIED;
    }
    if (!S_ISDIR(st.st_mode)) {
        set_platform_error("refusing the runtime directory %s: it is not a directory", dir.c_str());
        return ERROR_ACCESS_DENIED;
    }
    if (st.st_uid != geteuid()) {
        set_platform_error("refusing the runtime directory %s: it belongs to another user (uid %lu)", dir.c_str(),
                           static_cast<unsigned long>(st.st_uid));
        return ERROR_ACCESS_DENIED;
    }
    if ((st.st_mode & 077) != 0) {
        set_platform_error("refusing the runtime directory %s: it is open to group or others (mode %04o, must be 0700)",
                           dir.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

unsigned rundir_object_path(const char *object_name, bool create, std::string &path) {
    // "\KIND\NAME": one subdirectory per kind of object.
    if (object_name == nullptr || object_name[0] != '\\') return ERROR_INVALID_PARAMETER;
    const char *kind = object_name + 1;
    const char *sep = strchr(kind, '\\');
    if (sep == nullptr || sep == kind) return ERROR_INVALID_PARAMETER;
    std::string sub(kind, static_cast<size_t>(sep - kind));
    if (!plain_word(sub.c_str()) || !plain_word(sep + 1)) return ERROR_INVALID_PARAMETER;

    std::string base = rundir_base();
    if (unsigned rc = rundir_check_dir(base, create)) return rc;
    std::string dir = base + "/" + sub;
    if (unsigned rc = rundir_check_dir(dir, create)) return rc;
    path = dir + "/" + (sep + 1);
    return NO_ERROR;
}
