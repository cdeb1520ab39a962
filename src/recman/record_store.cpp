// The SQLite store of one record file: opening with the file's record length
// and keys read back and checked, the prepared statements, and the
// connections shared by the position blocks of one file (creation:
// store_create.cpp). All SQL takes its values through bound parameters; the
// only text put into a statement is a key's number.
//
// Module state:
//   connections  this process's connections to record files; an entry is free
//                while its db is null (all free at load)
#include "recman/record_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host_limits.h"
#include "recman/end_log.h"
#include "recman/lock_wait.h"
#include "recman/read_ahead.h"
#include "recman/statistics.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// How often a call tries a lock held by another program while it waits (the
// wait itself is the call's one deadline, lock_wait.h). SQLite's own wait
// sleeps up to 100 ms between tries: a program committing synced writes one
// after another holds the file's write lock most of the time, and a writer
// trying that seldom met it every time. Trying every millisecond takes the
// lock in a gap between two commits.
constexpr int kBusyPollMicroseconds = 1000;

StoreConnection connections[kMaxStoreConnections];

// SQLite's busy handler: sleeps one poll (or what is left of the call's
// wait) and lets SQLite try the lock again; once the call's deadline has
// passed, 0 (SQLite answers busy, the call 85), for this and every later
// statement of the call. The sleep is the connection's VFS's (`vfs`), as
// SQLite's own waits are, so that a test's VFS may skip it; the read-ahead
// VFS counts it against the deadline (usleep, counted here, where the
// connection names no VFS).
int wait_for_lock(void* vfs, int) {
    int poll = lock_wait_allow(kBusyPollMicroseconds);
    if (poll <= 0) return 0;
    sqlite3_vfs* through = static_cast<sqlite3_vfs*>(vfs);
    if (through != nullptr && through->xSleep != nullptr) {
        through->xSleep(through, poll);
    } else {
        int64_t before = lock_wait_clock();
        ::usleep(static_cast<useconds_t>(poll));
        lock_wait_slept(poll, lock_wait_clock() - before);
    }
    return 1;
}

// Prepares a physical record query: "SELECT position, data FROM records
// <tail>".
int prepare_query(sqlite3* db, const char* tail, sqlite3_stmt** statement) {
    char sql[kSqlSize] = "SELECT position, data FROM records ";
    append(sql, tail);
    return prepare(db, sql, statement);
}

// What Open prepares: the forward step (which checks the records table's
// columns) and the statistics' statements (Stat's, which check its table).
// 0 or the status.
int16_t prepare_open_statements(StoreFile* file, int keys) {
    sqlite3* db = file->db;
    // Steps need no keys: their rows carry position and data only.
    int rc = prepare_query(db, "WHERE position > ?1 ORDER BY position", &file->physical_forward);
    if (rc != SQLITE_OK) return store_status(db, rc);
    return statistics_prepare(db, keys, &file->read_statistics, &file->change_statistics);
}

