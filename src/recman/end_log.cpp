// The record manager's own log of an End over several files (end_log.h):
// the markers in the members, the after-images in the coordinator, and the
// recovery that brings a member to its coordinator's decision.
//
// A member's keys in end_redo.keys, key after key: one byte 0 for a null key
// (no entry on that path), or 1, the encoded value's length (2 bytes), the
// value and its insertion sequence (8 bytes), little-endian: the record's
// entries as its write left them, noted beside its position. A member's
// statistics in end_members.statistics: the statistics row's figures
// (records, u0, u1 ...), 8 bytes each, little-endian.
//
// No module state: the changed records of a member and their keys are kept
// in a table of the member's connection's own temporary database
// (temp.end_changed), and the records a recovery rewrites in another
// (temp.end_applied).
#include "recman/end_log.h"

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/host_limits.h"
#include "recman/engine.h"
#include "recman/read_ahead.h"
#include "recman/record_store.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// One prepared statement, finalized when it goes out of scope.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement); }
    int prepare(sqlite3* db, const char* sql) {
        return sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    }
};

void bind_id(sqlite3_stmt* statement, int parameter, const EndId& id) {
    sqlite3_bind_blob(statement, parameter, id.bytes, sizeof id.bytes, SQLITE_TRANSIENT);
}

void put_i64(std::vector<uint8_t>& out, int64_t value) {
    uint8_t bytes[8];
    put_u64(bytes, static_cast<uint64_t>(value));
    out.insert(out.end(), bytes, bytes + 8);
}

// A record's keys in the form of end_redo.keys.
std::vector<uint8_t> encode_keys(const RowKeys& keys, int count) {
    std::vector<uint8_t> out;
    for (int key = 0; key < count; ++key) {
        if (keys.null_key[key]) {
            out.push_back(0);
            continue;
        }
        int length = keys.length[key];
        out.push_back(1);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.insert(out.end(), keys.encoded[key], keys.encoded[key] + length);
        put_i64(out, keys.sequence[key]);
    }
    return out;
}

// One key's entry as end_redo.keys holds it.
struct LoggedEntry {
    bool present; // false: a null key, no entry
    const uint8_t* value;
    int length;
    int64_t sequence;
};

// Decodes end_redo.keys (`bytes`, `size`) into entries[0 .. keys). False
// when they do not decode.
bool decode_keys(const uint8_t* bytes, int size, int keys, LoggedEntry* entries) {
    int at = 0;
    for (int key = 0; key < keys; ++key) {
        entries[key] = LoggedEntry{false, nullptr, 0, 0};
        if (at >= size) return false;
        uint8_t present = bytes[at++];
        if (present == 0) continue;
        if (present != 1 || at + 2 > size) return false;
        int length = bytes[at] | bytes[at + 1] << 8;
        at += 2;
        if (length > kMaxKeyLength || at + length + 8 > size) return false;
        entries[key] = LoggedEntry{true, bytes + at, length,
                                   static_cast<int64_t>(get_u64(bytes + at + length))};
        at += length + 8;
    }
    return at == size;
}

// Steps a statement that returns no row; its status.
int16_t step_done(sqlite3* db, sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    int16_t status = rc == SQLITE_DONE ? kStatusOk : store_status(db, rc);
    sqlite3_reset(statement);
    return status;
}

// What the coordinator's log holds for one member of one transaction.
struct Decision {
    bool committed;            // the coordinator holds the transaction
    std::vector<uint8_t> statistics;
    int64_t next_sequence;
};

// Reads the coordinator's decision on transaction `id` for member `number`
// through `coordinator`. 0, or the status of a failed read.
int16_t read_decision(sqlite3* coordinator, const EndId& id, int number, Decision* decision) {
    *decision = Decision{};
    Statement query;
    int rc = query.prepare(coordinator,
                           "SELECT statistics, next_sequence FROM end_members "
                           "WHERE txn = ?1 AND member = ?2");
    if (rc != SQLITE_OK) return store_status(coordinator, rc);
    bind_id(query.statement, 1, id);
    sqlite3_bind_int(query.statement, 2, number);
    rc = sqlite3_step(query.statement);
    if (rc == SQLITE_ROW) {
        decision->committed = true;
        const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(query.statement, 0));
        decision->statistics.assign(bytes, bytes + sqlite3_column_bytes(query.statement, 0));
        decision->next_sequence = sqlite3_column_int64(query.statement, 1);
        return kStatusOk;
    }
    return rc == SQLITE_DONE ? kStatusOk : store_status(coordinator, rc);
}

