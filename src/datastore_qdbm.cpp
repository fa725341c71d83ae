// The storage backend on QDBM Depot.
#include "datastore_qdbm.h"

#include <depot.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "exit_status.h"
#include "paths.h"
#include "xmem.h"

namespace {

constexpr int MAX_FILES = 2;

// One open Depot database. Dropping it closes the database silently; db_close
// closes it through close_reported, which runs the crowding check and reports.
class depot_file {
  public:
    depot_file() = default;
    depot_file(const depot_file &) = delete;
    depot_file &operator=(const depot_file &) = delete;
    ~depot_file() {
        if (db_ != nullptr) dpclose(db_);
    }

    DEPOT *get() const { return db_; }
    void reset(DEPOT *db) {
        if (db_ != nullptr) dpclose(db_);
        db_ = db;
    }
    DEPOT *release() {
        DEPOT *db = db_;
        db_ = nullptr;
        return db;
    }

  private:
    DEPOT *db_ = nullptr;
};

int key_width(uint32_t keylen) { return keylen >= static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(keylen); }

}  // namespace

// A writer never changes a wordlist file in place. It holds the file open (and
// so locked by the library) for the whole run, copies it to "<file>.new" and
// opens the copy; every write of the run goes to the copy, and closing renames
// the copy over the file. A process killed at any moment thus leaves the file as
// it was before the run or as the run finished it. The two files of a separate
// pair are renamed under a commit record ("<first file>.commit") written before
// the first rename, so that the next open completes an interrupted pair.
// The values read or written through a handle, per file. A reader holds its
// files locked against writers for its whole life and a writer sees only its own
// writes, so what was read once stays true until the handle is closed: repeated
// tokens of a batch of messages cost one library read each, not one per message.
struct value_cache {
    static constexpr size_t MAX_ENTRIES = 1 << 18;
    struct entry {
        int8_t size;  // -1: absent
        unsigned char bytes[DB_VALUE_CAPACITY];
    };
    std::unordered_map<std::string, entry> values;

    const entry *find(const unsigned char *key, uint32_t keylen) const {
        auto it = values.find(std::string(reinterpret_cast<const char *>(key), keylen));
        return it == values.end() ? nullptr : &it->second;
    }
    void store(const unsigned char *key, uint32_t keylen, const void *bytes, int size) {
        std::string k(reinterpret_cast<const char *>(key), keylen);
        auto it = values.find(k);
        if (it == values.end()) {
            if (values.size() >= MAX_ENTRIES) return;
            it = values.emplace(std::move(k), entry{}).first;
        }
        it->second.size = static_cast<int8_t>(size);
        if (size > 0) memcpy(it->second.bytes, bytes, static_cast<size_t>(size));
    }
};

struct db_handle {
    std::string directory;
    int count = 0;
    bool writer = false;
    std::string names[MAX_FILES];
    std::string work_names[MAX_FILES];  // a writer's copies
    depot_file dbs[MAX_FILES];          // reads and writes: the file, or a writer's copy
    depot_file originals[MAX_FILES];    // a writer: the files themselves, held for their locks
    value_cache cache[MAX_FILES];
};

namespace {

// Records above 0.8 times the buckets make the hash chains long: rebuild the
// file with the library's bucket number for its record count.
void db_optimize_if_crowded(DEPOT *db, const std::string &name) {
    int buckets = dpbnum(db);
    int records = dprnum(db);
    if (buckets <= 0 || records <= 0) return;
    if (static_cast<double>(records) / static_cast<double>(buckets) <= DB_CROWDING) return;
    if (!dpoptimize(db, -1))
        print_error(__FILE__, __LINE__, "(qdbm) dpoptimize for %s failed: %s", name.c_str(), db_str_err());
}

// "%s (%s)" or "%s (%s,%s)": a text followed by the handle's file names.
void trace_names(const char *text, const db_handle *h) {
    if (h->count == 1)
        fprintf(dbgout, "%s (%s)", text, h->names[0].c_str());
    else
        fprintf(dbgout, "%s (%s,%s)", text, h->names[0].c_str(), h->names[1].c_str());
}

DEPOT *file_of(db_handle *h, int current) {
    if (h == nullptr || current < 0 || current >= h->count) return nullptr;
    return h->dbs[current].get();
}

}  // namespace

