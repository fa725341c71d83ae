// The storage backend (minimal version: no files).
#include "datastore_qdbm.h"

db_handle *db_open(const char *, int, const char **, bool) { return nullptr; }
void db_close(db_handle *, bool) {}
void db_flush(db_handle *) {}
int db_get_dbvalue(db_handle *, int, const unsigned char *, uint32_t, dbv_t *) { return DS_NOTFOUND; }
int db_set_dbvalue(db_handle *, int, const unsigned char *, uint32_t, const dbv_t *) { return 0; }
const char *db_version_str() { return "QDBM (version unknown, Depot API)"; }