// Inside the member's write transaction: the records, statistics and next
// number the coordinator's log holds for it, and its marker removed. The
// key entries of every record the log names go first (the member's keys
// before the transaction are not in the log: each key's table is read once
// for them), then each record and its entries are written as the log has
// them. 0 or the status of the failure (2 when the log does not decode).
int16_t apply_decision(StoreConnection* connection, sqlite3* coordinator, const EndId& id,
                       int number, const Decision& decision) {
    sqlite3* member = connection->db;
    const int keys = connection->keys;
    char sql[kSqlSize] = "INSERT OR REPLACE INTO records (position, data";
    char values[kSqlSize] = ") VALUES (?1, ?2";
    char part[96];
    for (int key = 0; key < keys; ++key) {
        if ((connection->row_sequences & (1u << key)) == 0) continue;
        std::snprintf(part, sizeof part, ", s%d", key);
        append(sql, part);
        std::snprintf(part, sizeof part, ", ?%d", 3 + key);
        append(values, part);
    }
    append(sql, values);
    append(sql, ")");
    Statement put;
    Statement remove;
    Statement log;
    Statement named;
    int rc = put.prepare(member, sql);
    if (rc == SQLITE_OK) rc = remove.prepare(member, "DELETE FROM records WHERE position = ?1");
    if (rc == SQLITE_OK) {
        rc = run(member,
                 "PRAGMA temp_store = MEMORY; "
                 "CREATE TEMP TABLE IF NOT EXISTS end_applied (position INTEGER PRIMARY KEY); "
                 "DELETE FROM temp.end_applied");
    }
    if (rc == SQLITE_OK) {
        rc = named.prepare(member, "INSERT OR IGNORE INTO temp.end_applied VALUES (?1)");
    }
    std::vector<Statement> entries(static_cast<std::size_t>(keys));
    for (int key = 0; key < keys && rc == SQLITE_OK; ++key) {
        std::snprintf(sql, sizeof sql, "INSERT INTO key%d (k, s, position) VALUES (?1, ?2, ?3)",
                      key);
        rc = entries[static_cast<std::size_t>(key)].prepare(member, sql);
    }
    if (rc != SQLITE_OK) return store_status(member, rc);
    rc = log.prepare(coordinator,
                     "SELECT position, data, keys FROM end_redo WHERE txn = ?1 AND member = ?2");
    if (rc != SQLITE_OK) return store_status(coordinator, rc);
    bind_id(log.statement, 1, id);
    sqlite3_bind_int(log.statement, 2, number);
    // The records the log names, and their entries as the member holds them gone.
    while ((rc = sqlite3_step(log.statement)) == SQLITE_ROW) {
        sqlite3_bind_int64(named.statement, 1, sqlite3_column_int64(log.statement, 0));
        if (int16_t status = step_done(member, named.statement)) return status;
    }
    if (rc != SQLITE_DONE) return store_status(coordinator, rc);
    sqlite3_reset(log.statement);
    for (int key = 0; key < keys; ++key) {
        std::snprintf(sql, sizeof sql,
                      "DELETE FROM key%d WHERE position IN (SELECT position FROM temp.end_applied)",
                      key);
        rc = run(member, sql);
        if (rc != SQLITE_OK) return store_status(member, rc);
    }
    while ((rc = sqlite3_step(log.statement)) == SQLITE_ROW) {
        int64_t position = sqlite3_column_int64(log.statement, 0);
        int16_t status = kStatusOk;
        if (sqlite3_column_type(log.statement, 1) == SQLITE_NULL) {
            sqlite3_bind_int64(remove.statement, 1, position);
            status = step_done(member, remove.statement);
        } else {
            LoggedEntry logged[kMaxKeys];
            if (!decode_keys(static_cast<const uint8_t*>(sqlite3_column_blob(log.statement, 2)),
                             sqlite3_column_bytes(log.statement, 2), keys, logged)) {
                return kStatusIoError;
            }
            sqlite3_bind_int64(put.statement, 1, position);
            sqlite3_bind_blob(put.statement, 2, sqlite3_column_blob(log.statement, 1),
                              sqlite3_column_bytes(log.statement, 1), SQLITE_TRANSIENT);
            for (int key = 0; key < keys; ++key) {
                if ((connection->row_sequences & (1u << key)) == 0) continue;
                if (logged[key].present) {
                    sqlite3_bind_int64(put.statement, 3 + key, logged[key].sequence);
                } else {
                    sqlite3_bind_null(put.statement, 3 + key);
                }
            }
            status = step_done(member, put.statement);
            for (int key = 0; key < keys && status == kStatusOk; ++key) {
                if (!logged[key].present) continue;
                sqlite3_stmt* entry = entries[static_cast<std::size_t>(key)].statement;
                sqlite3_bind_blob(entry, 1, logged[key].value, logged[key].length,
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int64(entry, 2, logged[key].sequence);
                sqlite3_bind_int64(entry, 3, position);
                status = step_done(member, entry);
            }
        }
        if (status != kStatusOk) return status;
    }
    if (rc != SQLITE_DONE) return store_status(coordinator, rc);
    run(member, "DELETE FROM temp.end_applied");

    // The statistics row and the next number.
    if (decision.statistics.size() != 8u * static_cast<std::size_t>(1 + keys)) {
        return kStatusIoError;
    }
    std::snprintf(sql, sizeof sql, "UPDATE statistics SET records = ?1");
    for (int key = 0; key < keys; ++key) {
        std::snprintf(part, sizeof part, ", u%d = ?%d", key, key + 2);
        append(sql, part);
    }
    Statement statistics;
    rc = statistics.prepare(member, sql);
    if (rc != SQLITE_OK) return store_status(member, rc);
    for (int i = 0; i <= keys; ++i) {
        sqlite3_bind_int64(statistics.statement, i + 1,
                           static_cast<int64_t>(get_u64(decision.statistics.data() + 8 * i)));
    }
    if (int16_t status = step_done(member, statistics.statement)) return status;
    Statement sequence;
    rc = sequence.prepare(member,
                          "UPDATE file_specification SET next_sequence = max(next_sequence, ?1)");
    if (rc != SQLITE_OK) return store_status(member, rc);
    sqlite3_bind_int64(sequence.statement, 1, decision.next_sequence);
    if (int16_t status = step_done(member, sequence.statement)) return status;
    Statement unmark;
    rc = unmark.prepare(member, "DELETE FROM end_markers WHERE txn = ?1");
    if (rc != SQLITE_OK) return store_status(member, rc);
    bind_id(unmark.statement, 1, id);
    return step_done(member, unmark.statement);
}

} // namespace

