// Datastore records (minimal version: every token is absent).
#include "datastore.h"

#include <cstring>

bool timestamp = true;
uint32_t timestamp_date = 0;

ds_handle *ds_open(const char *, int, const char **, bool) { return nullptr; }
void ds_close(ds_handle *, bool) {}
void ds_flush(ds_handle *) {}
int ds_read(ds_handle *, const wordtext_t *, wordcounts_t *val) {
    memset(val, 0, sizeof *val);
    return 1;
}
int ds_write(ds_handle *, const wordtext_t *, wordcounts_t *) { return 0; }
int ds_read_msgcount(ds_handle *dsh, wordcounts_t *val) { return ds_read(dsh, nullptr, val); }
int ds_write_msgcount(ds_handle *, wordcounts_t *) { return 0; }
void ds_free_msgcount_token() {}
uint32_t date_days_ago(long) { return 0; }
uint32_t parse_date_option(const char *) { return 0; }
