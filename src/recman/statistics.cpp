// The record file's statistics: the number of records and, per key, the
// number of distinct values its entries hold (null keys have none), kept
// in the file and changed inside the transaction of every write, so that Stat
// reads them instead of counting the file. An insert, update or delete learns
// whether a value of a key with duplicates is new or gone from the record's
// neighbours on that key (another record holding the same value); a value of
// a unique key is always the record's own. statistics_check counts them all
// again.
//
// The table, one row:
//   statistics (records, u0, u1 ...)  uN the distinct values of key N
// No module state.
#include "recman/statistics.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "recman/engine.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// True in *held when a record other than the one at `except` holds encoded
// value `value` on `key`. 0, or the status of the failing probe.
int16_t held_elsewhere(OpenFile* file, int key, const uint8_t* value, int length, int64_t except,
                       bool* held) {
    sqlite3_stmt* probe = file->store.key_probe[key];
    *held = false;
    if (int16_t status = bind_place(probe, value, length, except)) return status;
    int rc = sqlite3_step(probe);
    int16_t status = rc == SQLITE_ROW || rc == SQLITE_DONE ? kStatusOk
                                                           : store_status(file->store.db, rc);
    sqlite3_reset(probe);
    *held = rc == SQLITE_ROW;
    return status;
}

bool has_duplicates(const OpenFile* file, int key) {
    return (file->spec.key_flags[key] & kKeyFlagDuplicates) != 0;
}

// +1 in *delta when the non-null value `keys` holds on `key` is held by no
// record but the one at `except` (0: none), else 0.
int16_t value_alone(OpenFile* file, const RowKeys& keys, int key, int64_t except, int* delta) {
    *delta = 0;
    if (keys.null_key[key]) return kStatusOk;
    bool held = false;
    if (has_duplicates(file, key)) {
        if (int16_t status =
                held_elsewhere(file, key, keys.encoded[key], keys.length[key], except, &held)) {
            return status;
        }
    }
    *delta = held ? 0 : 1;
    return kStatusOk;
}

// Reads the statistics row through `read` (statistics_prepare's query).
// 0, 2 when there is not exactly one row or a figure is out of range, or the
// status of the failed read.
int16_t read_figures(sqlite3_stmt* read, int keys, uint32_t* records, uint32_t* unique) {
    int rc = sqlite3_step(read);
    int16_t status = kStatusOk;
    if (rc != SQLITE_ROW) {
        status = rc == SQLITE_DONE ? kStatusIoError : store_status(sqlite3_db_handle(read), rc);
    } else {
        // A count outside what Stat can carry is no count this engine wrote.
        auto figure = [read, &status](int column) -> uint32_t {
            int64_t value = sqlite3_column_int64(read, column);
            if (sqlite3_column_type(read, column) != SQLITE_INTEGER || value < 0 ||
                value > UINT32_MAX) {
                status = kStatusIoError;
                return 0;
            }
            return static_cast<uint32_t>(value);
        };
        *records = figure(0);
        for (int key = 0; key < keys; ++key) unique[key] = figure(key + 1);
        // One row only.
        if (status == kStatusOk && sqlite3_step(read) != SQLITE_DONE) status = kStatusIoError;
    }
    sqlite3_reset(read);
    return status;
}

} // namespace

void statistics_table_sql(int keys, char* out, std::size_t size) {
    char sql[kSqlSize] = "CREATE TABLE statistics (records INTEGER NOT NULL";
    char part[48];
    for (int key = 0; key < keys; ++key) {
        std::snprintf(part, sizeof part, ", u%d INTEGER NOT NULL", key);
        append(sql, part);
    }
    append(sql, ")");
    std::snprintf(out, size, "%s", sql);
}

int16_t statistics_create(sqlite3* db, int keys) {
    char sql[kSqlSize];
    statistics_table_sql(keys, sql, sizeof sql);
    append(sql, "; INSERT INTO statistics VALUES (0");
    for (int key = 0; key < keys; ++key) append(sql, ", 0");
    append(sql, ")");
    int rc = run(db, sql);
    return rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
}

int16_t statistics_prepare(sqlite3* db, int keys, sqlite3_stmt** read, sqlite3_stmt** change) {
    char sql[kSqlSize] = "SELECT records";
    char part[48];
    for (int key = 0; key < keys; ++key) {
        std::snprintf(part, sizeof part, ", u%d", key);
        append(sql, part);
    }
    append(sql, " FROM statistics");
    int rc = prepare(db, sql, read);
    if (rc != SQLITE_OK) return store_status(db, rc);

    std::snprintf(sql, sizeof sql, "UPDATE statistics SET records = records + ?1");
    for (int key = 0; key < keys; ++key) {
        std::snprintf(part, sizeof part, ", u%d = u%d + ?%d", key, key, key + 2);
        append(sql, part);
    }
    rc = prepare(db, sql, change);
    return rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
}