// The statements of key `key`'s walks, probes and entries: on its table
// (format 4), or on the records row's key columns and their index (formats
// 2 and 3, only read: a file of those is written only after its upgrade).
int prepare_key_statements(StoreFile* file, const FileSpec& spec, int format, int key) {
    sqlite3* db = file->db;
    int rc = SQLITE_OK;
    auto check = [&rc](int result) {
        if (rc == SQLITE_OK) rc = result;
    };
    char sql[kSqlSize];
    if (format < kKeyTablesFormat) {
        const char* walk =
            "SELECT position, data, k%d, s%d, s%d FROM records WHERE k%d IS NOT NULL AND "
            "(k%d, s%d) %s (?1, ?2) ORDER BY k%d%s, s%d%s";
        std::snprintf(sql, sizeof sql, walk, key, key, key, key, key, key, ">", key, "", key, "");
        check(prepare(db, sql, &file->key_forward[key]));
        std::snprintf(sql, sizeof sql, walk, key, key, key, key, key, key, "<", key, " DESC", key,
                      " DESC");
        check(prepare(db, sql, &file->key_backward[key]));
        std::snprintf(sql, sizeof sql,
                      "SELECT 1 FROM records WHERE k%d IS NOT NULL AND k%d = ?1 "
                      "AND position <> ?2 LIMIT 1",
                      key, key);
        check(prepare(db, sql, &file->key_probe[key]));
        std::snprintf(sql, sizeof sql, "SELECT s%d FROM records WHERE k%d = ?1 AND position = ?2",
                      key, key);
        check(prepare(db, sql, &file->key_sequence[key]));
        return rc;
    }
    // A walk reads the key's table in key order and takes each record by
    // its position; a record missing answers NULL data (a damaged file).
    char row_sequence[16];
    std::snprintf(row_sequence, sizeof row_sequence,
                  row_keeps_sequence(spec, key, format) ? "r.s%d" : "NULL", key);
    const char* walk = "SELECT e.position, r.data, e.k, e.s, %s FROM key%d AS e "
                       "LEFT JOIN records AS r ON r.position = e.position "
                       "WHERE (e.k, e.s) %s (?1, ?2) ORDER BY e.k%s, e.s%s";
    std::snprintf(sql, sizeof sql, walk, row_sequence, key, ">", "", "");
    check(prepare(db, sql, &file->key_forward[key]));
    std::snprintf(sql, sizeof sql, walk, row_sequence, key, "<", " DESC", " DESC");
    check(prepare(db, sql, &file->key_backward[key]));
    std::snprintf(sql, sizeof sql, "SELECT 1 FROM key%d WHERE k = ?1 AND position <> ?2 LIMIT 1",
                  key);
    check(prepare(db, sql, &file->key_probe[key]));
    std::snprintf(sql, sizeof sql, "SELECT s FROM key%d WHERE k = ?1 AND position = ?2", key);
    check(prepare(db, sql, &file->key_sequence[key]));
    std::snprintf(sql, sizeof sql, "INSERT INTO key%d (k, s, position) VALUES (?1, ?2, ?3)", key);
    check(prepare(db, sql, &file->entry_insert[key]));
    std::snprintf(sql, sizeof sql, "DELETE FROM key%d WHERE k = ?1 AND s = ?2 AND position = ?3",
                  key);
    check(prepare(db, sql, &file->entry_remove[key]));
    return rc;
}

// Every other statement, at the first call that needs more than Stat.
int prepare_statements(StoreFile* file, const FileSpec& spec) {
    sqlite3* db = file->db;
    const int keys = spec.key_count;
    const int format = file->connection->format;
    int rc = SQLITE_OK;
    auto check = [&rc](int result) {
        if (rc == SQLITE_OK) rc = result;
    };
    check(prepare_query(db, "WHERE position < ?1 ORDER BY position DESC",
                        &file->physical_backward));
    // The direct query: position, data, the row's sequence of every key.
    char sql[kSqlSize] = "SELECT position, data";
    char part[96];
    for (int key = 0; key < keys; ++key) {
        if (row_keeps_sequence(spec, key, format)) {
            std::snprintf(part, sizeof part, ", s%d", key);
        } else {
            std::snprintf(part, sizeof part, ", NULL");
        }
        append(sql, part);
    }
    append(sql, " FROM records WHERE position = ?1");
    check(prepare(db, sql, &file->direct));
    for (int key = 0; key < keys && rc == SQLITE_OK; ++key) {
        check(prepare_key_statements(file, spec, format, key));
    }

    check(prepare(db, "SELECT max(position) FROM records", &file->last_position));
    // Parameters in parameter_*() order: data, the sequences, position.
    std::snprintf(sql, sizeof sql, "INSERT INTO records (data");
    char values[kSqlSize];
    std::snprintf(values, sizeof values, ") VALUES (?%d", kParameterData);
    char update[kSqlSize];
    std::snprintf(update, sizeof update, "UPDATE records SET data = ?%d", kParameterData);
    for (int key = 0; key < keys; ++key) {
        if (!row_keeps_sequence(spec, key, format)) continue;
        std::snprintf(part, sizeof part, ", s%d", key);
        append(sql, part);
        std::snprintf(part, sizeof part, ", ?%d", parameter_sequence(key));
        append(values, part);
        std::snprintf(part, sizeof part, ", s%d = ?%d", key, parameter_sequence(key));
        append(update, part);
    }
    std::snprintf(part, sizeof part, ", position");
    append(sql, part);
    std::snprintf(part, sizeof part, ", ?%d)", parameter_position(keys));
    append(values, part);
    append(sql, values);
    check(prepare(db, sql, &file->insert));
    std::snprintf(part, sizeof part, " WHERE position = ?%d", parameter_position(keys));
    append(update, part);
    check(prepare(db, update, &file->update));

    check(prepare(db, "DELETE FROM records WHERE position = ?1", &file->remove));
    check(prepare(db, "SELECT next_sequence FROM file_specification", &file->read_sequence));
    check(prepare(db, "UPDATE file_specification SET next_sequence = ?1", &file->write_sequence));
    check(prepare(db, "BEGIN IMMEDIATE", &file->begin));
    check(prepare(db, "COMMIT", &file->commit));
    check(prepare(db, "ROLLBACK", &file->rollback));
    return rc;
}

} // namespace

