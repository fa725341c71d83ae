// Wordlist directory candidates from the environment, directory checks and
// path joining ("/" is the separator; a name beginning with "/" is absolute).
#pragma once

#include <cstddef>
#include <string>

// Directory source levels of the wordlist directory (highest wins).
enum : int {
    LEVEL_HOME = 1,        // HOME + "vexosift"
    LEVEL_SYSCONFIG = 2,   // "vexosift.cf"
    LEVEL_USERCONFIG = 3,  // user configuration file or -c
    LEVEL_UPDATE_DIR = 4,  // update_dir during registration
    LEVEL_ENV = 5,         // VEXOSIFT_DIR, VEXODIR
    LEVEL_CMDLINE = 6,     // -d
};

// The candidate directory of a level from the environment; empty when none.
std::string directory_for_level(int level);

// 0 when the directory exists (warning if it is not a directory) or was created;
// -1 for no path or when it cannot be created or examined.
int ensure_directory(const char *path);

// Joins directory and file name into dest; an absolute file name is copied alone.
// Returns 0, or -1 when the result does not fit in size bytes.
int build_path(char *dest, size_t size, const char *dir, const char *file);

// "base" when kind is "db", else "base-kind".
std::string make_progname(const char *base, const char *kind);