void end_unmark(sqlite3* member, const EndId& id) {
    sqlite3_busy_handler(member, nullptr, nullptr);
    if (run(member, "BEGIN IMMEDIATE") == SQLITE_OK) {
        Statement unmark;
        if (unmark.prepare(member, "DELETE FROM end_markers WHERE txn = ?1") == SQLITE_OK) {
            bind_id(unmark.statement, 1, id);
            sqlite3_step(unmark.statement);
        }
        if (run(member, "COMMIT") != SQLITE_OK) run(member, "ROLLBACK");
    }
    store_wait_for_locks(member);
}

namespace {

// One marker of the member: its transaction, coordinator and number.
struct Marker {
    EndId id;
    char coordinator[kHostPathSize];
    int number;
};

// Resolves one marker (the member at rest). 0, 2 (the member may not be
// written), or the status of the failure.
int16_t resolve(StoreConnection* member, const Marker& marker) {
    sqlite3* coordinator = nullptr;
    if (sqlite3_open_v2(marker.coordinator, &coordinator, SQLITE_OPEN_READWRITE,
                        read_ahead_vfs()) !=
        SQLITE_OK) {
        // No coordinator to ask (moved, or gone): the member reads as it
        // stands, and the marker stays for when it is back.
        sqlite3_close(coordinator);
        return kStatusOk;
    }
    store_wait_for_locks(coordinator);
    Decision decision;
    int16_t status = read_decision(coordinator, marker.id, marker.number, &decision);
    if (status == kStatusOk && !decision.committed) {
        // Committed by nobody yet: when no program holds the coordinator's
        // write lock (the transaction's program held it from its first
        // write to its commit), the transaction is over; asked again under
        // that lock, it either committed just now or never will.
        sqlite3_busy_handler(coordinator, nullptr, nullptr);
        if (run(coordinator, "BEGIN IMMEDIATE") == SQLITE_OK) {
            status = read_decision(coordinator, marker.id, marker.number, &decision);
            run(coordinator, "ROLLBACK");
            if (status == kStatusOk && !decision.committed) end_unmark(member->db, marker.id);
        }
    }
    if (status == kStatusOk && decision.committed) {
        if (!member->writable) {
            status = kStatusIoError;
        } else {
            int rc = run(member->db, "BEGIN IMMEDIATE");
            status = rc == SQLITE_OK ? kStatusOk : store_status(member->db, rc);
            // Still marked: its own commit did not come meanwhile.
            bool marked = false;
            if (status == kStatusOk) {
                Statement query;
                rc = query.prepare(member->db, "SELECT 1 FROM end_markers WHERE txn = ?1");
                if (rc == SQLITE_OK) {
                    bind_id(query.statement, 1, marker.id);
                    rc = sqlite3_step(query.statement);
                    marked = rc == SQLITE_ROW;
                    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
                }
                if (rc != SQLITE_OK) status = store_status(member->db, rc);
            }
            if (status == kStatusOk && marked) {
                status = apply_decision(member, coordinator, marker.id, marker.number, decision);
            }
            if (status == kStatusOk) {
                rc = run(member->db, "COMMIT");
                if (rc != SQLITE_OK) status = store_status(member->db, rc);
            }
            if (sqlite3_get_autocommit(member->db) == 0) run(member->db, "ROLLBACK");
        }
    }
    sqlite3_close(coordinator);
    return status;
}

} // namespace