void store_begin_call() { lock_wait_begin_call(); }

void store_wait_for_locks(sqlite3* db) {
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK) vfs = nullptr;
    sqlite3_busy_handler(db, wait_for_lock, vfs);
}

int16_t store_read_specification(sqlite3* db, FileSpec* spec, int* format) {
    sqlite3_stmt* statement = nullptr;
    int rc = prepare(db, "PRAGMA application_id", &statement);
    if (rc != SQLITE_OK) return store_status(db, rc);
    rc = sqlite3_step(statement);
    int32_t id = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW) return store_status(db, rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    if (id != kApplicationId) return kStatusNotRecordFile;

    // The Create form: 16 + 16 per segment + 265 per collating sequence.
    uint8_t image[kMaxSpecificationSize] = {};
    std::size_t length = kFileSpecificationSize;

    rc = prepare(db,
                 "SELECT format, record_length, page_size, file_flags, preallocation, key_count "
                 "FROM file_specification",
                 &statement);
    if (rc != SQLITE_OK) return store_status(db, rc);
    int rows = 0;
    int key_count = 0;
    bool format_known = true;
    int found_format = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        found_format = sqlite3_column_int(statement, 0);
        format_known = format_known && found_format >= kOldestFormatVersion &&
                       found_format <= kFormatVersion;
        auto column = [statement](int n) { return sqlite3_column_int(statement, n); };
        put_u16(image + kFileSpecRecordLengthOffset, static_cast<uint16_t>(column(1)));
        put_u16(image + kFileSpecPageSizeOffset, static_cast<uint16_t>(column(2)));
        key_count = column(5);
        put_u16(image + kFileSpecKeyCountOffset, static_cast<uint16_t>(key_count));
        put_u16(image + kFileSpecFlagsOffset, static_cast<uint16_t>(column(3)));
        put_u16(image + kFileSpecPreallocationOffset, static_cast<uint16_t>(column(4)));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return store_status(db, rc);
    if (rows != 1) return kStatusIoError;
    // An older (or newer) layout: not a file this engine reads.
    if (!format_known) return kStatusNotRecordFile;
    if (format != nullptr) *format = found_format;

    rc = prepare(db,
                 "SELECT key_number, position, length, flags, type, null_value, collating "
                 "FROM key_segments ORDER BY segment",
                 &statement);
    if (rc != SQLITE_OK) return store_status(db, rc);
    int segments = 0;
    int last_key = -1;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (segments == kMaxSegments) {
            sqlite3_finalize(statement);
            return kStatusIoError;
        }
        int key = sqlite3_column_int(statement, 0);
        // Segments come key by key, each key's in order.
        if (key != last_key && key != last_key + 1) {
            sqlite3_finalize(statement);
            return kStatusIoError;
        }
        last_key = key;
        uint8_t* raw = image + length;
        auto column = [statement](int n) { return sqlite3_column_int(statement, n); };
        put_u16(raw + kKeySpecPositionOffset, static_cast<uint16_t>(column(1)));
        put_u16(raw + kKeySpecLengthOffset, static_cast<uint16_t>(column(2)));
        put_u16(raw + kKeySpecFlagsOffset, static_cast<uint16_t>(column(3)));
        raw[kKeySpecTypeOffset] = static_cast<uint8_t>(column(4));
        raw[kKeySpecNullValueOffset] = static_cast<uint8_t>(column(5));
        raw[kKeySpecCollatingOffset] = static_cast<uint8_t>(column(6));
        length += kKeySpecificationSize;
        ++segments;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return store_status(db, rc);

    rc = prepare(db, "SELECT sequence FROM collating_sequences ORDER BY number", &statement);
    if (rc != SQLITE_OK) return store_status(db, rc);
    int sequences = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (sequences == kMaxCollatingSequences ||
            sqlite3_column_bytes(statement, 0) != kCollatingSequenceSize) {
            sqlite3_finalize(statement);
            return kStatusIoError;
        }
        std::memcpy(image + length, sqlite3_column_blob(statement, 0), kCollatingSequenceSize);
        length += kCollatingSequenceSize;
        ++sequences;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return store_status(db, rc);

    if (parse_file_specification(image, length, spec) != kStatusOk) return kStatusIoError;
    // From format 3 on a file whose flags ask for compression holds its
    // records coded; format 2 took the flag and stored them whole.
    spec->coded = found_format >= kCodedRecordsFormat &&
                  (spec->file_flags & kFileFlagCompression) != 0;
    if (spec->key_count != key_count || spec->segment_count != segments ||
        spec->collating_count != sequences) {
        return kStatusIoError;
    }
    return kStatusOk;
}

