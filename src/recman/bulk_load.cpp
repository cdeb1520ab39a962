// The bulk load (bulk_load.h): records added one after the other into the
// file of one position block inside the active transaction.
//
// Deferred keys (a file of the key-table format, the transaction's first
// file, no autoincrement key): each record's row is stored at the next
// position with the next number, as Insert would store it. Each of its
// non-null key entries (bytes, sequence, position) goes straight into the
// key's table where few pages of it change: a unique key's while its values
// come in key order (an import sorted by user id), so that table is only
// appended to; a key with duplicates, which as a rule has few values, while
// its value is one of kOpenValues that took their entries straight in (each
// goes after the last of its value) or is past all of them (a value past
// them takes the place of the lowest when they are all taken). A value
// past the highest the table held when the load began is new to it, found
// without a look in the table. The other entries are gathered in a
// temporary table, bulk_keyN, in the connection's temporary database, kept
// on disk with a small cache (it takes part in the transaction: Abort undoes
// it too). A unique key's are appended as they come and sorted at the finish
// by SQLite's sorter (on disk too, its memory bounded by the file's cache); a
// key with duplicates keeps them ordered as they come (each goes after the
// last of its value). The finish puts each key's gathered entries into its
// table in key order, (bytes, sequence): duplicates in insertion order.
// A unique key refuses a value it meets twice or that its table holds (the
// file's, or an entry put in before): while in order, at the add; gathered,
// at the finish, which also counts every key's new values. The statistics
// change once. Rows and entries are written kBatchRows to a statement, which
// skips a row whose key its table holds instead of undoing the rows before
// it (a row it skips is a failure all the same), so that no statement keeps
// a journal of the pages it changes. No statement runs once SQLite has given
// the transaction up (it would be stored at once, on its own).
// Otherwise each record goes in by an Insert of its own.
//
// Module state:
//   load    the load going on: its file (null when none, at load), how it
//           loads, the records added and where they started, each key's
//           state (meaningful while `file` is set)
//   image   the record being added, with room for its seal (meaningful
//           during one add)
//   record_rows, direct_entries, gathered_entries  the rows waiting to be
//           written to the records table, to each key's table and to each
//           key's temporary table (meaningful while a deferred load goes on)
#include "recman/bulk_load.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recman/checksum.h"
#include "recman/engine.h"
#include "recman/record_coding.h"
#include "recman/statistics.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// Page cache of the file while its keys are deferred: the records are
// appended and the entries put in key order, so few pages are worked on at a
// time; SQLite's sorter takes as much memory again.
constexpr int kLoadCacheKiB = 8192;
// Page cache of the temporary tables, which are only appended to and read
// through once.
constexpr int kGatherCacheKiB = 2048;

// Values of a key with duplicates whose entries go straight into its table
// in any order: each takes its entries at a place of its own (after the last
// of its value), so a few of them keep few pages of the table changing.
constexpr int kOpenValues = 16;

struct Load {
    OpenFile* file;  // null when no load is going on
    bool started;    // the first record came (start_load ran)
    bool deferred;   // the key entries are gathered and put in at the finish
    long records;    // records added
    int64_t first;   // the position of the first one
    int64_t next;    // the position of the next one
    bool file_empty; // the file held no records when the load began
    bool gathering[kMaxKeys]; // temp.bulk_keyN was made
    // Per unique key, while its entries come in key order: each goes
    // straight into the key's table (`in_order`), after `last`
    // (`last_length` bytes; -1 before the first). Per key with duplicates,
    // `last` is the highest value whose entries went straight in.
    // `direct` counts the entries that went straight in, `distinct` the
    // values new to the key among them.
    bool in_order[kMaxKeys];
    uint8_t last[kMaxKeys][kMaxKeyLength];
    int last_length[kMaxKeys];
    long direct[kMaxKeys];
    int64_t distinct[kMaxKeys];
    // Per key with duplicates, the values whose entries go straight in
    // (`open_count` of them, `open_length` bytes each); a value past `last`
    // takes the place of the lowest when they are kOpenValues already, any
    // other new one is gathered then. `open_recent`: the one met last.
    uint8_t open_value[kMaxKeys][kOpenValues][kMaxKeyLength];
    int open_length[kMaxKeys][kOpenValues];
    int open_count[kMaxKeys];
    int open_recent[kMaxKeys];
    // Per key, the highest value its table held when the load began
    // (`ceiling_length` bytes; -1 when it held none): a value past it is not
    // held before the load, which needs no look in the table.
    uint8_t ceiling[kMaxKeys][kMaxKeyLength];
    int ceiling_length[kMaxKeys];
};