int16_t statistics_read(StoreFile* store, int keys, uint32_t* records, uint32_t* unique) {
    return read_figures(store->read_statistics, keys, records, unique);
}

int16_t statistics_of_insert(OpenFile* file, const RowKeys& added, StatisticsChange* change) {
    *change = StatisticsChange{};
    change->records = 1;
    for (int key = 0; key < file->spec.key_count; ++key) {
        if (int16_t status = value_alone(file, added, key, 0, &change->unique[key])) return status;
    }
    return kStatusOk;
}

int16_t statistics_of_delete(OpenFile* file, const RowKeys& removed, StatisticsChange* change) {
    *change = StatisticsChange{};
    change->records = -1;
    int64_t position = file->currency.position;
    for (int key = 0; key < file->spec.key_count; ++key) {
        int gone = 0;
        if (int16_t status = value_alone(file, removed, key, position, &gone)) return status;
        change->unique[key] = -gone;
    }
    return kStatusOk;
}

int16_t statistics_of_update(OpenFile* file, const RowKeys& before, const RowKeys& after,
                             StatisticsChange* change) {
    *change = StatisticsChange{};
    int64_t position = file->currency.position;
    for (int key = 0; key < file->spec.key_count; ++key) {
        bool same = before.null_key[key] == after.null_key[key] &&
                    (before.null_key[key] ||
                     (before.length[key] == after.length[key] &&
                      std::memcmp(before.encoded[key], after.encoded[key], before.length[key]) == 0));
        if (same) continue;
        int gone = 0;
        int added = 0;
        if (int16_t status = value_alone(file, before, key, position, &gone)) return status;
        if (int16_t status = value_alone(file, after, key, position, &added)) return status;
        change->unique[key] = added - gone;
    }
    return kStatusOk;
}

int16_t statistics_apply(OpenFile* file, const StatisticsChange& change) {
    bool none = change.records == 0;
    for (int key = 0; key < file->spec.key_count; ++key) none = none && change.unique[key] == 0;
    if (none) return kStatusOk;
    sqlite3_stmt* statement = file->store.change_statistics;
    sqlite3_bind_int(statement, 1, change.records);
    for (int key = 0; key < file->spec.key_count; ++key) {
        sqlite3_bind_int(statement, key + 2, change.unique[key]);
    }
    int rc = sqlite3_step(statement);
    int16_t status = rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
    sqlite3_reset(statement);
    if (status != kStatusOk) return status;
    return sqlite3_changes(file->store.db) == 1 ? kStatusOk : kStatusIoError;
}

int16_t statistics_check(sqlite3* db, int keys, int format, StatisticsCheck* check) {
    *check = StatisticsCheck{};
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* change = nullptr;
    int16_t prepared = statistics_prepare(db, keys, &read, &change);
    uint32_t records = 0;
    uint32_t unique[kMaxKeys] = {};
    int16_t status =
        prepared == kStatusOk ? read_figures(read, keys, &records, unique) : kStatusIoError;
    sqlite3_finalize(read);
    sqlite3_finalize(change);
    check->stored_readable = status == kStatusOk;
    check->stored_records = records;
    for (int key = 0; key < keys; ++key) check->stored_unique[key] = unique[key];

    status = store_query_number(db, "SELECT count(*) FROM records", &check->counted_records);
    if (status != kStatusOk) return status;
    for (int key = 0; key < keys; ++key) {
        char sql[kSqlSize];
        if (format >= kKeyTablesFormat) {
            std::snprintf(sql, sizeof sql, "SELECT count(*) FROM (SELECT DISTINCT k FROM key%d)",
                          key);
        } else {
            std::snprintf(sql, sizeof sql,
                          "SELECT count(*) FROM (SELECT DISTINCT k%d FROM records "
                          "WHERE k%d IS NOT NULL)",
                          key, key);
        }
        status = store_query_number(db, sql, &check->counted_unique[key]);
        if (status != kStatusOk) return status;
    }
    check->agree = check->stored_readable && check->stored_records == check->counted_records;
    for (int key = 0; key < keys; ++key) {
        check->agree = check->agree && check->stored_unique[key] == check->counted_unique[key];
    }
    return kStatusOk;
}