namespace {

// Opens a new connection for `mode`, taking hold of the file first (its
// advisory lock, and its header checked before SQLite opens it); the entry,
// or null with *status.
StoreConnection* open_connection(const char* path, StoreMode mode, dev_t device, ino_t inode,
                                 int16_t* status) {
    StoreConnection* connection = nullptr;
    for (StoreConnection& c : connections) {
        if (c.db == nullptr) {
            connection = &c;
            break;
        }
    }
    if (connection == nullptr) {
        *status = kStatusFileTableFull;
        return nullptr;
    }
    FileHold* hold = nullptr;
    *status = hold_file(path, mode == StoreMode::kStoreExclusive, &hold);
    // A file in write-ahead-log mode is refused before SQLite opens it, which
    // would make its log and index beside it.
    if (*status == kStatusOk) {
        *status = check_file_kind(hold);
        if (*status == kStatusIoError) note_storage_failure("reading", path, 0, errno);
    }
    if (*status != kStatusOk) {
        release_file(hold);
        return nullptr;
    }
    // Read-write even for a read-only open (whose writes the engine refuses),
    // so that any opener allowed to write the file rolls back what a crashed
    // writer left in the journal; SQLite opens a file it may not write
    // read-only by itself. One thread only: no mutex around every SQLite call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, flags, read_ahead_vfs());
    if (rc != SQLITE_OK) {
        *status = store_status(db, rc);
        sqlite3_close(db);
        release_file(hold);
        return nullptr;
    }
    // Full result codes: an I/O error says which call failed.
    sqlite3_extended_result_codes(db, 1);
    store_wait_for_locks(db);
    // Every commit answered 0 is on disk, safe from a crash of the program or
    // of the machine: with a rollback journal that takes the directory's sync
    // after the journal is deleted (EXTRA). Accelerated opens skip the syncs
    // (a power loss may lose the last writes); exclusive opens keep SQLite's
    // lock from the first call on, as no other program may use the file.
    switch (mode) {
    case StoreMode::kStoreAccelerated:
        run(db, "PRAGMA synchronous = OFF");
        break;
    case StoreMode::kStoreExclusive:
        run(db, "PRAGMA synchronous = EXTRA; PRAGMA locking_mode = EXCLUSIVE");
        break;
    default:
        run(db, "PRAGMA synchronous = EXTRA");
        break;
    }
    // Pages of a walk come out of the read-ahead pieces without a copy.
    read_ahead_fetch(db);
    *connection = StoreConnection{};
    connection->wal_index = read_ahead_wal_index(db);
    connection->db = db;
    connection->hold = hold;
    connection->device = device;
    connection->inode = inode;
    connection->writable = sqlite3_db_readonly(db, "main") == 0;
    connection->exclusive = mode == StoreMode::kStoreExclusive;
    connection->synchronous = mode != StoreMode::kStoreAccelerated;
    return connection;
}

// Calls `action` on the address of every prepared statement of `file`.
template <class Action>
void for_each_statement(StoreFile* file, Action action) {
    sqlite3_stmt** fixed[] = {&file->physical_forward, &file->physical_backward, &file->direct,
                              &file->read_statistics, &file->change_statistics,
                              &file->last_position, &file->insert,
                              &file->update, &file->remove, &file->read_sequence,
                              &file->write_sequence, &file->begin, &file->commit,
                              &file->rollback};
    for (sqlite3_stmt** statement : fixed) action(statement);
    for (int key = 0; key < kMaxKeys; ++key) {
        action(&file->key_forward[key]);
        action(&file->key_backward[key]);
        action(&file->key_probe[key]);
        action(&file->key_sequence[key]);
        action(&file->entry_insert[key]);
        action(&file->entry_remove[key]);
    }
}

} // namespace

