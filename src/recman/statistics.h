// The record file's statistics, shared by the files of src/recman only: the
// number of records and, per key, the number of distinct values its entries
// hold, kept in the file so that Stat (and with it every Open of the record
// layer) answers without counting (statistics.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "recman/recman_internal.h"

struct sqlite3;
struct sqlite3_stmt;
struct OpenFile;
struct RowKeys;
struct StoreFile;

// What one write does to the statistics: records and distinct values added
// (negative: taken away).
struct StatisticsChange {
    int records;
    int unique[kMaxKeys];
};

// The stored and the counted figures of one file, for a check.
struct StatisticsCheck {
    bool stored_readable; // one statistics row, every figure in range
    int64_t stored_records;
    int64_t counted_records;
    int64_t stored_unique[kMaxKeys];
    int64_t counted_unique[kMaxKeys];
    bool agree; // every stored figure equals its count
};

// The statement that creates the statistics table of a file of `keys` keys,
// as the file's schema holds it, into out (size bytes, always terminated).
void statistics_table_sql(int keys, char* out, std::size_t size);

// Creates the statistics of a new, empty file of `keys` keys (inside the
// transaction that writes the schema). 0 or the status of the failure.
int16_t statistics_create(sqlite3* db, int keys);

// Prepares the statement that reads the statistics and the one that changes
// them. 0 or the status of the failure.
int16_t statistics_prepare(sqlite3* db, int keys, sqlite3_stmt** read, sqlite3_stmt** change);

// The stored number of records and the distinct values of every key into
// unique[0 .. keys). 0, or 2 when the statistics are missing or out of range
// (a damaged file), or the status of the failing read.
int16_t statistics_read(StoreFile* store, int keys, uint32_t* records, uint32_t* unique);

// Inside the transaction of a write, before the row is written: what
// inserting a record with the keys `added`, deleting the current record
// (whose keys the file holds as `removed`), or updating it from `before` to
// `after` does to the statistics. A value of a key with duplicates is new (or
// gone) when no other record holds it; a value of a unique key always is.
// 0 and *change, or the status of a failing probe.
int16_t statistics_of_insert(OpenFile* file, const RowKeys& added, StatisticsChange* change);
int16_t statistics_of_delete(OpenFile* file, const RowKeys& removed, StatisticsChange* change);
int16_t statistics_of_update(OpenFile* file, const RowKeys& before, const RowKeys& after,
                             StatisticsChange* change);

// Stores `change` (in the same transaction as the row; nothing for a change
// of nothing). 0, 2 when the file has no statistics row (or more than one), or
// the status of the failing write.
int16_t statistics_apply(OpenFile* file, const StatisticsChange& change);

// Counts the records and every key's distinct values of the record file open
// as `db` (`keys` keys, in `format`) and compares them with its stored
// statistics; call it
// inside a read transaction, so that both sides see one state of the file.
// 0 and *check (stored figures that cannot be read make stored_readable
// false), or the status of a count that failed.
int16_t statistics_check(sqlite3* db, int keys, int format, StatisticsCheck* check);
