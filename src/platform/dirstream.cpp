// Directory streams on opendir/readdir with OS/2-style warnings.
#include "platform/dirstream.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os2_errors.h"

struct dir_stream {
    DIR *dir = nullptr;
    dir_entry entry{};
    bool ended = false;  // readdir reported the end; it is not asked again
};

namespace {

constexpr const char *OPENDIR_WARNING = "opendir:WARNING: rc =%d, %s\n";
constexpr const char *READDIR_WARNING = "readdir:WARNING: rc =%d, %s\n";

void warn(const char *format, int err) {
    unsigned code = os2_error_from_errno(err);
    printf(format, static_cast<int>(code), os2_error_name(code));
    fflush(stdout);
}

}  // namespace

dir_stream *open_dir(const char *path) {
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        int err = errno;
        warn(OPENDIR_WARNING, err);
        errno = err;  // the caller reports the system's own text too
        return nullptr;
    }
    dir_stream *ds = new dir_stream;
    ds->dir = dir;
    return ds;
}

dir_entry *read_dir(dir_stream *ds) {
    if (ds == nullptr || ds->ended) return nullptr;
    errno = 0;
    struct dirent *de = readdir(ds->dir);
    if (de == nullptr) {
        if (errno != 0) {
            // The stream is left as it was: a later call may still succeed.
            int err = errno;
            warn(READDIR_WARNING, err);
            errno = err;
        } else {
            ds->ended = true;
        }
        return nullptr;
    }
    size_t n = strnlen(de->d_name, sizeof ds->entry.d_name - 1);
    memcpy(ds->entry.d_name, de->d_name, n);
    ds->entry.d_name[n] = '\0';
    return &ds->entry;
}

int close_dir(dir_stream *ds) {
    if (ds == nullptr) return 0;
    int rc = closedir(ds->dir) == 0 ? 0 : 1;
    delete ds;
    return rc;
}

path_kind examine_path(const char *name) {
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0) return path_kind::unknown;
    return S_ISDIR(st.st_mode) ? path_kind::directory : path_kind::file;
}

bool is_directory(const char *name) { return examine_path(name) == path_kind::directory; }
