// The private runtime directory: where it is, and the safety checks on it.
#include "platform/rundir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Only root and this user may be able to change a directory on the way to the
// runtime directory: otherwise its owner, or anyone who may write in it, could
// swap the runtime directory for another one between our checks and our use.
// A directory writable by group or others is fine when it is sticky (as /tmp):
// there nobody renames or removes what is not theirs.
bool others_may_write(const struct stat &st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

bool own_or_root(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

unsigned refuse_above(const std::string &rundir, const std::string &what, const char *problem,
                      const struct stat &st) {
    set_platform_error("refusing the runtime directory %s: %s above it %s (owner uid %lu, mode %04o)",
                       rundir.c_str(), what.c_str(), problem, static_cast<unsigned long>(st.st_uid),
                       static_cast<unsigned>(st.st_mode & 07777));
    return ERROR_ACCESS_DENIED;
}

std::string join(const std::string &dir, const std::string &name) {
    std::string out;
    if (dir != "/") out = dir;
    out += '/';
    out += name;
    return out;
}

void push_components(std::vector<std::string> &stack, const std::string &path) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        if (next > at) parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

// The runtime directory's path with every directory above it resolved and
// checked, walking it one name at a time: each name is looked up in a
// directory already found safe, and a symlink met on the way must sit in such
// a directory (and, in a sticky one, belong to root or this user) before it is
// followed. The resolved path is the one used from then on, so nobody else can
// turn it elsewhere after the check.
unsigned trusted_base(const std::string &given, std::string &resolved) {
    std::string base = given;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t slash = base.rfind('/');
    std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : base.substr(0, slash);
    std::string leaf = slash == std::string::npos ? base : base.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        set_platform_error("refusing the runtime directory %s: it must name a directory of its own", given.c_str());
        return ERROR_ACCESS_DENIED;
    }
    std::vector<std::string> todo;
    if (parent.empty() || parent[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            set_platform_error("cannot examine the runtime directory %s: %s", given.c_str(), strerror(errno));
            return os2_code_from_errno(errno);
        }
        push_components(todo, parent);
        push_components(todo, cwd);
    } else {
        push_components(todo, parent);
    }

    std::string dir = "/";
    struct stat st{};
    if (lstat("/", &st) != 0 || !own_or_root(st) || others_may_write(st))
        return refuse_above(given, "/", "is open to others", st);
    struct stat dir_st = st;
    int links = 0;
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // dir holds no symlink, so its parent is the one walked through before.
            size_t cut = dir.rfind('/');
            dir.resize(cut == 0 ? 1 : cut);
            lstat(dir.c_str(), &dir_st);
            continue;
        }
        std::string path = join(dir, name);
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                set_platform_error("cannot use the runtime directory %s: %s does not exist", given.c_str(),
                                   path.c_str());
                return ERROR_PATH_NOT_FOUND;
            }
            set_platform_error("cannot examine %s above the runtime directory %s: %s", path.c_str(), given.c_str(),
                               strerror(errno));
            return os2_code_from_errno(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if ((dir_st.st_mode & S_ISVTX) && !own_or_root(st))
                return refuse_above(given, "the symlink " + path, "belongs to another user in a shared directory",
                                    st);
            char target[PATH_MAX];
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n < 0 || ++links > 40) {
                set_platform_error("cannot follow %s above the runtime directory %s", path.c_str(), given.c_str());
                return ERROR_ACCESS_DENIED;
            }
            target[n] = '\0';
            push_components(todo, target);
            if (target[0] == '/') {
                dir.assign(1, '/');
                lstat("/", &dir_st);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return refuse_above(given, path, "is not a directory", st);
        if (!own_or_root(st)) return refuse_above(given, path, "belongs to another user", st);
        if (others_may_write(st)) return refuse_above(given, path, "may be written by others", st);
        dir = path;
        dir_st = st;
    }
    resolved = join(dir, leaf);
    return NO_ERROR;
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

    std::string base;
    if (unsigned rc = trusted_base(rundir_base(), base)) return rc;
    if (unsigned rc = rundir_check_dir(base, create)) return rc;
    std::string dir = base + "/" + sub;
    if (unsigned rc = rundir_check_dir(dir, create)) return rc;
    path = dir + "/" + (sep + 1);
    return NO_ERROR;
}
