// Transactions: Begin (19, and 1019 for the concurrent form, the same here),
// End (20) and Abort (21). Between Begin and End every Insert, Update and
// Delete of this program, on any file, goes into one SQLite transaction per
// file (begun by the first write to that file); End commits them, Abort rolls
// them back, and a program that dies before End leaves nothing of them, since
// SQLite never takes an uncommitted transaction's pages back from the log
// (or rolls back its journal at the next open). Other programs see none of
// the writes before End; this program's reads see them all, through the one
// connection per file its position blocks share. A file in a transaction has
// a larger page cache, and keeps its next insertion sequence in memory. Its
// numbers (change counters and insertion sequences) come from a range that a
// commit of their own reserved before the file's BEGIN, and a rollback
// stores how far they went: numbers a transaction took are never handed out
// again, whatever ends it, so a position block still on a record the
// transaction wrote answers 80 on the record that takes its place.
//
// End first writes every file's pending pages out (where a full disk or an
// I/O error shows), and only then commits file after file: a failure before
// the first commit leaves every file as it was. Over several files it is all
// or nothing (end_log.h): the first file written (the coordinator) takes the
// after-images of the others into its own commit, which decides; a later
// file whose commit fails, or never comes (a crash), is brought to the
// transaction's state from the coordinator, at once or at its next Open.
// Each later file, before its own transaction begins, commits a marker that
// names the coordinator, with its numbers' reservation.
//
// Module state:
//   active        a transaction is active (false at load)
//   doomed        SQLite gave up one file's transaction, so the whole
//                 transaction was rolled back: writes answer 36 until End or
//                 Abort (false at load)
//   members       the connections written to in the transaction, in the order
//                 of their first write, each held until the transaction ends
//   member_count  entries of `members` in use (0 at load)
//   end_id        the identity of the transaction's log over several files,
//                 taken when a second file joins (meaningless before)
//   unsettling_calls  calls that may have left a connection inside a
//                 transaction, counted from 1 at load (a new slot's
//                 settled_at, 0, never matches it)
#include <sqlite3.h>

#include <cstdio>

#include "recman/end_log.h"
#include "recman/engine.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// Page cache of a file in a transaction: room for the pages the transaction
// keeps rewriting (the leaves of its indexes) so that they are written to
// the file once, not each time the cache overflows.
constexpr int kTransactionCacheKiB = 32768;
// SQLite's own page cache size, which every file has outside transactions.
constexpr int kUsualCacheKiB = 2000;
// Numbers (change counters and insertion sequences) a file's first write in
// a transaction reserves for it, committed before the transaction begins.
// A transaction that takes more goes on past the range; the numbers past it
// are stored by End, and by the high-water mark after a rollback.
constexpr int64_t kReservedNumbers = 65536;

bool active = false;
bool doomed = false;
StoreConnection* members[kMaxTransactionFiles];
int member_count = 0;
EndId end_id = {};
uint64_t unsettling_calls = 1;

// True while SQLite keeps the connection's transaction open.
bool in_transaction(const StoreConnection* connection) {
    return sqlite3_get_autocommit(connection->db) == 0;
}

// Sets the connection's page cache to `kib` kibibytes.
void set_cache_size(StoreConnection* connection, int kib) {
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size = -%d", kib);
    run(connection->db, sql);
}

// Stores the insertion sequence a member holds unless the file's is higher
// (a reservation's end, or the numbers of a program that wrote between the
// reservation and the transaction); the SQLite result code. Inside the
// transaction (End) it goes with its writes; after a rollback it is the
// high-water mark that keeps the numbers the transaction took from being
// handed out again.
int store_sequence(StoreConnection* connection) {
    if (!connection->sequence_held) return SQLITE_OK;
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql,
                  "UPDATE file_specification SET next_sequence = max(next_sequence, %lld)",
                  static_cast<long long>(connection->next_sequence));
    return run(connection->db, sql);
}

// A member's file must be of the format with the log of an End over
// several files. Open brings every file it may write to this version's
// format; one of an older format here was opened where it could not be
// brought (blocks of the file read it already, and the upgrade rebuilds its
// records): 36.
int16_t take_log_format(StoreConnection* connection) {
    return connection->format >= kFormatVersion ? kStatusOk : kStatusTransactionError;
}

