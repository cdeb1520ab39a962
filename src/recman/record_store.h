// The SQLite store of one record file: creating a file from its
// specification, opening one and reading its specification back, the
// prepared statements every operation runs, and the one SQLite connection per
// file that every position block of this process opening it shares. Only
// src/recman includes this.
//
// A record file is one SQLite database:
//   file_specification  one row: format, record length, page size, file flags,
//                       preallocation, number of keys, next insertion sequence
//   key_segments        one row per segment: key number, position, length,
//                       flags, type, null value, collating sequence number
//   collating_sequences one row per alternate collating sequence (265 bytes)
//   records             one row per record: position (the row id, the physical
//                       position), data (the record bytes, or in a file
//                       asking for compression their coding,
//                       record_coding.h, followed by their
//                       12-byte seal, checksum.h: the record's change counter,
//                       the file's change number of its insert or last update,
//                       and its checksum over the stored bytes), and per key
//                       N that allows duplicates its insertion sequence sN
//                       (NULL for a null key): what the record's bytes do not
//                       give
//   keyN                one table per key N (WITHOUT ROWID): an entry (k, s,
//                       position) per record whose key is not null, k its
//                       key bytes as the record gives them (encoded so that
//                       byte order is key order), s its insertion sequence,
//                       ordered by (k, s); a key walk reads it and fetches
//                       each record by position
//   statistics          one row: the number of records and each key's number
//                       of distinct values (statistics.cpp)
// Files of format 2 and 3 keep every key's kN and sN in the records row
// instead, with an index records_keyN on (kN, sN) for the non-null ones.
// At rest (no program has it open for writing) the file is in SQLite's
// rollback-journal mode and nothing stands beside it: a reader needs no file
// of its own there (a read-only folder will do). The first write of a
// connection moves the file to the write-ahead log (store_use_log), in which
// readers read the last committed state and never wait for a writer, nor a
// writer for them; the last connection that may write puts it back at its
// close (store_release). What a crash leaves (the log, NAME-wal, with
// committed writes, and its index, NAME-shm) the next writer's open takes
// back into the file. A committed write changes the header's change counter
// (rollback journal) or the log index's (write-ahead log), which
// store_change_stamp watches.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "recman/file_lock.h"
#include "recman/recman_internal.h"
#include "recman/store_sql.h"

struct sqlite3;
struct sqlite3_stmt;

// Layout version of the tables, kept in file_specification.format: the one
// this version writes, and the oldest it opens (and upgrades, where it may
// write the file, at Open). Each format's tables and the step to the next
// live in store_schema.cpp. Files of format 1 (no checksums, no statistics)
// answer 30.
//   2  records with seals, statistics
//   3  the tables of an End over several files (end_log.h), and the
//      records of a file whose flags ask for compression (0x0008) stored
//      coded (record_coding.h); the step from 2 codes the records of a
//      file of format 2 with that flag, which stored them whole
//   4  each key's entries in a table of its own (keyN), the records
//      without the key bytes their own bytes give; the step from 2 or 3
//      moves the entries out of the records and rebuilds them
inline constexpr int kFormatVersion = 4;
inline constexpr int kOldestFormatVersion = 2;
// The format from which a file whose flags ask for compression keeps its
// records coded, and the one from which it has the tables of an End over
// several files.
inline constexpr int kCodedRecordsFormat = 3;
inline constexpr int kEndLogFormat = 3;
// The format from which the key entries live in tables of their own.
inline constexpr int kKeyTablesFormat = 4;

// True when the records row of a file in `format` keeps key `key`'s
// insertion sequence (sN): every key before format 4, from then on a key
// that allows duplicates (a unique key's entry is found by its bytes alone).
inline bool row_keeps_sequence(const FileSpec& spec, int key, int format) {
    return format < kKeyTablesFormat || (spec.key_flags[key] & kKeyFlagDuplicates) != 0;
}