namespace {

// Brings the file of `connection` to kFormatVersion in a write transaction
// of its own (another program may have done it meanwhile). 0 or the status.
int16_t upgrade(StoreConnection* connection, FileSpec* spec) {
    sqlite3* db = connection->db;
    int rc = run(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return store_status(db, rc);
    int format = 0;
    int16_t status = store_read_specification(db, spec, &format);
    if (status == kStatusOk && format < kFormatVersion) {
        status = store_upgrade(db, *spec, format);
        // Its records are now stored as this format stores them.
        if (status == kStatusOk) spec->coded = (spec->file_flags & kFileFlagCompression) != 0;
    }
    if (status == kStatusOk) {
        rc = run(db, "COMMIT");
        if (rc != SQLITE_OK) status = store_status(db, rc);
    }
    if (sqlite3_get_autocommit(db) == 0) run(db, "ROLLBACK");
    if (status == kStatusOk) connection->format = kFormatVersion;
    return status;
}

} // namespace

int16_t store_open(const char* path, StoreMode mode, dev_t device, ino_t inode, StoreFile* file,
                   FileSpec* spec) {
    std::memset(file, 0, sizeof *file);
    // A live connection to the same file: the one to share, whatever mode
    // opened it (a read-only block is read-only by its own flag, so that it
    // reads the pending writes of the others), unless either side wants the
    // file for itself.
    StoreConnection* connection = nullptr;
    for (StoreConnection& c : connections) {
        if (c.db == nullptr || c.device != device || c.inode != inode) continue;
        if (c.exclusive || mode == StoreMode::kStoreExclusive) return kStatusFileInUse;
        if (connection == nullptr) connection = &c;
    }
    int16_t status = kStatusOk;
    if (connection == nullptr) {
        connection = open_connection(path, mode, device, inode, &status);
        if (connection == nullptr) return status;
    } else if (!connection->synchronous && mode != StoreMode::kStoreAccelerated) {
        run(connection->db, "PRAGMA synchronous = EXTRA");
        connection->synchronous = true;
    }
    store_hold(connection);
    file->connection = connection;
    file->db = connection->db;

    // The record length, the keys and the size are read under one read
    // lock, after SQLite has rolled back what a crashed writer left. A
    // connection inside a transaction already holds its lock, and the file
    // may be between its pages there: its size was checked when the
    // connection opened.
    bool own_lock = sqlite3_get_autocommit(file->db) != 0;
    if (own_lock) {
        int rc = run(file->db, "BEGIN");
        if (rc != SQLITE_OK) status = store_status(file->db, rc);
    }
    int format = 0;
    if (status == kStatusOk) status = store_read_specification(file->db, spec, &format);
    if (status == kStatusOk) status = store_check_schema(file->db, *spec, format);
    if (status == kStatusOk && own_lock && !file_in_log_mode(connection->hold)) {
        status = check_file_size(connection->hold);
    }
    if (own_lock && !sqlite3_get_autocommit(file->db)) run(file->db, "COMMIT");
    if (status == kStatusOk && own_lock) {
        connection->keys = spec->key_count;
        connection->format = format;
        connection->row_sequences = 0;
        for (int key = 0; key < spec->key_count; ++key) {
            if (row_keeps_sequence(*spec, key, kFormatVersion)) connection->row_sequences |= 1u << key;
        }
        // A file of an older format this program may write is brought to
        // this version's; one it may not write is read as it is.
        if (format < kFormatVersion && connection->writable) status = upgrade(connection, spec);
        if (status == kStatusOk) status = end_recover(connection);
    }
    if (status == kStatusOk) status = prepare_open_statements(file, spec->key_count);
    if (status != kStatusOk) {
        store_close(file);
        return status;
    }
    file->read_only = mode == StoreMode::kStoreReadOnly || !connection->writable;
    return kStatusOk;
}

int16_t store_prepare(StoreFile* file, const FileSpec& spec) {
    if (file->prepared) return file->unprepared ? kStatusIoError : kStatusOk;
    int rc = prepare_statements(file, spec);
    if (rc == SQLITE_OK) {
        file->prepared = true;
        return kStatusOk;
    }
    int16_t status = store_status(file->db, rc);
    if ((rc & 0xFF) == SQLITE_ERROR || (rc & 0xFF) == SQLITE_CORRUPT) {
        // A damaged schema stays so (what was prepared is finalized at the
        // close).
        file->prepared = true;
        file->unprepared = true;
        return kStatusIoError;
    }
    // A failure of the moment (no memory, a lock held elsewhere, an I/O
    // error): nothing of this try is kept, and the next call tries again.
    for_each_statement(file, [file](sqlite3_stmt** statement) {
        if (statement == &file->physical_forward || statement == &file->read_statistics ||
            statement == &file->change_statistics) {
            return;
        }
        sqlite3_finalize(*statement);
        *statement = nullptr;
    });
    return status;
}

void store_close(StoreFile* file) {
    if (file->connection == nullptr) return;
    for_each_statement(file, [](sqlite3_stmt** statement) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    });
    store_release(file->connection);
    std::memset(file, 0, sizeof *file);
}

