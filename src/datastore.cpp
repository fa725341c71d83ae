// Datastore records: token counts and message counts over one wordlist.
#include "datastore.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug.h"
#include "exit_status.h"
#include "vexoconfig.h"
#include "wordhash.h"
#include "xmem.h"

// Translates between wordcounts_t and the little-endian values kept in the database, for a
// combined file or a separate pair. Both ds_read and ds_write walk the files through current_list:
// reading merges what each file holds into one record, and writing splits the record up again.
// Message counts take the same path under a token object that is shared by all handles. The two
// date settings are consulted on each write, so they must hold their final values before the first
// one.
bool timestamp = true;
uint32_t timestamp_date = 0;

namespace {

wordtext_t *msg_count_token = nullptr;

// Dates of -y below this are a number of days back.
constexpr uint32_t FIRST_ABSOLUTE_DATE = 20020801;
constexpr long SECONDS_PER_DAY = 86400;

uint32_t get_le32(const unsigned char *p) {
    // Each byte is widened before its shift, so the top byte never lands in the sign bit of an
    // int, and the result does not depend on the host's byte order. Bytes 01 02 00 00 give 1 + 2 *
    // 256 = 513.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Tokens are printed by their length, which traces show as at most INT_MAX.
int token_width(const wordtext_t *t) {
    return t->leng >= static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(t->leng);
}
const char *token_bytes(const wordtext_t *t) { return reinterpret_cast<const char *>(t->text); }

bool db_trace() { return trace_at_least('d', 4); }

// A value of `size` bytes from file `file` of a wordlist of `files` files. The
// buffer is zero-filled beyond the value.
void decode_value(const unsigned char *buf, uint32_t size, int files, int file, wordcounts_t *val) {
    // The size alone tells which fields are present: 12 bytes are spam, good and date, 8 bytes
    // leave the date 0, and 4 bytes leave good 0 as well.
    if (files == 1) {
        val->count[IX_SPAM] = get_le32(buf);
        uint32_t date_offset = 4;
        if (size > 4) {
            val->count[IX_GOOD] = get_le32(buf + 4);
            date_offset = 8;
        } else {
            val->count[IX_GOOD] = 0;
        }
        val->date = size > date_offset ? get_le32(buf + date_offset) : 0;
        return;
    }
    // Only this file's count is set, so the count decoded from the other file of the pair stays in
    // val.
    val->count[file] = get_le32(buf);
    if (size <= 4) {
        val->date = 0;  // an undated half makes the whole record undated
        return;
    }
    uint32_t date = get_le32(buf + 4);
    // Dates are year, month, day digits, so the larger number is the later day: 20240103 read
    // after 20240105 leaves 20240105.
    if (date > val->date) val->date = date;
}

// Whether a write goes to file `file` of a separate pair under the run mode.
bool separate_file_selected(int file) {
    // Registering and unregistering both select the file. With no bit set for either file,
    // ds_write stores nothing for a pair and still returns 0.
    if (file == IX_SPAM) return (run_mode & (RM_REG_SPAM | RM_UNREG_SPAM)) != 0;
    return (run_mode & (RM_REG_GOOD | RM_UNREG_GOOD)) != 0;
}

wordtext_t *msgcount_token() {
    if (msg_count_token == nullptr) msg_count_token = wordtext_create(MSG_COUNT_TOKEN, 0);
    return msg_count_token;
}

}  // namespace

ds_handle *ds_open(const char *dir, int count, const char **names, bool write) {
    db_handle *dbh = db_open(dir, count, names, write);
    if (dbh == nullptr) return nullptr;
    auto *dsh = new ds_handle;
    dsh->dbh = dbh;
    // The narrowing cannot lose anything, because db_open returns a handle only for a count of 1
    // or 2.
    dsh->list_count = static_cast<uint16_t>(count);
    dsh->current_list = 0;
    return dsh;
}

void ds_close(ds_handle *dsh, bool nosync) {
    if (dsh == nullptr) return;
    // db_close frees the db_handle itself, so only the wrapper is left to delete.
    db_close(dsh->dbh, nosync);
    delete dsh;
}

void ds_abandon(ds_handle *dsh) {
    if (dsh == nullptr) return;
    db_abandon(dsh->dbh);
    delete dsh;
}

void ds_flush(ds_handle *dsh) {
    if (dsh != nullptr) db_flush(dsh->dbh);
}

int ds_read(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val) {
    *val = wordcounts_t{};
    bool found = false;
    for (dsh->current_list = 0; dsh->current_list < dsh->list_count; ++dsh->current_list) {
        // decode_value fetches four bytes at a time even from a shorter value, so the buffer has
        // to start as zeros for each file.
        unsigned char buf[DB_VALUE_CAPACITY] = {};
        dbv_t value{buf, 0};
        int ret = db_get_dbvalue(dsh->dbh, dsh->current_list, token->text, token->leng, &value);
        if (ret == DS_NOTFOUND) {
            if (db_trace())
                fprintf(dbgout, "ds_read: [%*.*s] not found\n", token_width(token), token_width(token),
                        token_bytes(token));
            // A miss in one file does not end the search: a token found only in the other file
            // returns 0, with the missing count left at zero.
            continue;
        }
        if (ret != 0) {
            fprintf(dbgout, "ret=%d, DS_NOTFOUND=%d\n", ret, DS_NOTFOUND);
            print_error(__FILE__, __LINE__, "ds_read( '%*.*s' ), err: %d, %s", token_width(token), token_width(token),
                        token_bytes(token), ret, db_str_err());
            end_process(EX_ERROR);
        }
        decode_value(buf, value.leng, dsh->list_count, dsh->current_list, val);
        found = true;
        if (db_trace())
            fprintf(dbgout, "ds_read: [%*.*s] -- %lu,%lu\n", token_width(token), token_width(token), token_bytes(token),
                    static_cast<unsigned long>(val->count[IX_SPAM]), static_cast<unsigned long>(val->count[IX_GOOD]));
    }
    return found ? 0 : 1;
}

int ds_write(ds_handle *dsh, const wordtext_t *token, wordcounts_t *val) {
    // This changes the caller's record. With timestamp_date 0, the date already in val, such as
    // one from an earlier ds_read, is written back.
    if (timestamp && timestamp_date != 0) val->date = timestamp_date;
    const bool dated = timestamp && val->date != 0;
    for (dsh->current_list = 0; dsh->current_list < dsh->list_count; ++dsh->current_list) {
        const int file = dsh->current_list;
        if (dsh->list_count > 1 && !separate_file_selected(file)) continue;

        // No zero fill is needed, since only the first size bytes are stored. The largest layout
        // is 4 + 4 + 4 = 12 bytes, exactly DB_VALUE_CAPACITY.
        unsigned char buf[DB_VALUE_CAPACITY];
        uint32_t size = 0;
        if (dsh->list_count == 1) {
            put_le32(buf, val->count[IX_SPAM]);
            put_le32(buf + 4, val->count[IX_GOOD]);
            size = 8;
        } else {
            put_le32(buf, val->count[file]);
            size = 4;
        }
        if (dated) {
            // The date follows the counts directly, at offset 8 in a combined file and 4 in a
            // separate one, which is where decode_value looks for it.
            put_le32(buf + size, val->date);
            size += 4;
        }
        dbv_t value{buf, size};
        // The result needs no check, because a failed store ends the process inside the call.
        db_set_dbvalue(dsh->dbh, file, token->text, token->leng, &value);
        if (db_trace())
            fprintf(dbgout, "ds_write: [%*.*s] -- %lu,%lu,%lu\n", token_width(token), token_width(token),
                    token_bytes(token), static_cast<unsigned long>(val->count[IX_SPAM]),
                    static_cast<unsigned long>(val->count[IX_GOOD]), static_cast<unsigned long>(val->date));
    }
    return 0;
}

int ds_read_msgcount(ds_handle *dsh, wordcounts_t *val) { return ds_read(dsh, msgcount_token(), val); }

// Unlike ordinary tokens, the message counts do not keep their old date: 20240105 with
// timestamp_date 0 becomes 0, and ds_write then omits the date field.
int ds_write_msgcount(ds_handle *dsh, wordcounts_t *val) {
    // With a timestamp_date of 0 this writes the message counts undated.
    if (timestamp && val->date != 0) val->date = timestamp_date;
    return ds_write(dsh, msgcount_token(), val);
}

void ds_free_msgcount_token() {
    wordtext_release(msg_count_token);
    // Clearing the pointer lets msgcount_token build a new object if the counts are used again.
    msg_count_token = nullptr;
}

uint32_t date_days_ago(long days) {
    const long long now = static_cast<long long>(time(nullptr));
    long long back = 0;
    long long when = 0;
    // If the arithmetic overflows, a positive day count falls back to the start of the clock and a
    // negative one, which points forward, to the present.
    if (__builtin_mul_overflow(static_cast<long long>(days), static_cast<long long>(SECONDS_PER_DAY), &back) ||
        __builtin_sub_overflow(now, back, &when))
        when = days > 0 ? 0 : now;
    // Nothing before the start of the clock: the earliest date is its first day.
    if (when < 0) when = 0;
    const auto t = static_cast<time_t>(when);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return 0;
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give 20240000 + 100 + 5 =
    // 20240105.
    return static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

uint32_t parse_date_option(const char *text) {
    long n = strtol(text, nullptr, 10);
    // Clamping comes before the cast to int, so 3000000000 becomes 2147483647 instead of wrapping
    // on a 64-bit long.
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    const auto as_unsigned = static_cast<uint32_t>(static_cast<int>(n));
    // An argument of 7 goes back seven days, while 20240105 is returned unchanged. Text without
    // leading digits parses as 0 and skips this branch.
    if (n != 0 && as_unsigned < FIRST_ABSOLUTE_DATE) return date_days_ago(n);
    return as_unsigned;
}