// Column numbers of every record query: position, data; then in a key
// walk the entry's key bytes and sequence and the record row's own sequence
// on that key (NULL where the row keeps none), and in the direct query the
// row's sequence of every key N (the same).
inline constexpr int kColumnPosition = 0;
inline constexpr int kColumnData = 1;
inline constexpr int kColumnEntryKey = 2;
inline constexpr int kColumnEntrySequence = 3;
inline constexpr int kColumnRowSequence = 4;
inline constexpr int column_sequence(int key) { return 2 + key; }

// Parameter numbers of the insert and update statements of the records
// row: the data (sealed), then the sequence of each key N (bound, used only
// where the row keeps it), the position after them.
inline constexpr int kParameterData = 1;
inline constexpr int parameter_sequence(int key) { return 2 + key; }
inline constexpr int parameter_position(int keys) { return 2 + keys; }

// How a file is opened.
enum class StoreMode { kStoreNormal, kStoreAccelerated, kStoreReadOnly, kStoreVerify, kStoreExclusive };

// Connections alive at once: one per open position block at most, and those a
// transaction keeps after their position blocks were closed.
inline constexpr int kMaxStoreConnections = kMaxOpenFiles + kMaxTransactionFiles;

// One SQLite connection to a record file. Every position block of this
// process that opens the file uses it (so that inside a transaction each sees
// the others' writes and none waits for the others' locks), and a transaction
// that wrote through it holds it until the transaction ends.
struct StoreConnection {
    sqlite3* db;    // null: the entry is free
    FileHold* hold; // the file's descriptor, advisory lock and change counter
    dev_t device;   // the file's identity
    ino_t inode;
    bool writable;    // SQLite opened it read-write (a read-only open's too)
    bool exclusive;   // holds the file's lock from the first call on (open mode -4)
    bool synchronous; // commits are synced: some opener did not ask for accelerated
    int holders;      // store files on it, plus one while a transaction holds it
    bool log_tried; // store_use_log ran on it (the file may still be in either mode)
    int keys;       // the file's number of keys
    int format;     // the file's format (kOldestFormatVersion to kFormatVersion)
    uint32_t row_sequences; // bit N: the records row keeps key N's sequence
    // A member of a transaction over several files: notes a changed record
    // (end_log.h); null until it is first such a member.
    sqlite3_stmt* note_change;
    // Where the read-ahead layer keeps the address of the log index's first
    // region while it is mapped (read_ahead_wal_index), or null.
    const volatile unsigned char* const* wal_index;
    // Inside a transaction the next insertion sequence is kept here after its
    // first use and stored once, at End (the transaction holds the file's
    // write lock, so no other program takes one meanwhile). Its numbers come
    // from a range a commit of their own reserved before the transaction
    // began (transactions.cpp), so that however the transaction ends they
    // are never handed out again: [reserved_from, reserved_to), both 0 when
    // none was reserved.
    bool sequence_held;
    int64_t next_sequence;
    int64_t reserved_from;
    int64_t reserved_to;
};

// A stamp of the committed state of the connection's file, one memory read
// or two: it differs from an earlier one when any program committed a write
// since, in either journal mode (the header's change counter, the log index
// header's change count, offset 8 of the WAL-index header).
inline uint64_t store_change_stamp(const StoreConnection* connection) {
    uint64_t stamp = file_change_counter(connection->hold);
    const volatile unsigned char* index =
        connection->wal_index != nullptr ? *connection->wal_index : nullptr;
    if (index != nullptr) {
        uint32_t changes =
            __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(index + 8), __ATOMIC_ACQUIRE);
        stamp |= static_cast<uint64_t>(changes) << 32;
    }
    return stamp;
}

// Before the first write of a connection that may write (not exclusive):
// moves the file to the write-ahead log, so that readers of other programs
// never wait for this one's writes. 0 (also when the file stays in its
// rollback journal: a folder where the log cannot be made), or the status of
// the change (85: it waits for readers of the rollback journal to finish).
int16_t store_use_log(StoreConnection* connection);