EndId end_new_id() {
    EndId id;
    sqlite3_randomness(sizeof id.bytes, id.bytes);
    return id;
}

int end_mark_member(StoreConnection* member, const EndId& id, const char* coordinator,
                    int number) {
    Statement mark;
    int rc = mark.prepare(member->db, "INSERT INTO end_markers VALUES (?1, ?2, ?3)");
    if (rc != SQLITE_OK) return rc;
    bind_id(mark.statement, 1, id);
    sqlite3_bind_text(mark.statement, 2, coordinator, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(mark.statement, 3, number);
    rc = sqlite3_step(mark.statement);
    if (rc != SQLITE_DONE) return rc;
    rc = run(member->db,
             "PRAGMA temp_store = MEMORY; "
             "CREATE TEMP TABLE IF NOT EXISTS end_changed "
             "(position INTEGER PRIMARY KEY, keys BLOB); "
             "DELETE FROM temp.end_changed");
    if (rc != SQLITE_OK) return rc;
    if (member->note_change == nullptr) {
        rc = prepare(member->db, "INSERT OR REPLACE INTO temp.end_changed VALUES (?1, ?2)",
                     &member->note_change);
    }
    return rc;
}

int end_note_change(StoreConnection* member, int64_t position, const RowKeys* keys) {
    sqlite3_bind_int64(member->note_change, 1, position);
    if (keys == nullptr) {
        sqlite3_bind_null(member->note_change, 2);
    } else {
        std::vector<uint8_t> encoded = encode_keys(*keys, member->keys);
        sqlite3_bind_blob(member->note_change, 2, encoded.data(), static_cast<int>(encoded.size()),
                          SQLITE_TRANSIENT);
    }
    int rc = sqlite3_step(member->note_change);
    sqlite3_reset(member->note_change);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int16_t end_log_member(StoreConnection* coordinator, StoreConnection* member, const EndId& id,
                       int number, int64_t next_sequence) {
    sqlite3* db = member->db;
    const char* sql = "SELECT c.position, r.data, c.keys FROM temp.end_changed AS c "
                      "LEFT JOIN records AS r ON r.position = c.position";
    Statement changed;
    Statement log;
    int rc = changed.prepare(db, sql);
    if (rc != SQLITE_OK) return store_status(db, rc);
    rc = log.prepare(coordinator->db, "INSERT INTO end_redo VALUES (?1, ?2, ?3, ?4, ?5)");
    if (rc != SQLITE_OK) return store_status(coordinator->db, rc);
    bind_id(log.statement, 1, id);
    sqlite3_bind_int(log.statement, 2, number);
    while ((rc = sqlite3_step(changed.statement)) == SQLITE_ROW) {
        sqlite3_bind_int64(log.statement, 3, sqlite3_column_int64(changed.statement, 0));
        if (sqlite3_column_type(changed.statement, 1) == SQLITE_NULL) {
            sqlite3_bind_null(log.statement, 4);
            sqlite3_bind_null(log.statement, 5);
        } else {
            if (sqlite3_column_type(changed.statement, 2) != SQLITE_BLOB) return kStatusIoError;
            sqlite3_bind_blob(log.statement, 4, sqlite3_column_blob(changed.statement, 1),
                              sqlite3_column_bytes(changed.statement, 1), SQLITE_TRANSIENT);
            sqlite3_bind_blob(log.statement, 5, sqlite3_column_blob(changed.statement, 2),
                              sqlite3_column_bytes(changed.statement, 2), SQLITE_TRANSIENT);
        }
        if (int16_t status = step_done(coordinator->db, log.statement)) return status;
    }
    if (rc != SQLITE_DONE) return store_status(db, rc);

    // Its statistics and next number, which make the transaction committed
    // for it, and its marker gone with its own commit.
    Statement statistics;
    rc = statistics.prepare(db, "SELECT * FROM statistics");
    if (rc == SQLITE_OK) rc = sqlite3_step(statistics.statement);
    if (rc != SQLITE_ROW) return store_status(db, rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    std::vector<uint8_t> figures;
    for (int i = 0; i < sqlite3_column_count(statistics.statement); ++i) {
        put_i64(figures, sqlite3_column_int64(statistics.statement, i));
    }
    Statement member_row;
    rc = member_row.prepare(coordinator->db, "INSERT INTO end_members VALUES (?1, ?2, ?3, ?4, ?5)");
    if (rc != SQLITE_OK) return store_status(coordinator->db, rc);
    bind_id(member_row.statement, 1, id);
    sqlite3_bind_int(member_row.statement, 2, number);
    const char* path = sqlite3_db_filename(db, "main");
    sqlite3_bind_text(member_row.statement, 3, path != nullptr ? path : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(member_row.statement, 4, figures.data(), static_cast<int>(figures.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(member_row.statement, 5, next_sequence);
    if (int16_t status = step_done(coordinator->db, member_row.statement)) return status;
    Statement unmark;
    rc = unmark.prepare(db, "DELETE FROM end_markers WHERE txn = ?1");
    if (rc != SQLITE_OK) return store_status(db, rc);
    bind_id(unmark.statement, 1, id);
    return step_done(db, unmark.statement);
}

void end_forget(StoreConnection* coordinator, const EndId& id) {
    sqlite3* db = coordinator->db;
    if (run(db, "BEGIN IMMEDIATE") != SQLITE_OK) return;
    for (const char* sql : {"DELETE FROM end_redo WHERE txn = ?1",
                            "DELETE FROM end_members WHERE txn = ?1"}) {
        Statement forget;
        if (forget.prepare(db, sql) == SQLITE_OK) {
            bind_id(forget.statement, 1, id);
            sqlite3_step(forget.statement);
        }
    }
    if (run(db, "COMMIT") != SQLITE_OK) run(db, "ROLLBACK");
}

int16_t end_recover(StoreConnection* connection) {
    if (connection->format < kEndLogFormat) return kStatusOk;
    std::vector<Marker> markers;
    {
        Statement query;
        int rc = query.prepare(connection->db,
                               "SELECT txn, coordinator, member FROM end_markers");
        if (rc != SQLITE_OK) return store_status(connection->db, rc);
        while ((rc = sqlite3_step(query.statement)) == SQLITE_ROW) {
            Marker marker{};
            if (sqlite3_column_bytes(query.statement, 0) != sizeof marker.id.bytes) continue;
            std::memcpy(marker.id.bytes, sqlite3_column_blob(query.statement, 0),
                        sizeof marker.id.bytes);
            const unsigned char* path = sqlite3_column_text(query.statement, 1);
            std::snprintf(marker.coordinator, sizeof marker.coordinator, "%s",
                          path != nullptr ? reinterpret_cast<const char*>(path) : "");
            marker.number = sqlite3_column_int(query.statement, 2);
            markers.push_back(marker);
        }
        if (rc != SQLITE_DONE) return store_status(connection->db, rc);
    }
    for (const Marker& marker : markers) {
        if (int16_t status = resolve(connection, marker)) return status;
    }
    return kStatusOk;
}