Load load = {};

uint8_t image[kRecordRoom + kSealSize];

// Adds one record as an Insert call without a key number would.
int16_t add_by_insert(uint8_t* record, uint16_t length) {
    ParameterBlock block{};
    block.operation = kOpInsert;
    block.data_buffer = record;
    block.data_length = length;
    block.key_number = kKeyNumberNone;
    return op_insert(load.file, &block);
}

// Runs one prepared statement to its end and resets it: the SQLite result.
int step_once(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc;
}

// Rows a batch writes with one statement.
constexpr int kBatchRows = 32;

// Rows of one table written kBatchRows at a time by one statement (a
// statement's run costs about as much as a row's insert), the rest one by
// one at the end: a blob, then integers (each may be NULL).
class RowBatch {
public:
    // Prepares the statements for `table` with `columns` (the blob's, then
    // `numbers` integer ones), a blob taking at most `room` bytes. The SQLite
    // result. A row the table holds already (by its primary key) is never
    // written: the load takes new positions and new sequences.
    int prepare(sqlite3* db, const std::string& table, const std::string& columns, int numbers,
                std::size_t room) {
        numbers_ = numbers;
        room_ = room;
        rows_ = 0;
        std::string row = "(?";
        for (int i = 0; i < numbers; ++i) row += ", ?";
        row += ")";
        std::string sql = "INSERT OR IGNORE INTO " + table + " (" + columns + ") VALUES " + row;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &one_, nullptr);
        for (int r = 1; r < kBatchRows; ++r) sql += ", " + row;
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &many_, nullptr);
        if (rc == SQLITE_OK) bytes_.assign(kBatchRows * room_, 0);
        return rc;
    }
    // Lets go of the statements and the memory (the rows waiting are dropped).
    void release() {
        sqlite3_finalize(one_);
        sqlite3_finalize(many_);
        one_ = many_ = nullptr;
        rows_ = 0;
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    // Where the next row's blob goes (room bytes).
    uint8_t* next_blob() { return bytes_.data() + static_cast<std::size_t>(rows_) * room_; }
    // Takes the row whose blob next_blob() holds, `length` bytes, with
    // `values` (NULL where `nulls` says); writes the batch when it is full.
    // The SQLite result (SQLITE_DONE when all is well).
    int add(std::size_t length, const int64_t* values, const bool* nulls) {
        length_[rows_] = length;
        for (int i = 0; i < numbers_; ++i) {
            value_[rows_][i] = values[i];
            null_[rows_][i] = nulls != nullptr && nulls[i];
        }
        return ++rows_ == kBatchRows ? flush() : SQLITE_DONE;
    }
    // Writes the rows waiting. The SQLite result.
    int flush() {
        int rc = SQLITE_DONE;
        if (rows_ == kBatchRows) {
            for (int r = 0; r < rows_; ++r) bind(many_, r * (1 + numbers_) + 1, r);
            rc = step_all(many_, kBatchRows);
        } else {
            for (int r = 0; r < rows_ && rc == SQLITE_DONE; ++r) {
                bind(one_, 1, r);
                rc = step_all(one_, 1);
            }
        }
        rows_ = 0;
        return rc;
    }

private:
    // Runs `statement`, which writes `rows` rows unless one meets a row of
    // the same key in the table: then SQLITE_CONSTRAINT, as a plain INSERT
    // would answer (the statements skip such a row instead of undoing the
    // rows before it, which would take a journal of every page they change).
    static int step_all(sqlite3_stmt* statement, int rows) {
        int rc = step_once(statement);
        if (rc == SQLITE_DONE && sqlite3_changes(sqlite3_db_handle(statement)) != rows) {
            rc = SQLITE_CONSTRAINT_PRIMARYKEY;
        }
        return rc;
    }

    // Binds row `r` as the parameters from `first` on.
    void bind(sqlite3_stmt* statement, int first, int r) {
        // A blob of no bytes is bound as one, not as NULL.
        sqlite3_bind_blob(statement, first, bytes_.data() + static_cast<std::size_t>(r) * room_,
                          static_cast<int>(length_[r]), SQLITE_STATIC);
        for (int i = 0; i < numbers_; ++i) {
            if (null_[r][i]) {
                sqlite3_bind_null(statement, first + 1 + i);
            } else {
                sqlite3_bind_int64(statement, first + 1 + i, value_[r][i]);
            }
        }
    }

    static constexpr int kMaxNumbers = kMaxKeys + 1; // a records row's sequences and position
    sqlite3_stmt* one_ = nullptr;
    sqlite3_stmt* many_ = nullptr;
    int numbers_ = 0;
    std::size_t room_ = 0;
    int rows_ = 0;
    std::vector<uint8_t> bytes_; // kBatchRows blobs of room_ bytes
    std::size_t length_[kBatchRows] = {};
    int64_t value_[kBatchRows][kMaxNumbers] = {};
    bool null_[kBatchRows][kMaxNumbers] = {};
};