// The reservation's statement, inside reserve_numbers' transaction.
int16_t reserve_in(StoreConnection* connection) {
    if (int16_t status = take_log_format(connection)) return status;
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql,
                  "UPDATE file_specification SET next_sequence = next_sequence + %lld "
                  "RETURNING next_sequence",
                  static_cast<long long>(kReservedNumbers));
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection->db, sql, -1, &statement, nullptr);
    int64_t end = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            end = sqlite3_column_int64(statement, 0);
            rc = sqlite3_step(statement);
        }
    }
    if (rc != SQLITE_DONE) {
        int16_t status = store_status(connection->db, rc);
        sqlite3_finalize(statement);
        return status;
    }
    rc = sqlite3_finalize(statement);
    if (rc != SQLITE_OK) return store_status(connection->db, rc);
    connection->reserved_from = end - kReservedNumbers;
    connection->reserved_to = end;
    return kStatusOk;
}

// Reserves kReservedNumbers numbers for the transaction on a file that joins
// it, in a commit of its own before the transaction's BEGIN: a transaction
// that ends in any way (Abort, a failed End, the program's exit, a crash)
// leaves its numbers taken. A file after the first also takes the format of
// an End over several files and its marker (member `number`) in that commit.
// 0, or the status of the commit (85 while another program writes).
int16_t reserve_numbers(StoreConnection* connection, int number) {
    int rc = run(connection->db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return store_status(connection->db, rc);
    int16_t status = reserve_in(connection);
    if (status == kStatusOk && number > 0) {
        const char* coordinator = sqlite3_db_filename(members[0]->db, "main");
        rc = end_mark_member(connection, end_id, coordinator != nullptr ? coordinator : "", number);
        if (rc != SQLITE_OK) status = store_status(connection->db, rc);
    }
    if (status == kStatusOk) {
        rc = run(connection->db, "COMMIT");
        if (rc != SQLITE_OK) status = store_status(connection->db, rc);
    }
    if (in_transaction(connection)) run(connection->db, "ROLLBACK");
    return status;
}


// Rolls back every member from `first` on, and stores the high-water mark
// of the numbers each took (a failure of that leaves the reservation to
// cover them); true when every rollback that was needed worked.
bool roll_back_from(int first) {
    bool rolled_back = true;
    for (int i = first; i < member_count; ++i) {
        if (in_transaction(members[i]) && run(members[i]->db, "ROLLBACK") != SQLITE_OK) {
            rolled_back = false;
        }
        if (!in_transaction(members[i])) {
            store_sequence(members[i]);
            if (i > 0) end_unmark(members[i]->db, end_id);
        }
    }
    return rolled_back;
}

// Lets go of every member: its page cache back to its usual size, its held
// sequence dropped (stored by End, or void after a rollback).
void release_members() {
    for (int i = 0; i < member_count; ++i) {
        StoreConnection* connection = members[i];
        connection->sequence_held = false;
        connection->reserved_from = 0;
        connection->reserved_to = 0;
        set_cache_size(connection, kUsualCacheKiB);
        store_release(connection);
    }
    member_count = 0;
}

// Ends the transaction. Rows may have changed: no read stream started before
// is continued.
void finish() {
    release_members();
    active = false;
    doomed = false;
    note_write();
}

} // namespace

int16_t op_begin_transaction() {
    if (active) return kStatusTransactionActive;
    active = true;
    doomed = false;
    member_count = 0;
    return kStatusOk;
}

