// The storage backend: the open QDBM Depot databases of one wordlist.
//
// A db_handle owns one database file for a combined wordlist, or two for a
// separate pair. Reads and writes act on the file `current` names; open, flush
// and close act on all files. Every file is opened with bucket number 1913 (used
// only when the library creates it); writers get record alignment 12. After each
// write, and again at close, a file whose records exceed 0.8 times its buckets is
// optimised. No process-wide state beyond the version text.
//
// A writer works on a copy of each file ("<file>.new") while it holds the file
// itself open for its lock; db_close renames the copies over the files (a pair
// under a commit record that the next open completes if the process died in
// between), db_abandon drops them. A reader that finds a file replaced while it
// waited for the lock opens it again.
//
// Failures: an open that fails reports "(qdbm) dpopen(...) failed" and returns
// none, with errno as the failed open left it and nothing of the handle left
// open. A failed store and a stored value larger than 12 bytes report and end
// the process with status 3. A failed read is absence; failed syncs, closes and
// optimisations are reported and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DS_NOTFOUND = -1;

// Fixed parameters of every wordlist file.
inline constexpr int DB_OPEN_BUCKETS = 1913;
inline constexpr int DB_ALIGNMENT = 12;
inline constexpr double DB_CROWDING = 0.8;
inline constexpr uint32_t DB_VALUE_CAPACITY = 12;

struct db_handle;

// names[0..count-1] are joined to dir unless absolute. A writer creates missing files.
db_handle *db_open(const char *dir, int count, const char **names, bool write);
// Optimises crowded files, closes them and frees the handle (none is ignored);
// nosync only changes the trace line.
void db_close(db_handle *h, bool nosync);
// Closes without saving anything written since the open, and frees the handle.
void db_abandon(db_handle *h);
void db_flush(db_handle *h);

struct dbv_t {
    void *data;     // at least DB_VALUE_CAPACITY bytes
    uint32_t leng;  // size of the value read or to write
};
// 0 with the value in val, or DS_NOTFOUND.
int db_get_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, dbv_t *val);
// Stores (overwriting) and returns 0; a failure ends the process.
int db_set_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, const dbv_t *val);

// The library's text for its last error.
const char *db_str_err();

// Bucket and record counts of file i (both -1 when there is no such file).
struct db_file_stats {
    int buckets;
    int records;
};
db_file_stats db_stats(db_handle *h, int i);

// "QDBM (version %s, Depot API)" with the linked library's version string.
const char *db_version_str();