// The batches of a deferred load: the records rows; per key its entries
// put straight into its table, and those gathered.
RowBatch record_rows;
RowBatch direct_entries[kMaxKeys];
RowBatch gathered_entries[kMaxKeys];

// Prepares the batches of the file's tables and of the temporary tables.
// The SQLite result.
int prepare_batches(OpenFile* file) {
    const FileSpec& spec = file->spec;
    const int format = file->store.connection->format;
    std::string columns = "data";
    int numbers = 1;
    for (int key = 0; key < spec.key_count; ++key) {
        if (!row_keeps_sequence(spec, key, format)) continue;
        columns += ", s" + std::to_string(key);
        ++numbers;
    }
    columns += ", position";
    std::size_t longest =
        (spec.file_flags & kFileFlagVariableLength) != 0 ? kRecordRoom : spec.record_length;
    int rc = record_rows.prepare(file->store.db, "main.records", columns, numbers,
                                 (spec.coded ? coded_room(longest) : longest) + kSealSize);
    for (int key = 0; key < spec.key_count && rc == SQLITE_OK; ++key) {
        const std::string number = std::to_string(key);
        rc = direct_entries[key].prepare(file->store.db, "main.key" + number, "k, s, position", 2,
                                         kMaxKeyLength);
        if (rc == SQLITE_OK) {
            rc = gathered_entries[key].prepare(file->store.db, "temp.bulk_key" + number,
                                               "k, s, position", 2, kMaxKeyLength);
        }
    }
    return rc;
}

// Writes every batch's waiting rows. The SQLite result.
int flush_batches(int keys) {
    int rc = record_rows.flush();
    for (int key = 0; key < keys && rc == SQLITE_DONE; ++key) {
        rc = direct_entries[key].flush();
        if (rc == SQLITE_DONE) rc = gathered_entries[key].flush();
    }
    return rc;
}

// Puts the record in `image` (`length` bytes) at `position` with number
// `sequence` into its batch as Insert stores it: its bytes (or their
// coding) sealed, the sequences its row keeps. The SQLite result.
int batch_record(const FileSpec& spec, int format, std::size_t length, int64_t position,
                 int64_t sequence, const RowKeys& keys) {
    uint8_t* stored = record_rows.next_blob();
    if (spec.coded) {
        length = encode_record(image, length, stored);
    } else {
        std::memcpy(stored, image, length);
    }
    seal_record(stored, length, position, sequence);
    int64_t values[kMaxKeys + 1];
    bool nulls[kMaxKeys + 1];
    int n = 0;
    for (int k = 0; k < spec.key_count; ++k) {
        if (!row_keeps_sequence(spec, k, format)) continue;
        values[n] = sequence;
        nulls[n++] = keys.null_key[k];
    }
    values[n] = position;
    nulls[n++] = false;
    return record_rows.add(length + kSealSize, values, nulls);
}