namespace {

// A rollback journal beside a file whose header says it is in the log (a
// failed write or a failed change of mode left it) is read by no program:
// SQLite opens such a file in the log and never looks at the journal, and
// the only page a change of mode writes is the header, which still says so.
// It would stay beside the file for good; it goes.
void remove_stale_journal(const StoreConnection* connection) {
    if (!file_in_log_mode(connection->hold)) return;
    char journal[kHostPathSize + 16];
    const char* path = sqlite3_db_filename(connection->db, "main");
    if (path != nullptr && path[0] != 0 &&
        std::snprintf(journal, sizeof journal, "%s-journal", path) <
            static_cast<int>(sizeof journal)) {
        ::unlink(journal);
    }
}

} // namespace

int16_t store_use_log(StoreConnection* connection) {
    if (connection->log_tried || connection->exclusive || !connection->writable) return kStatusOk;
    // The change is a write of the rollback journal's: SQLite answers busy
    // at once (not through the busy handler) when another program holds the
    // write lock, so the call's wait is kept here, with the same deadline.
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(connection->db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK) {
        vfs = nullptr;
    }
    int rc = SQLITE_OK;
    do {
        rc = run(connection->db, "PRAGMA journal_mode = WAL");
    } while ((rc & 0xFF) == SQLITE_BUSY && wait_for_lock(vfs, 0) != 0);
    if (rc != SQLITE_OK) return store_status(connection->db, rc);
    connection->log_tried = true;
    remove_stale_journal(connection);
    return kStatusOk;
}

namespace {

// Before a connection that may write closes: the file back at rest, its log
// moved into it and removed, when no other connection of any program has it
// open (any such connection tries it at its close, so the last one does it);
// else, when this connection wrote, as far as no reader holds it back, the
// log moved into the file and emptied, so that what a reader that may not
// write leaves beside the file holds nothing the file lacks. A reader does
// not: a checkpoint holds up the writers that stay. Neither waits for a lock.
void put_file_at_rest(StoreConnection* connection) {
    sqlite3* db = connection->db;
    if (!connection->writable || sqlite3_get_autocommit(db) == 0) return;
    sqlite3_busy_handler(db, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    bool logged = false;
    if (prepare(db, "PRAGMA journal_mode", &statement) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(statement, 0);
        logged = mode != nullptr && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    }
    sqlite3_finalize(statement);
    if (!logged) return;
    if (run(db, "PRAGMA journal_mode = DELETE") == SQLITE_OK) return;
    if (connection->log_tried) {
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    remove_stale_journal(connection);
}

} // namespace

void store_hold(StoreConnection* connection) { ++connection->holders; }

void store_release(StoreConnection* connection) {
    if (--connection->holders > 0) return;
    // Finalizing every statement the connection still has covers any a
    // failed open left behind.
    sqlite3_stmt* statement = nullptr;
    while ((statement = sqlite3_next_stmt(connection->db, nullptr)) != nullptr) {
        sqlite3_finalize(statement);
    }
    put_file_at_rest(connection);
    sqlite3_close(connection->db);
    // Only now: closing the hold's descriptor drops SQLite's locks on the file.
    release_file(connection->hold);
    *connection = StoreConnection{};
}

int16_t store_read_number(sqlite3_stmt* statement, int64_t* value) {
    int rc = sqlite3_step(statement);
    int16_t status = kStatusOk;
    if (rc == SQLITE_ROW) {
        *value = sqlite3_column_int64(statement, 0);
    } else {
        status = store_status(sqlite3_db_handle(statement), rc);
    }
    sqlite3_reset(statement);
    return status;
}

int16_t store_query_number(sqlite3* db, const char* sql, int64_t* value) {
    sqlite3_stmt* statement = nullptr;
    int rc = prepare(db, sql, &statement);
    int16_t status = rc == SQLITE_OK ? store_read_number(statement, value) : store_status(db, rc);
    sqlite3_finalize(statement);
    return status;
}
