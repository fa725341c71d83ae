// The storage backend: the open QDBM Depot databases of one wordlist.
//
// One file for a combined wordlist, two for a separate pair. Reads and writes act
// on the file `current` names; open, flush and close on all files. Each write is
// followed by the crowding check (records/buckets > 0.8 optimises the file).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DS_NOTFOUND = -1;

struct db_handle;

db_handle *db_open(const char *dir, int count, const char **names, bool write);
void db_close(db_handle *h, bool nosync);
void db_flush(db_handle *h);

struct dbv_t {
    void *data;     // at least 12 bytes
    uint32_t leng;  // size of the value read or to write
};
int db_get_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, dbv_t *val);
int db_set_dbvalue(db_handle *h, int current, const unsigned char *key, uint32_t keylen, const dbv_t *val);

// "QDBM (version %s, Depot API)" with the linked library's version string.
const char *db_version_str();