// True when a key of the file takes autoincrement values (which Insert
// finds on the key's path, where a deferred load has not put its entries).
bool has_autoincrement(const FileSpec& spec) {
    for (int key = 0; key < spec.key_count; ++key) {
        if (spec.segments[spec.key_first[key]].kind == kKeyTypeAutoincrement) return true;
    }
    return false;
}

// Drops the temporary tables and their statements, and the batch's.
void drop_gathering() {
    OpenFile* file = load.file;
    record_rows.release();
    for (int key = 0; key < file->spec.key_count; ++key) {
        direct_entries[key].release();
        gathered_entries[key].release();
        if (!load.gathering[key]) continue;
        load.gathering[key] = false;
        char sql[kSqlSize];
        std::snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS temp.bulk_key%d", key);
        run(file->store.db, sql);
    }
}

// Sets up the deferred load: the temporary database on disk (when the
// connection has not used one in memory), the caches, the tables. 0; or -1
// when the connection cannot defer (nothing changed); or the status of a
// failure.
int16_t begin_deferred(OpenFile* file) {
    sqlite3* db = file->store.db;
    // A connection that used a temporary database in memory (End over
    // several files) keeps it so for the transaction: SQLite refuses the change.
    if (run(db, "PRAGMA temp_store = FILE") != SQLITE_OK) return -1;
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "PRAGMA main.cache_size = -%d; PRAGMA temp.cache_size = -%d",
                  kLoadCacheKiB, kGatherCacheKiB);
    int rc = run(db, sql);
    for (int key = 0; key < file->spec.key_count && rc == SQLITE_OK; ++key) {
        // A key with duplicates has few values, as a rule: its entries are
        // kept in key order as they come, each appended after the last of its
        // value. A unique key's are appended in the order they come, and sorted
        // at the finish.
        const bool duplicates = (file->spec.key_flags[key] & kKeyFlagDuplicates) != 0;
        std::snprintf(sql, sizeof sql,
                      "DROP TABLE IF EXISTS temp.bulk_key%d; "
                      "CREATE TEMP TABLE bulk_key%d (k BLOB NOT NULL, s INTEGER NOT NULL, "
                      "position INTEGER NOT NULL%s",
                      key, key, duplicates ? ", PRIMARY KEY (k, s)) WITHOUT ROWID" : ")");
        rc = run(db, sql);
        load.gathering[key] = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK) rc = prepare_batches(file);
    int16_t status = rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
    if (status != kStatusOk) drop_gathering();
    return status;
}

// The record sent into `image`, its length in *length; 0 or 22.
int16_t take_record(const FileSpec& spec, const uint8_t* record, uint16_t length,
                    std::size_t* taken) {
    if (length < spec.record_length) return kStatusDataBufferLength;
    if ((spec.file_flags & kFileFlagVariableLength) == 0 && length > spec.record_length) {
        return kStatusDataBufferLength;
    }
    std::memcpy(image, record, length);
    *taken = length;
    return kStatusOk;
}

// What the finish found on one key, or on all of them.
struct KeyOutcome {
    int16_t status;    // 0, or the status of a failure
    int64_t refused;   // the position of the first record a unique key refuses, 0: none
    int64_t distinct;  // values new to the key
};

// True when the key's table holds value `value` on `key`: the file held it
// before the load, or an entry the load put in already. 0 or the status of
// the probe.
int16_t held_before(OpenFile* file, int key, const void* value, int length, bool* held) {
    *held = false;
    if (load.file_empty && load.direct[key] == 0) return kStatusOk;
    sqlite3_stmt* probe = file->store.key_probe[key];
    if (int16_t status = bind_place(probe, static_cast<const uint8_t*>(value), length, 0)) {
        return status;
    }
    int rc = step_once(probe);
    *held = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
}