namespace {

constexpr const char *WORK_SUFFIX = ".new";
constexpr const char *COMMIT_SUFFIX = ".commit";
constexpr int REOPEN_TRIES = 1000;

std::string commit_record(const db_handle *h) { return h->names[0] + COMMIT_SUFFIX; }

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the open database is still the file at its path: a process that waited
// for the lock may hold a file that a finished writer has since replaced.
bool is_file_at_path(DEPOT *db, const std::string &path) {
    struct stat open_st, path_st;
    if (fstat(dpfdesc(db), &open_st) != 0 || stat(path.c_str(), &path_st) != 0) return false;
    return open_st.st_ino == path_st.st_ino && open_st.st_dev == path_st.st_dev;
}

void sync_directory(const std::string &dir) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool sync_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Copies the locked file through the library's own descriptor: any other
// descriptor on the file, once closed, would drop the library's lock.
bool copy_locked_file(DEPOT *db, const std::string &to) {
    int in = dpfdesc(db);
    struct stat st;
    if (fstat(in, &st) != 0) return false;
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) return false;
    off_t offset = 0;
    bool ok = true;
    while (ok && offset < st.st_size) {
        off_t out_offset = offset;
        ssize_t n = copy_file_range(in, &offset, out, &out_offset, static_cast<size_t>(st.st_size - offset), 0);
        if (n > 0) continue;
        // No kernel copy here: read and write through a buffer.
        char buf[1 << 16];
        ssize_t r = pread(in, buf, sizeof buf, offset);
        if (r <= 0) {
            ok = r == 0 && offset >= st.st_size;
            break;
        }
        for (ssize_t done = 0; done < r;) {
            ssize_t w = pwrite(out, buf + done, static_cast<size_t>(r - done), offset + done);
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        offset += r;
    }
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

// Completes the renames of an interrupted commit of a separate pair. The record
// holds one "copy<TAB>file" line per file, names without directory.
void complete_commit(const std::string &record) {
    FILE *fp = fopen(record.c_str(), "r");
    if (fp == nullptr) return;
    std::string dir = directory_of(record);
    char line[1024];
    bool complete = false;
    std::vector<std::pair<std::string, std::string>> renames;
    while (fgets(line, sizeof line, fp) != nullptr) {
        if (strcmp(line, "end\n") == 0) {
            complete = true;
            break;
        }
        char *tab = strchr(line, '\t');
        char *nl = strchr(line, '\n');
        if (tab == nullptr || nl == nullptr) break;
        *tab = *nl = '\0';
        if (strchr(line, '/') != nullptr || strchr(tab + 1, '/') != nullptr) break;
        renames.emplace_back(dir + "/" + line, dir + "/" + (tab + 1));
    }
    fclose(fp);
    // A record without its end line was never committed: the files stand as they are.
    if (complete)
        for (const auto &[from, to] : renames)
            if (access(from.c_str(), F_OK) == 0) rename(from.c_str(), to.c_str());
    sync_directory(dir);
    unlink(record.c_str());
}

bool write_commit_record(const db_handle *h) {
    std::string record = commit_record(h);
    int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string text;
    for (int i = 0; i < h->count; ++i) text += base_name(h->work_names[i]) + "\t" + base_name(h->names[i]) + "\n";
    text += "end\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

void report_open_failure(const std::string &name, int mode, int ecode) {
    print_error(__FILE__, __LINE__, "(qdbm) dpopen(%s, %d) failed: %s", name.c_str(), mode, dperrmsg(ecode));
}

void close_all(db_handle *h) {
    for (int i = 0; i < h->count; ++i) {
        h->dbs[i].reset(nullptr);
        h->originals[i].reset(nullptr);
    }
}

// Opens every file of the handle as a reader. 1 on success, 0 to try again
// (a writer replaced a file, or an interrupted commit was completed), -1 when a
// file cannot be opened.
int open_readers(db_handle *h) {
    if (access(commit_record(h).c_str(), F_OK) == 0) {
        // Completing the commit needs the writers' locks.
        std::vector<depot_file> locks(static_cast<size_t>(h->count));
        bool locked = true;
        for (int i = 0; i < h->count && locked; ++i) {
            DEPOT *db = dpopen(h->names[i].c_str(), DP_OWRITER, 0);
            locks[static_cast<size_t>(i)].reset(db);
            locked = db != nullptr;
        }
        if (locked) {
            complete_commit(commit_record(h));
            return 0;
        }
    }
    for (int i = 0; i < h->count; ++i) {
        errno = 0;
        DEPOT *db = dpopen(h->names[i].c_str(), DP_OREADER, DB_OPEN_BUCKETS);
        if (db == nullptr) {
            int saved_errno = errno;
            report_open_failure(h->names[i], DP_OREADER, dpecode);
            close_all(h);
            errno = saved_errno;
            return -1;
        }
        h->dbs[i].reset(db);
        if (!is_file_at_path(db, h->names[i])) {
            close_all(h);
            return 0;
        }
        if (trace_at_least('d', 2)) {
            trace_names("(qdbm) dpopen( ", h);
            fprintf(dbgout, ", %d )\n", 0);
        }
    }
    return 1;
}

// Opens every file of the handle as a writer: the file itself for its lock,
// then a working copy for the run's writes. Results as for open_readers.
int open_writers(db_handle *h) {
    const int mode = DP_OWRITER | DP_OCREAT;
    for (int i = 0; i < h->count; ++i) {
        errno = 0;
        DEPOT *db = dpopen(h->names[i].c_str(), mode, DB_OPEN_BUCKETS);
        if (db == nullptr) {
            int saved_errno = errno;
            report_open_failure(h->names[i], mode, dpecode);
            close_all(h);
            errno = saved_errno;
            return -1;
        }
        h->originals[i].reset(db);
        if (!is_file_at_path(db, h->names[i])) {
            close_all(h);
            return 0;
        }
    }
    if (access(commit_record(h).c_str(), F_OK) == 0) {
        complete_commit(commit_record(h));
        close_all(h);
        return 0;
    }
    for (int i = 0; i < h->count; ++i) {
        h->work_names[i] = h->names[i] + WORK_SUFFIX;
        errno = 0;
        DEPOT *db = nullptr;
        int ecode = DP_EMISC;
        if (copy_locked_file(h->originals[i].get(), h->work_names[i])) {
            db = dpopen(h->work_names[i].c_str(), DP_OWRITER, DB_OPEN_BUCKETS);
            ecode = dpecode;
            if (db != nullptr && !dpsetalign(db, DB_ALIGNMENT)) {
                ecode = dpecode;
                dpclose(db);
                db = nullptr;
            }
        }
        if (db == nullptr) {
            int saved_errno = errno;
            report_open_failure(h->names[i], mode, ecode);
            for (int k = 0; k <= i; ++k) unlink(h->work_names[k].c_str());
            close_all(h);
            errno = saved_errno;
            return -1;
        }
        h->dbs[i].reset(db);
        if (trace_at_least('d', 2)) {
            trace_names("(qdbm) dpopen( ", h);
            fprintf(dbgout, ", %d )\n", 1);
        }
    }
    return 1;
}

// Closes the working copies and, when commit is set and all went well, renames
// them over the files; then releases the files' locks.
void close_files(db_handle *h, bool commit) {
    bool ok = true;
    for (int i = 0; i < h->count; ++i) {
        DEPOT *db = h->dbs[i].release();
        if (db == nullptr) continue;
        // Also on readers: the library refuses there, and that is only reported.
        if (commit || !h->writer) db_optimize_if_crowded(db, h->names[i]);
        if (!dpclose(db)) {
            print_error(__FILE__, __LINE__, "(qdbm) dpclose for %s failed: %s", h->names[i].c_str(), db_str_err());
            ok = false;
        }
    }
    if (h->writer) {
        if (commit && ok) {
            for (int i = 0; i < h->count && ok; ++i) ok = sync_file(h->work_names[i]);
            if (ok && h->count > 1) ok = write_commit_record(h);
            if (ok) sync_directory(h->directory);
            for (int i = 0; i < h->count && ok; ++i) {
                if (rename(h->work_names[i].c_str(), h->names[i].c_str()) != 0) {
                    print_error(__FILE__, __LINE__, "cannot replace %s: %s", h->names[i].c_str(), strerror(errno));
                    ok = false;
                }
            }
            if (ok) {
                sync_directory(h->directory);
                if (h->count > 1) unlink(commit_record(h).c_str());
            } else if (h->count > 1 && access(commit_record(h).c_str(), F_OK) == 0) {
                // The pair was committed by its record: the next open completes it.
                ok = true;
            }
            if (!ok)
                print_error(__FILE__, __LINE__, "changes to %s were not saved", h->names[0].c_str());
        }
        if (!commit || !ok)
            for (int i = 0; i < h->count; ++i) unlink(h->work_names[i].c_str());
    }
    for (int i = 0; i < h->count; ++i) h->originals[i].reset(nullptr);
}

}  // namespace

db_handle *db_open(const char *dir, int count, const char **names, bool write) {
    if (count < 1 || count > MAX_FILES) return nullptr;
    auto h = std::make_unique<db_handle>();
    h->directory = dir;
    h->count = count;
    h->writer = write;
    for (int i = 0; i < count; ++i) {
        std::vector<char> path(strlen(dir) + strlen(names[i]) + 2);
        build_path(path.data(), path.size(), dir, names[i]);
        h->names[i] = path.data();
    }
    for (int attempt = 0; attempt < REOPEN_TRIES; ++attempt) {
        int opened = write ? open_writers(h.get()) : open_readers(h.get());
        if (opened < 0) return nullptr;
        if (opened > 0) return h.release();
    }
    print_error(__FILE__, __LINE__, "(qdbm) dpopen(%s, %d) failed: %s", h->names[0].c_str(),
                write ? DP_OWRITER | DP_OCREAT : DP_OREADER, "the file keeps being replaced");
    return nullptr;
}

void db_close(db_handle *h, bool nosync) {
    if (h == nullptr) return;
    std::unique_ptr<db_handle> owned(h);
    if (trace_at_least('d', 2)) {
        trace_names("(qdbm) db_close", h);
        fprintf(dbgout, " %s\n", nosync ? "nosync" : "sync");
    }
    close_files(h, true);
}

void db_abandon(db_handle *h) {
    if (h == nullptr) return;
    std::unique_ptr<db_handle> owned(h);
    close_files(h, false);
}

void db_flush(db_handle *h) {
    if (h == nullptr) return;
    for (int i = 0; i < h->count; ++i) {
        DEPOT *db = h->dbs[i].get();
        if (db != nullptr && !dpsync(db)) print_error(__FILE__, __LINE__, "(qdbm) dpsync failed: %s", db_str_err());
    }
}

int db_get_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, dbv_t *val) {
    DEPOT *db = file_of(h, current);
    if (db == nullptr) return DS_NOTFOUND;
    value_cache &cache = h->cache[current];
    if (const value_cache::entry *known = cache.find(key, keylen)) {
        if (known->size < 0) return DS_NOTFOUND;
        memcpy(val->data, known->bytes, static_cast<size_t>(known->size));
        val->leng = static_cast<uint32_t>(known->size);
        return 0;
    }
    int size = 0;
    std::unique_ptr<char, decltype(&free)> value(
        dpget(db, reinterpret_cast<const char *>(key), key_width(keylen), 0, -1, &size), &free);
    if (value == nullptr) {
        cache.store(key, keylen, nullptr, -1);
        return DS_NOTFOUND;
    }
    if (size < 0 || static_cast<uint32_t>(size) > DB_VALUE_CAPACITY) {
        // The key is printed by its length: it need not end in NUL.
        print_error(__FILE__, __LINE__, "(qdbm) db_get_dbvalue( '%.*s' ), size error %d: %d", key_width(keylen),
                    reinterpret_cast<const char *>(key), static_cast<int>(DB_VALUE_CAPACITY), size);
        end_process(EX_ERROR);
    }
    memcpy(val->data, value.get(), static_cast<size_t>(size));
    val->leng = static_cast<uint32_t>(size);
    cache.store(key, keylen, value.get(), size);
    return 0;
}

int db_set_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, const dbv_t *val) {
    DEPOT *db = file_of(h, current);
    int width = key_width(keylen);
    if (db == nullptr || !dpput(db, reinterpret_cast<const char *>(key), width, static_cast<const char *>(val->data),
                                static_cast<int>(val->leng), DP_DOVER)) {
        print_error(__FILE__, __LINE__, "(qdbm) db_set_dbvalue( '%*.*s' ), err: %d", width, width,
                    reinterpret_cast<const char *>(key), db == nullptr ? DP_EMISC : dpecode);
        end_process(EX_ERROR);
    }
    if (val->leng <= DB_VALUE_CAPACITY) h->cache[current].store(key, keylen, val->data, static_cast<int>(val->leng));
    db_optimize_if_crowded(db, h->names[current]);
    return 0;
}

const char *db_str_err() { return dperrmsg(dpecode); }

db_file_stats db_stats(db_handle *h, int i) {
    DEPOT *db = file_of(h, i);
    if (db == nullptr) return {-1, -1};
    return {dpbnum(db), dprnum(db)};
}

const char *db_version_str() {
    static char version[80];
    if (version[0] == '\0') snprintf(version, sizeof version, "QDBM (version %s, Depot API)", dpversion);
    return version;
}