struct StoreFile {
    StoreConnection* connection;
    sqlite3* db; // connection->db
    bool read_only;
    bool prepared;   // store_prepare has run: every statement below is ready,
    bool unprepared; // unless one could not be prepared
    // Record queries, answering the columns of kColumn*: position and data
    // (the physical ones only these), then the key walks' entry and the
    // direct query's sequences.
    sqlite3_stmt* physical_forward;       // position > ?1, ascending
    sqlite3_stmt* physical_backward;      // position < ?1, descending
    sqlite3_stmt* direct;                 // position = ?1
    sqlite3_stmt* key_forward[kMaxKeys];  // entries (k, s) > (?1, ?2), ascending
    sqlite3_stmt* key_backward[kMaxKeys]; // entries (k, s) < (?1, ?2), descending
    sqlite3_stmt* key_probe[kMaxKeys];    // a record other than ?2 with key bytes ?1
    sqlite3_stmt* key_sequence[kMaxKeys]; // the sequence of the entry (?1, position ?2)
    sqlite3_stmt* entry_insert[kMaxKeys]; // the entry (?1, ?2, position ?3); format 4
    sqlite3_stmt* entry_remove[kMaxKeys]; // the same entry removed; format 4
    sqlite3_stmt* read_statistics;        // records, u0, u1 ... (statistics.cpp)
    sqlite3_stmt* change_statistics;      // adds ?1 to records, ?2 to u0 ...
    sqlite3_stmt* last_position;          // the highest position, NULL when empty
    sqlite3_stmt* insert;                 // the row, parameters of parameter_*()
    sqlite3_stmt* update;                 // the same, at the given position
    sqlite3_stmt* remove;                 // position = ?1
    sqlite3_stmt* read_sequence;
    sqlite3_stmt* write_sequence; // next_sequence = ?1
    sqlite3_stmt* begin;
    sqlite3_stmt* commit;
    sqlite3_stmt* rollback;
};

// Creates a record file at host path `path`: made whole beside it, then
// renamed into place, over an existing file only with `replace`. 0, or 59
// (a file appeared at the path), 46 (the folder cannot be written), 18 (disk
// full), 101 (no memory) or 25 (it cannot be made); on failure the path holds
// what it held before.
int16_t store_create(const char* path, const FileSpec& spec, bool replace);

// Opens the record file at host path `path` (identity `device`, `inode`):
// takes this process's connection to it when there is one (whatever mode
// opened it: a read-only block is read-only by its own flag), else takes hold of the file (file_lock.h) and opens one; checks its header
// and size and reads and checks its specification into *spec, and prepares
// the statements. 0, or 30 (not a record file, or one of another format), 2
// (damaged: size, header or specification), 46 (no access), 85 (exclusive
// asked while the file is open here or in another program, open exclusively
// here or there, or locked by a writer past the wait).
int16_t store_open(const char* path, StoreMode mode, dev_t device, ino_t inode, StoreFile* file,
                   FileSpec* spec);

// One table or index of a record file's schema as this version writes it:
// what sqlite_schema holds for it (store_schema.cpp).
struct SchemaObject {
    const char* type; // "table" or "index"
    char name[32];
    char table[32]; // the table it belongs to (its own name for a table)
    char sql[store_sql::kSqlSize]; // the statement exactly as sqlite_schema keeps it
};
// Tables and indexes of a file with the most keys.
inline constexpr int kMaxSchemaObjects = 8 + kMaxKeys;