// True when SQLite gave the file's transaction up (a full disk or an I/O
// error may make it roll back): the engine's transaction is then given up
// too, and nothing more may be written, since it would be stored at once.
bool transaction_lost(OpenFile* file) {
    if (sqlite3_get_autocommit(file->store.db) == 0) return false;
    transaction_check(file, false);
    return true;
}

// The order of two encoded values: byte order, then the shorter first.
int compare_values(const uint8_t* a, int a_length, const uint8_t* b, int b_length) {
    int shorter = a_length < b_length ? a_length : b_length;
    int order = shorter > 0 ? std::memcmp(a, b, static_cast<std::size_t>(shorter)) : 0;
    if (order != 0) return order;
    return a_length - b_length;
}

// True when `value` (`length` bytes) is past every value the table of
// `key` held when the load began.
bool above_ceiling(int key, const uint8_t* value, int length) {
    return load.ceiling_length[key] < 0 ||
           compare_values(value, length, load.ceiling[key], load.ceiling_length[key]) > 0;
}

// Where an entry of a key goes, found by the checks of add_deferred.
enum class EntryWay {
    kGathered, // into the key's temporary table
    kDirect,   // straight into the key's table, its value there already
    kNew,      // straight into the key's table, a value new to the load's direct entries
};

// The way of an entry with `value` (`length` bytes) on `key`, a key with
// duplicates, and for a new value the open slot it takes (*slot).
EntryWay open_way(int key, const uint8_t* value, int length, int* slot) {
    const int count = load.open_count[key];
    for (int i = 0; i < count; ++i) {
        // The value met last first: entries of one value often come together.
        int at = (load.open_recent[key] + i) % count;
        if (load.open_length[key][at] == length &&
            (length == 0 || std::memcmp(load.open_value[key][at], value, length) == 0)) {
            *slot = at;
            return EntryWay::kDirect;
        }
    }
    if (count < kOpenValues) {
        *slot = count;
        return EntryWay::kNew;
    }
    if (compare_values(value, length, load.last[key], load.last_length[key]) <= 0) {
        return EntryWay::kGathered;
    }
    int lowest = 0;
    for (int i = 1; i < count; ++i) {
        if (compare_values(load.open_value[key][i], load.open_length[key][i],
                           load.open_value[key][lowest], load.open_length[key][lowest]) < 0) {
            lowest = i;
        }
    }
    *slot = lowest;
    return EntryWay::kNew;
}

// Notes that an entry with `value` (`length` bytes) went straight into the
// table of `key` (`way` not kGathered; `slot` its open slot for a key with
// duplicates), a value new to the key when `new_value`.
void note_direct(const FileSpec& spec, int key, const uint8_t* value, int length, EntryWay way,
                 int slot, bool new_value) {
    ++load.direct[key];
    if (new_value) ++load.distinct[key];
    const bool unique = (spec.key_flags[key] & kKeyFlagDuplicates) == 0;
    if (!unique) {
        load.open_recent[key] = slot;
        if (way != EntryWay::kNew) return;
        std::memcpy(load.open_value[key][slot], value, static_cast<std::size_t>(length));
        load.open_length[key][slot] = length;
        if (slot == load.open_count[key]) ++load.open_count[key];
        if (load.last_length[key] >= 0 &&
            compare_values(value, length, load.last[key], load.last_length[key]) <= 0) {
            return;
        }
    }
    std::memcpy(load.last[key], value, static_cast<std::size_t>(length));
    load.last_length[key] = length;
}

