// Datastore records: token counts and message counts over one wordlist.
//
// Values are little-endian 32-bit counts, with a date when timestamps are on:
// combined files hold spam, good[, date]; separate files hold count[, date].
// ".MSG_COUNT" holds the message counts. timestamp_date is reset at the start of
// every command run; the .MSG_COUNT token object is released at its end.
#pragma once

#include <cstdint>

#include "datastore_qdbm.h"
#include "records.h"

struct ds_handle {
    db_handle *dbh;
    uint16_t list_count;
    uint16_t current_list;
};

// Settings.
extern bool timestamp;           // configuration key "timestamp"
extern uint32_t timestamp_date;  // stamped on written records (-y)

ds_handle *ds_open(const char *dir, int count, const char **names, bool write);
void ds_close(ds_handle *dsh, bool nosync);
void ds_flush(ds_handle *dsh);
// 0 when found in at least one file, 1 when in none; counts always filled.
int ds_read(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val);
int ds_write(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val);
int ds_read_msgcount(ds_handle *dsh, wordcounts_t *val);
int ds_write_msgcount(ds_handle *dsh, wordcounts_t *val);
void ds_free_msgcount_token();

uint32_t date_days_ago(long days);
uint32_t parse_date_option(const char *text);
