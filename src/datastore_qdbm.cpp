// The storage backend on QDBM Depot.
#include "datastore_qdbm.h"

#include <depot.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

struct db_handle {
    std::string directory;
    int count = 0;
    std::string names[MAX_FILES];
    depot_file dbs[MAX_FILES];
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

db_handle *db_open(const char *dir, int count, const char **names, bool write) {
    if (count < 1 || count > MAX_FILES) return nullptr;
    auto h = std::make_unique<db_handle>();
    h->directory = dir;
    h->count = count;
    for (int i = 0; i < count; ++i) {
        std::vector<char> path(strlen(dir) + strlen(names[i]) + 2);
        build_path(path.data(), path.size(), dir, names[i]);
        h->names[i] = path.data();
    }

    const int mode = write ? (DP_OWRITER | DP_OCREAT) : DP_OREADER;
    for (int i = 0; i < count; ++i) {
        errno = 0;
        DEPOT *db = dpopen(h->names[i].c_str(), mode, DB_OPEN_BUCKETS);
        int saved_errno = errno;
        int ecode = dpecode;
        if (db != nullptr && write && !dpsetalign(db, DB_ALIGNMENT)) {
            saved_errno = errno;
            ecode = dpecode;
            dpclose(db);
            db = nullptr;
        }
        if (db == nullptr) {
            print_error(__FILE__, __LINE__, "(qdbm) dpopen(%s, %d) failed: %s", h->names[i].c_str(), mode,
                        dperrmsg(ecode));
            h.reset();            // closes the files of this handle already opened
            errno = saved_errno;  // the caller reports it
            return nullptr;
        }
        h->dbs[i].reset(db);
        if (trace_at_least('d', 2)) {
            trace_names("(qdbm) dpopen( ", h.get());
            fprintf(dbgout, ", %d )\n", write ? 1 : 0);
        }
    }
    return h.release();
}

void db_close(db_handle *h, bool nosync) {
    if (h == nullptr) return;
    std::unique_ptr<db_handle> owned(h);
    if (trace_at_least('d', 2)) {
        trace_names("(qdbm) db_close", h);
        fprintf(dbgout, " %s\n", nosync ? "nosync" : "sync");
    }
    for (int i = 0; i < h->count; ++i) {
        DEPOT *db = h->dbs[i].release();
        if (db == nullptr) continue;
        // Also on readers: the library refuses there, and that is only reported.
        db_optimize_if_crowded(db, h->names[i]);
        if (!dpclose(db))
            print_error(__FILE__, __LINE__, "(qdbm) dpclose for %s failed: %s", h->names[i].c_str(), db_str_err());
    }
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
    int size = 0;
    std::unique_ptr<char, decltype(&free)> value(
        dpget(db, reinterpret_cast<const char *>(key), key_width(keylen), 0, -1, &size), &free);
    if (value == nullptr) return DS_NOTFOUND;
    if (size < 0 || static_cast<uint32_t>(size) > DB_VALUE_CAPACITY) {
        // The key is printed by its length: it need not end in NUL.
        print_error(__FILE__, __LINE__, "(qdbm) db_get_dbvalue( '%.*s' ), size error %d: %d", key_width(keylen),
                    reinterpret_cast<const char *>(key), static_cast<int>(DB_VALUE_CAPACITY), size);
        end_process(EX_ERROR);
    }
    memcpy(val->data, value.get(), static_cast<size_t>(size));
    val->leng = static_cast<uint32_t>(size);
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
