// Home directory lookup and "~" expansion of file names.
#include "find_home_tildeexpand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "xmem.h"

// Resolves home directories from HOME or the user database, which tildeexpand puts in place of a
// leading "~" or "~name", keeping the rest of the path.
std::string find_home(bool read_env) {
    if (read_env) {
        const char *home = getenv("HOME");
        if (home != nullptr && *home != '\0') return home;
    }
    struct passwd *pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

std::string find_home_user(const std::string &user) {
    struct passwd *pw = getpwnam(user.c_str());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

char *tildeexpand(const char *name, bool expand) {
    if (!expand || name[0] != '~') return xstrdup(name);

    static const char user_chars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    // The span stops at the first other character, so "~ann/x" gives length 3 and leaves "/x" to
    // append; length 0 means the current user.
    size_t user_len = strspn(name + 1, user_chars);
    std::string home = user_len == 0 ? find_home(true)
                                     : find_home_user(std::string(name + 1, user_len));
    if (home.empty()) return xstrdup(name);
    home += name + 1 + user_len;
    return xstrdup(home.c_str());
}