// The number of tables and indexes of a file of specification `spec` in
// `format`.
int store_schema_count(const FileSpec& spec, int format);
// The `index`th of them (0 <= index < store_schema_count), in the order
// Create makes them: file_specification, key_segments, collating_sequences,
// records, then key0 ... (format 4) or records_key0 ... (formats 2 and 3),
// statistics, then (format 3 on) end_markers, end_redo, end_members.
void store_schema_object(const FileSpec& spec, int format, int index, SchemaObject* object);
// Checks that the schema of `db` is exactly what a file of `spec` in
// `format` has: the same tables and indexes, nothing more, each with the same
// statement. 0, 2 when it differs, or the status of a failed read.
int16_t store_check_schema(sqlite3* db, const FileSpec& spec, int format);
// Brings a file of `spec` from `format` to kFormatVersion, inside the
// caller's write transaction: its key entries moved into the key tables in
// key order, its records rebuilt without the key bytes (from format 2, for
// a file whose flags ask for compression, coded), the tables of the formats
// between, then the format number. Rebuilding the records changes what
// every open block of the file reads, so it is done only with `may_rebuild`
// (at Open, before any block reads); without it such a file answers 36 and
// nothing is changed. 0 or the status of the failure (2 for a damaged
// record or key entry).
int16_t store_upgrade(sqlite3* db, const FileSpec& spec, int format, bool may_rebuild = true);

// Gives the connection `db` the SQL function recode(position, data) for the
// records of a file of `record_length` (`variable`: at least that long)
// stored whole: the same record's stored bytes coded (record_coding.h),
// sealed again with its change counter; an error naming the position for a
// record whose seal or length is wrong (store_schema.cpp). The SQLite
// result code.
int store_register_recode(sqlite3* db, uint16_t record_length, bool variable);

// Reads the file specification rows of an open record file back into the
// Create form and decodes it with the same checks Create makes, and its
// format into *format when given. 0, or 30 (not a record file, or one of a
// format outside kOldestFormatVersion to kFormatVersion), 2 (inconsistent),
// or the status of a failed read.
int16_t store_read_specification(sqlite3* db, FileSpec* spec, int* format = nullptr);

// Finalizes the statements and lets go of the connection.
void store_close(StoreFile* file);

// Open prepares only the forward step and the statistics' statements, so that
// Open and Stat parse no more SQL than they use; this prepares the others,
// once, before the first call that needs more. 0, or 2 when one cannot be
// prepared (a damaged schema; every later call answers 2 too), or the status
// of a failure of the moment (101, 85, 2 ...; the next call tries again).
int16_t store_prepare(StoreFile* file, const FileSpec& spec);

// Holds a connection open until the matching store_release; the last release
// closes it (SQLite rolls back a transaction left open).
void store_hold(StoreConnection* connection);
void store_release(StoreConnection* connection);

// Makes every statement of `db` that meets another program's lock wait for
// it, as the record manager's calls do: trying it every millisecond until the
// call's deadline, 2 seconds on the monotonic clock after the call first met
// a lock (one deadline for all the statements of the call), then SQLite
// answers busy (85).
void store_wait_for_locks(sqlite3* db);

// A new call begins: its wait for locks has not begun.
void store_begin_call();

// The one table of store_status.cpp: the record-manager status for a failing
// SQLite result code `result` whose failed system call, if any, left errno
// `system_error` (0: none known). The system error decides between a full
// disk and an I/O error, and between the reasons a file cannot be opened.
int16_t store_status_of(int result, int system_error);

// The status for a failing SQLite result code `result` of a call on `db`
// (null when there is none): the system error handed to the table is the
// errno the connection's VFS took at its last failed call (the read-ahead
// VFS takes it right at the call), or else the one SQLite recorded for the
// connection (sqlite3_system_errno). Every file that calls SQLite maps its
// failures through this, in that file, before it runs anything else.
int16_t store_status(sqlite3* db, int result);

// Runs a one-number query and resets it: 0 with the number in *value, or the
// status of the failing step (2 when the query found no row).
int16_t store_read_number(sqlite3_stmt* statement, int64_t* value);

// Prepares `sql`, a one-number query on `db`, runs it and finalizes it: 0
// with the number in *value, or the status of the failing prepare or step.
int16_t store_query_number(sqlite3* db, const char* sql, int64_t* value);