// Adds one record with its key entries deferred: first every check (a
// unique key still in order takes its entry at once, so a value it holds is
// found here), then the row and the entries. 0, 22, 5 (nothing of the record
// stored), or the status of a failure (the transaction is then given up:
// part of the record may be stored).
int16_t add_deferred(uint8_t* record, uint16_t length) {
    OpenFile* file = load.file;
    const FileSpec& spec = file->spec;
    if (transaction_lost(file)) return kStatusTransactionError;
    std::size_t taken = 0;
    if (int16_t status = take_record(spec, record, length, &taken)) return status;
    RowKeys keys;
    record_keys(spec, image, &keys);
    EntryWay way[kMaxKeys] = {};
    int slot[kMaxKeys] = {};
    bool new_value[kMaxKeys] = {};
    for (int k = 0; k < spec.key_count; ++k) {
        if (keys.null_key[k]) continue;
        const uint8_t* value = keys.encoded[k];
        const int value_length = keys.length[k];
        const bool unique = (spec.key_flags[k] & kKeyFlagDuplicates) == 0;
        if (unique) {
            if (!load.in_order[k]) continue;
            int order = load.last_length[k] < 0 ? 1
                                                : compare_values(value, value_length, load.last[k],
                                                                 load.last_length[k]);
            if (order < 0) {
                load.in_order[k] = false; // from here on gathered
                continue;
            }
            if (order == 0) return kStatusDuplicateKey;
            way[k] = EntryWay::kNew;
        } else {
            way[k] = open_way(k, value, value_length, &slot[k]);
            if (way[k] != EntryWay::kNew) continue;
        }
        bool held = false;
        int16_t status = above_ceiling(k, value, value_length)
                             ? kStatusOk
                             : held_before(file, k, value, value_length, &held);
        if (status != kStatusOk) {
            transaction_check(file, false); // SQLite may have given the transaction up
            return status;
        }
        if (held && unique) return kStatusDuplicateKey;
        new_value[k] = !held;
    }
    int64_t sequence = 0;
    if (int16_t status = take_sequence(file, &sequence)) {
        transaction_check(file, false);
        return status;
    }
    const int64_t position = load.next;
    for (int k = 0; k < spec.key_count; ++k) keys.sequence[k] = sequence;
    int rc = batch_record(spec, file->store.connection->format, taken, position, sequence, keys);
    for (int k = 0; k < spec.key_count && rc == SQLITE_DONE; ++k) {
        if (keys.null_key[k]) continue;
        const bool direct = way[k] != EntryWay::kGathered;
        RowBatch& entries = direct ? direct_entries[k] : gathered_entries[k];
        std::memcpy(entries.next_blob(), keys.encoded[k], static_cast<std::size_t>(keys.length[k]));
        const int64_t values[2] = {sequence, position};
        rc = entries.add(static_cast<std::size_t>(keys.length[k]), values, nullptr);
        if (rc == SQLITE_DONE && direct) {
            note_direct(spec, k, keys.encoded[k], keys.length[k], way[k], slot[k], new_value[k]);
        }
    }
    int16_t status = rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
    if (status == kStatusOk) status = transaction_note_change(file, position, &keys);
    note_write();
    if (status != kStatusOk) {
        transaction_check(file, true);
        return status;
    }
    load.next = position + 1;
    return kStatusOk;
}

// Goes through the entries gathered on `key` in key order: finds the first
// record a unique key refuses (before `refused_before`, a position; none
// when 0), counts the new values and, with `put`, puts each entry into the
// key's table.
KeyOutcome finish_key(int key, bool put, int64_t refused_before) {
    OpenFile* file = load.file;
    sqlite3* db = file->store.db;
    const bool unique = (file->spec.key_flags[key] & kKeyFlagDuplicates) == 0;
    KeyOutcome outcome{kStatusOk, 0, 0};
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "SELECT k, s, position FROM temp.bulk_key%d ORDER BY k, s",
                  key);
    sqlite3_stmt* sorted = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &sorted, nullptr);
    if (rc != SQLITE_OK) return {store_status(db, rc), 0, 0};
    sqlite3_stmt* insert = file->store.entry_insert[key];
    uint8_t last[kMaxKeyLength];
    int last_length = -1; // no entry yet
    while ((rc = sqlite3_step(sorted)) == SQLITE_ROW) {
        const void* value = sqlite3_column_blob(sorted, 0);
        if (value == nullptr) value = kLowestKey; // the empty value: bound empty, not NULL
        int length = sqlite3_column_bytes(sorted, 0);
        int64_t sequence = sqlite3_column_int64(sorted, 1);
        int64_t position = sqlite3_column_int64(sorted, 2);
        if (length > kMaxKeyLength) {
            outcome.status = kStatusIoError;
            break;
        }
        bool repeat = length == last_length && (length == 0 || std::memcmp(value, last, length) == 0);
        int64_t refuses = 0; // the position this entry refuses
        if (!repeat) {
            bool held = false;
            if ((outcome.status = held_before(file, key, value, length, &held)) != kStatusOk) break;
            if (unique && held) refuses = position;
            if (!held) ++outcome.distinct;
            if (length > 0) std::memcpy(last, value, length);
            last_length = length;
        } else if (unique) {
            refuses = position;
        }
        if (refuses != 0 && (refused_before == 0 || refuses < refused_before) &&
            (outcome.refused == 0 || refuses < outcome.refused)) {
            outcome.refused = refuses;
            put = false; // the load is refused: only the first refusal is looked for
        }
        if (!put) continue;
        sqlite3_bind_blob(insert, 1, value, length, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, sequence);
        sqlite3_bind_int64(insert, 3, position);
        int put_rc = step_once(insert);
        if (put_rc != SQLITE_DONE) {
            outcome.status = store_status(db, put_rc);
            break;
        }
    }
    if (outcome.status == kStatusOk && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        outcome.status = store_status(db, rc);
    }
    sqlite3_finalize(sorted);
    return outcome;
}

