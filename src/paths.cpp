// Wordlist directory candidates, directory checks and path joining.
#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug.h"

namespace {

struct directory_source {
    int level;
    const char *variable;
    const char *subdirectory;
};

// Order matters within a level: the first variable that is set and not empty wins, so VEXODIR
// counts only when VEXOSIFT_DIR gives nothing.
const directory_source directory_sources[] = {
    {LEVEL_ENV, "VEXOSIFT_DIR", nullptr},
    {LEVEL_ENV, "VEXODIR", nullptr},
    {LEVEL_HOME, "HOME", "vexosift"},
};

}  // namespace

std::string directory_for_level(int level) {
    for (const auto &source : directory_sources) {
        if (source.level != level) continue;
        const char *value = getenv(source.variable);
        if (value == nullptr || *value == '\0') continue;
        std::string dir = value;
        if (source.subdirectory != nullptr) {
            // HOME=/home/u gives /home/u/vexosift, and HOME=/ gives /vexosift without a doubled
            // slash. back() needs the check for an empty value above.
            if (dir.back() != '/') dir += '/';
            dir += source.subdirectory;
        }
        return dir;
    }
    return {};
}

int ensure_directory(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    struct stat sb;
    if (stat(path, &sb) == 0) {
        // This case only warns and still returns 0, so a caller cannot take 0 as proof that the
        // path is a directory.
        if (!S_ISDIR(sb.st_mode)) fprintf(stderr, "Error: %s is not a directory.\n", path);
        return 0;
    }
    // Only a missing path leads on to mkdir, which creates just the last component: with a missing
    // parent it fails and the result is -1.
    if (errno != ENOENT) {
        fprintf(stderr, "Error accessing directory '%s': %s\n", path, strerror(errno));
        return -1;
    }
    // The wordlists describe the user's mail: the directory is private to the user.
    if (mkdir(path, 0700) != 0) {
        fprintf(stderr, "Error creating directory '%s': %s\n", path, strerror(errno));
        return -1;
    }
    if (verbose >= 1) fprintf(dbgout, "Created directory %s .\n", path);
    return 0;
}

int build_path(char *dest, size_t size, const char *dir, const char *file) {
    size_t needed;
    if (file[0] == '/') {
        needed = snprintf(dest, size, "%s", file);
    } else {
        size_t dlen = strlen(dir);
        const char *sep = (dlen > 0 && dir[dlen - 1] == '/') ? "" : "/";
        needed = snprintf(dest, size, "%s%s%s", dir, sep, file);
    }
    // snprintf returns the full length without the NUL, even when it cut the text. "/a/b" and
    // "w.db" need 9 characters, so size must be at least 10. A negative error result becomes a
    // huge size_t and also gives -1.
    return needed < size ? 0 : -1;
}

std::string make_progname(const char *base, const char *kind) {
    if (strcmp(kind, "db") == 0) return base;
    return std::string(base) + "-" + kind;
}
