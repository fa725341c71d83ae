// Datastore records: token counts and message counts over one wordlist.
//
// The key of a record is the token's bytes, exactly its length of them. The
// value is little-endian unsigned 32-bit numbers: a combined file holds spam,
// good[, date]; file i of a separate pair holds count i[, date]. A date is
// written only with `timestamp` on and a non-zero date. Readers take values of
// up to 12 bytes; bytes a shorter value lacks read as 0. ".MSG_COUNT" holds the
// message counts in the same layout.
//
// Process-wide state: `timestamp` (configuration), `timestamp_date` (set to
// today at the start of every command run, -y replaces it) and the .MSG_COUNT
// token object, made on first use and released by ds_free_msgcount_token at the
// end of every run. In separate mode ds_write writes only the files that the
// run mode's registration bits select (spam file for -s/-S, good file for -n/-N).
// A token absent from every file reads as zeros; backend failures end the
// process with status 3 (see datastore_qdbm.h).
#pragma once

#include <cstdint>

#include "datastore_qdbm.h"
#include "records.h"

struct ds_handle {
    db_handle *dbh;
    uint16_t list_count;    // 1 combined, 2 separate
    uint16_t current_list;  // file of the running operation
};

// Settings.
extern bool timestamp;           // configuration key "timestamp"
extern uint32_t timestamp_date;  // stamped on written records (-y)

// The reserved token of the message counts.
inline constexpr const char *MSG_COUNT_TOKEN = ".MSG_COUNT";

ds_handle *ds_open(const char *dir, int count, const char **names, bool write);
void ds_close(ds_handle *dsh, bool nosync);
// Closes without saving what was written since ds_open.
void ds_abandon(ds_handle *dsh);
void ds_flush(ds_handle *dsh);
// 0 when found in at least one file, 1 when in none; counts always filled.
int ds_read(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val);
// May set val->date to timestamp_date. Returns 0.
int ds_write(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val);
int ds_read_msgcount(ds_handle *dsh, wordcounts_t *val);
int ds_write_msgcount(ds_handle *dsh, wordcounts_t *val);
void ds_free_msgcount_token();

// The local date n days ago as year*10000 + month*100 + day; a time before the
// start of the clock (1970) gives the date of that start.
uint32_t date_days_ago(long days);
// The -y value: n below 20020801 (compared unsigned) and not 0 means n days
// ago; anything else is taken as the date itself (0: keep stored dates).
uint32_t parse_date_option(const char *text);