// Puts the entries gathered on `key`, a key with duplicates, which refuses
// nothing, into the key's table in key order, in one statement, after
// counting the values new to it (not held before, by the file or by an entry
// put in as it came).
KeyOutcome finish_duplicates(int key) {
    OpenFile* file = load.file;
    KeyOutcome outcome{kStatusOk, 0, 0};
    char sql[kSqlSize];
    if (load.file_empty && load.direct[key] == 0) {
        std::snprintf(sql, sizeof sql, "SELECT count(*) FROM (SELECT DISTINCT k FROM temp.bulk_key%d)",
                      key);
    } else {
        std::snprintf(sql, sizeof sql,
                      "SELECT count(*) FROM (SELECT DISTINCT k FROM temp.bulk_key%d) AS t "
                      "WHERE NOT EXISTS (SELECT 1 FROM main.key%d AS e WHERE e.k = t.k)",
                      key, key);
    }
    outcome.status = store_query_number(file->store.db, sql, &outcome.distinct);
    if (outcome.status != kStatusOk) return outcome;
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO main.key%d (k, s, position) "
                  "SELECT k, s, position FROM temp.bulk_key%d ORDER BY k, s",
                  key, key);
    int rc = run(file->store.db, sql);
    if (rc != SQLITE_OK) outcome.status = store_status(file->store.db, rc);
    return outcome;
}

// The finish of a deferred load (see bulk_load_finish).
BulkLoadAnswer finish_deferred(bool whole) {
    OpenFile* file = load.file;
    const FileSpec& spec = file->spec;
    StatisticsChange change{};
    change.records = static_cast<int>(load.records);
    int64_t refused = 0;
    int16_t status = kStatusOk;
    // With the transaction gone, nothing is looked at: what refused the
    // load before stands.
    if (transaction_lost(file)) return {whole ? kStatusTransactionError : kStatusOk, 0};
    // Every entry put in first: a gathered value is looked for among them.
    int rc = flush_batches(spec.key_count);
    if (rc != SQLITE_DONE) status = store_status(file->store.db, rc);
    // The unique keys first: a refusal found there spares the others' work.
    for (int pass = 0; pass < 2 && status == kStatusOk; ++pass) {
        for (int key = 0; key < spec.key_count && status == kStatusOk; ++key) {
            bool unique = (spec.key_flags[key] & kKeyFlagDuplicates) == 0;
            if (unique != (pass == 0)) continue;
            if (!unique && (!whole || refused != 0)) continue;
            KeyOutcome outcome =
                unique ? finish_key(key, whole && refused == 0, refused) : finish_duplicates(key);
            status = outcome.status;
            if (outcome.refused != 0) refused = outcome.refused;
            change.unique[key] = static_cast<int>(outcome.distinct + load.distinct[key]);
        }
    }
    if (status == kStatusOk && whole && refused == 0) status = statistics_apply(file, change);
    note_write();
    if (status != kStatusOk || refused != 0) {
        // Entries of some keys are in and others not: nothing of it may end.
        transaction_check(file, true);
        if (status != kStatusOk) return {status, 0};
        return {kStatusDuplicateKey, static_cast<long>(refused - load.first + 1)};
    }
    return {kStatusOk, 0};
}