int16_t op_end_transaction() {
    if (!active) return kStatusNoTransaction;
    if (doomed) {
        finish();
        return kStatusTransactionError;
    }
    stop_all_streams();
    // Every pending page into the files first: the common failures (a full
    // disk, an I/O error) come here, while nothing is committed yet.
    for (int i = 0; i < member_count; ++i) {
        int rc = store_sequence(members[i]);
        int16_t status = rc == SQLITE_OK ? kStatusOk : store_status(members[i]->db, rc);
        // Over several files: every later file's after-images into the
        // coordinator's transaction.
        if (status == kStatusOk && i > 0) {
            int64_t next = members[i]->sequence_held ? members[i]->next_sequence : 0;
            status = end_log_member(members[0], members[i], end_id, i, next);
        }
        if (status == kStatusOk) {
            rc = sqlite3_db_cacheflush(members[i]->db);
            if (rc != SQLITE_OK) status = store_status(members[i]->db, rc);
        }
        if (status != kStatusOk) {
            roll_back_from(0);
            finish();
            return status;
        }
    }
    if (member_count > 0) {
        sqlite3_db_cacheflush(members[0]->db); // the log written after its own flush
        int rc = run(members[0]->db, "COMMIT");
        if (rc != SQLITE_OK) {
            // Nothing is committed: the coordinator's commit decides.
            int16_t status = store_status(members[0]->db, rc);
            roll_back_from(0);
            finish();
            return status;
        }
    }
    // Committed. A later file whose own commit fails takes the transaction
    // from the coordinator's log at once, or at its next Open.
    int16_t status = kStatusOk;
    bool all_in = true;
    for (int i = 1; i < member_count; ++i) {
        if (run(members[i]->db, "COMMIT") == SQLITE_OK) continue;
        if (in_transaction(members[i])) run(members[i]->db, "ROLLBACK");
        if (in_transaction(members[i]) || end_recover(members[i]) != kStatusOk) {
            status = kStatusTransactionError;
            all_in = false;
        }
    }
    if (member_count > 1 && all_in) end_forget(members[0], end_id);
    finish();
    return status;
}

int16_t op_abort_transaction() {
    if (!active) return kStatusNoTransaction;
    stop_all_streams();
    bool rolled_back = roll_back_from(0);
    finish();
    // A rollback that failed is finished by SQLite when the file is next
    // opened: the journal of an uncommitted transaction is rolled back.
    return rolled_back ? kStatusOk : kStatusTransactionError;
}

bool transaction_active() { return active; }

bool transaction_first_file(const OpenFile* file) {
    return member_count > 0 && members[0] == file->store.connection;
}

int16_t settle_connection(OpenFile* file) {
    // Nothing that could leave it so ran since the file was last looked at.
    if (file->settled_at == unsettling_calls) return kStatusOk;
    StoreConnection* connection = file->store.connection;
    bool member = false;
    for (int i = 0; i < member_count; ++i) {
        if (members[i] == connection) member = true;
    }
    if (in_transaction(connection) && !member) {
        // Left over from a write or an End whose rollback failed (no memory,
        // an I/O error): undone before anything reads it or commits it.
        int rc = run(connection->db, "ROLLBACK");
        if (rc != SQLITE_OK && in_transaction(connection)) return store_status(connection->db, rc);
        note_write();
    }
    file->settled_at = unsettling_calls;
    return kStatusOk;
}

void note_unsettling_call() { ++unsettling_calls; }

int16_t transaction_join(OpenFile* file) {
    if (doomed) return kStatusTransactionError;
    StoreConnection* connection = file->store.connection;
    for (int i = 0; i < member_count; ++i) {
        if (members[i] == connection) return kStatusOk;
    }
    if (member_count == kMaxTransactionFiles) return kStatusTransactionFileLimit;
    if (int16_t status = store_use_log(connection)) return status;
    if (member_count == 1) end_id = end_new_id(); // a second file: End goes through the log
    if (int16_t status = reserve_numbers(connection, member_count)) return status;
    int rc = run(connection->db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return store_status(connection->db, rc);
    set_cache_size(connection, kTransactionCacheKiB);
    store_hold(connection);
    members[member_count++] = connection;
    return kStatusOk;
}

int16_t transaction_note_change(OpenFile* file, int64_t position, const RowKeys* keys) {
    StoreConnection* connection = file->store.connection;
    for (int i = 1; i < member_count; ++i) {
        if (members[i] != connection) continue;
        int rc = end_note_change(connection, position, keys);
        return rc == SQLITE_OK ? kStatusOk : store_status(connection->db, rc);
    }
    return kStatusOk;
}

void transaction_check(OpenFile* file, bool partly_written) {
    if (in_transaction(file->store.connection) && !partly_written) return;
    // SQLite rolled this file's transaction back (it may on a full disk or an
    // I/O error), or a write failed after part of it was stored (its record
    // written, its statistics not): what the others hold cannot take effect
    // on its own, and the half write must never reach End.
    roll_back_from(0);
    release_members();
    doomed = true;
}

void abort_transaction_at_exit() {
    if (active) op_abort_transaction();
}