// Reads the highest value the table of `key` holds into the load's
// ceiling. 0 or the status.
int16_t read_ceiling(OpenFile* file, int key) {
    sqlite3* db = file->store.db;
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "SELECT k FROM main.key%d ORDER BY k DESC LIMIT 1", key);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) return store_status(db, rc);
    load.ceiling_length[key] = -1;
    rc = sqlite3_step(statement);
    int16_t status = kStatusOk;
    if (rc == SQLITE_ROW) {
        int length = sqlite3_column_bytes(statement, 0);
        const void* value = sqlite3_column_blob(statement, 0);
        if (length > kMaxKeyLength) {
            status = kStatusIoError;
        } else {
            if (length > 0) std::memcpy(load.ceiling[key], value, static_cast<std::size_t>(length));
            load.ceiling_length[key] = length;
        }
    } else if (rc != SQLITE_DONE) {
        status = store_status(db, rc);
    }
    sqlite3_finalize(statement);
    return status;
}

// Starts the load at its first record, as an Insert would begin its write:
// the file joins the transaction (so that a lock another program holds
// refuses the first record), then, for deferred keys, the place and the
// count the records start from are read under the transaction's lock and
// the temporary tables made. 0 or the status.
int16_t start_load() {
    OpenFile* file = load.file;
    load.started = true;
    if (int16_t status = transaction_join(file)) return status;
    const FileSpec& spec = file->spec;
    if (file->store.connection->format < kKeyTablesFormat || !transaction_first_file(file) ||
        has_autoincrement(spec)) {
        return kStatusOk;
    }
    int64_t last = 0; // the highest position, 0 in an empty file
    if (int16_t status = store_read_number(file->store.last_position, &last)) return status;
    int16_t status = begin_deferred(file);
    if (status == -1) return kStatusOk; // by Inserts
    if (status != kStatusOk) return status;
    load.deferred = true;
    for (int key = 0; key < spec.key_count; ++key) {
        load.in_order[key] = true;
        load.last_length[key] = -1;
        if (int16_t read = read_ceiling(file, key)) {
            drop_gathering();
            load.deferred = false;
            return read;
        }
    }
    load.file_empty = last == 0;
    load.first = last + 1;
    load.next = last + 1;
    return kStatusOk;
}

} // namespace

int16_t bulk_load_begin(const uint8_t* position_block) {
    if (load.file != nullptr) return kStatusTransactionActive;
    if (!transaction_active()) return kStatusNoTransaction;
    OpenFile* file = nullptr;
    int16_t status = service_file(position_block, &file);
    note_unsettling_call();
    if (status == kStatusOk && file->store.read_only) status = kStatusAccessDenied;
    if (status != kStatusOk) return status;
    load = {};
    load.file = file;
    return kStatusOk;
}

int16_t bulk_load_add(uint8_t* record, uint16_t length) {
    if (load.file == nullptr) return kStatusNoTransaction;
    store_begin_call();
    int16_t status = load.started ? kStatusOk : start_load();
    if (status == kStatusOk) {
        status = load.deferred ? add_deferred(record, length) : add_by_insert(record, length);
    }
    note_unsettling_call();
    if (status == kStatusOk) ++load.records;
    return status;
}

BulkLoadAnswer bulk_load_finish(bool whole) {
    if (load.file == nullptr) return {kStatusNoTransaction, 0};
    store_begin_call();
    BulkLoadAnswer answer{kStatusOk, 0};
    if (load.deferred) {
        answer = finish_deferred(whole);
        drop_gathering();
    }
    note_unsettling_call();
    load = {};
    return answer;
}
