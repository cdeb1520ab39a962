// The writes: Insert, Update and Delete, each one SQLite transaction on the
// record file (begun before the checks, committed on success, rolled back
// otherwise) or, inside a Begin/End Transaction, part of the transaction's
// (transactions.cpp), with the unique-key probes, autoincrement values and
// insertion sequences that keep duplicates in insertion order. Every insert
// and update gives the record a new change counter (the file's next change
// number, the same counter the insertion sequences come from) and its
// checksum; Update and Delete answer 80 when the record's counter in the file
// is no longer the one this position block read. The file's statistics change
// in the same transaction (statistics.cpp).
//
// Module state:
//   record_image  the record being inserted or updated (contents meaningful
//                 only during one call)
//   coded_image   its coding and seal, in a compressed file (the same)
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "platform/byte_order.h"
#include "recman/checksum.h"
#include "recman/engine.h"
#include "recman/record_coding.h"
#include "recman/statistics.h"

namespace {

// Largest record an insert or update can send, with room for its seal.
constexpr std::size_t kRecordImageSize = kRecordRoom + kSealSize;

uint8_t record_image[kRecordImageSize];
uint8_t coded_image[coded_room(kRecordRoom) + kSealSize];

// Runs one prepared statement to its end; SQLITE_DONE on success, else the
// result of the failing step (or SQLITE_ROW: it gave a row).
int run_statement(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc;
}

// Ends a write: commits after success, rolls back otherwise; the status.
// Inside a transaction the write stays pending until End or Abort; a write
// that failed before it changed the file leaves the transaction going, one
// that failed after its record statement ran (`row_written`) gives it up.
int16_t finish_write(OpenFile* file, int16_t status, bool row_written) {
    note_write();
    if (transaction_active()) {
        transaction_check(file, status != kStatusOk && row_written);
        return status;
    }
    if (status == kStatusOk) {
        int rc = run_statement(file->store.commit);
        if (rc == SQLITE_DONE) return kStatusOk;
        status = store_status(file->store.db, rc);
    }
    if (!sqlite3_get_autocommit(file->store.db)) run_statement(file->store.rollback);
    return status;
}

// Starts a write transaction, or joins the file to the active transaction;
// 0 or the status.
int16_t begin_write(OpenFile* file) {
    if (file->store.read_only) return kStatusAccessDenied;
    if (transaction_active()) return transaction_join(file);
    if (int16_t status = store_use_log(file->store.connection)) return status;
    int rc = run_statement(file->store.begin);
    return rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
}

// The record sent by an Insert or Update into record_image; 0 or 22.
int16_t take_record(const OpenFile* file, const ParameterBlock* block, std::size_t* length) {
    std::size_t sent = data_room(block);
    if (sent < file->spec.record_length) return kStatusDataBufferLength;
    if ((file->spec.file_flags & kFileFlagVariableLength) == 0 &&
        sent > file->spec.record_length) {
        return kStatusDataBufferLength;
    }
    std::memcpy(record_image, block->data_buffer, sent);
    *length = sent;
    return kStatusOk;
}

} // namespace

// Takes the file's next change number (the insertion sequence of a new key
// and the change counter of a written record) and stores the one after it
// (inside a transaction: keeps it, for End to store).
int16_t take_sequence(OpenFile* file, int64_t* sequence) {
    StoreFile& store = file->store;
    StoreConnection* connection = store.connection;
    if (connection->sequence_held) {
        *sequence = connection->next_sequence++;
        return kStatusOk;
    }
    if (int16_t status = store_read_number(store.read_sequence, sequence)) return status;
    if (transaction_active()) {
        // The range reserved for the transaction, unless another program
        // wrote between the reservation and the transaction's BEGIN: its
        // numbers then lie past the range, and ours follow them.
        if (connection->reserved_to != 0 && *sequence == connection->reserved_to) {
            *sequence = connection->reserved_from;
        }
        connection->sequence_held = true;
        connection->next_sequence = *sequence + 1;
        return kStatusOk;
    }
    sqlite3_bind_int64(store.write_sequence, 1, *sequence + 1);
    int rc = run_statement(store.write_sequence);
    return rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
}

namespace {

// 5 when another record than `except` holds encoded value `value` on `key`.
int16_t probe_unique(OpenFile* file, int key, const uint8_t* value, int length, int64_t except) {
    sqlite3_stmt* probe = file->store.key_probe[key];
    if (int16_t status = bind_place(probe, value, length, except)) return status;
    int rc = run_statement(probe);
    if (rc == SQLITE_ROW) return kStatusDuplicateKey;
    return rc == SQLITE_DONE ? kStatusOk : store_status(file->store.db, rc);
}

// Assigns autoincrement values: a zero segment gets the highest value on its
// key path + 1 (written into the record and into the caller's buffer).
int16_t assign_autoincrement(OpenFile* file, ParameterBlock* block) {
    const FileSpec& spec = file->spec;
    for (int key = 0; key < spec.key_count; ++key) {
        const SegmentSpec& s = spec.segments[spec.key_first[key]];
        if (s.kind != kKeyTypeAutoincrement) continue;
        uint8_t* field = record_image + s.position - 1;
        bool zero = true;
        for (int i = 0; i < s.length; ++i) zero = zero && field[i] == 0;
        if (!zero) continue;
        // The highest value leads a descending path and ends an ascending one.
        bool descending = (s.flags & kKeyFlagDescending) != 0;
        sqlite3_stmt* statement =
            descending ? file->store.key_forward[key] : file->store.key_backward[key];
        if (int16_t status = bind_place(statement, descending ? kLowestKey : kHighestKey.data(),
                                        descending ? 0 : spec.key_length[key],
                                        descending ? INT64_MIN : INT64_MAX)) {
            return status;
        }
        int64_t highest = 0;
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            Row row;
            if (int16_t status = read_row(file, statement, key, &row)) {
                sqlite3_reset(statement);
                return status;
            }
            uint8_t scratch[kMaxRecordLength];
            const uint8_t* record =
                row_bytes(file, row, static_cast<std::size_t>(s.position - 1 + s.length), scratch);
            uint64_t raw = get_uint(record + s.position - 1, s.length);
            // Sign-extend from the segment's width.
            int shift = 64 - 8 * s.length;
            highest = static_cast<int64_t>(raw << shift) >> shift;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            int16_t status = store_status(file->store.db, rc);
            sqlite3_reset(statement);
            return status;
        }
        sqlite3_reset(statement);
        uint64_t next = static_cast<uint64_t>(highest + 1);
        put_uint(field, s.length, next);
        std::memcpy(static_cast<uint8_t*>(block->data_buffer) + s.position - 1, field, s.length);
    }
    return kStatusOk;
}

// Binds the row of an insert or update statement: record_image (`length`
// bytes; in a compressed file its coding, in coded_image) sealed for
// `position` with change counter `version` as the data, then the sequence
// of every key the row keeps (NULL for a null key). Nothing is copied: the
// images must stay as they are until the statement has run.
void bind_row(sqlite3_stmt* statement, const FileSpec& spec, std::size_t length,
              int64_t position, int64_t version, const RowKeys& keys) {
    uint8_t* stored = record_image;
    if (spec.coded) {
        stored = coded_image;
        length = encode_record(record_image, length, coded_image);
    }
    seal_record(stored, length, position, version);
    sqlite3_bind_blob(statement, kParameterData, stored, static_cast<int>(length + kSealSize),
                      SQLITE_STATIC);
    sqlite3_bind_int64(statement, parameter_position(spec.key_count), position);
    for (int k = 0; k < spec.key_count; ++k) {
        if (keys.null_key[k]) {
            sqlite3_bind_null(statement, parameter_sequence(k));
        } else {
            sqlite3_bind_int64(statement, parameter_sequence(k), keys.sequence[k]);
        }
    }
}

// True when key `key` has the same entry in both (none in either, or the
// same bytes and sequence).
bool same_entry(const RowKeys& a, const RowKeys& b, int key) {
    if (a.null_key[key] || b.null_key[key]) return a.null_key[key] == b.null_key[key];
    return a.length[key] == b.length[key] && a.sequence[key] == b.sequence[key] &&
           std::memcmp(a.encoded[key], b.encoded[key], static_cast<std::size_t>(a.length[key])) == 0;
}

// Runs one entry statement, (?1, ?2, ?3) the entry of `keys` on `key` at
// `position`; a removal must find it. 0, 2 when the entry to remove is not
// there (a damaged file), or the status of the failure.
int16_t run_entry(OpenFile* file, sqlite3_stmt* statement, const RowKeys& keys, int key,
                  int64_t position, bool removal) {
    sqlite3_bind_blob(statement, 1, keys.encoded[key], keys.length[key], SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, keys.sequence[key]);
    sqlite3_bind_int64(statement, 3, position);
    int rc = run_statement(statement);
    if (rc != SQLITE_DONE) return store_status(file->store.db, rc);
    return removal && sqlite3_changes(file->store.db) != 1 ? kStatusIoError : kStatusOk;
}

// The key entries of the record at `position` taken from `before` to
// `after` (null: no record), each key's entry changed only where it
// differs. *written is set once a statement changed the file. 0 or the status.
int16_t write_entries(OpenFile* file, const RowKeys* before, const RowKeys* after,
                      int64_t position, bool* written) {
    const StoreFile& store = file->store;
    for (int k = 0; k < file->spec.key_count; ++k) {
        if (before != nullptr && after != nullptr && same_entry(*before, *after, k)) continue;
        if (before != nullptr && !before->null_key[k]) {
            if (int16_t status = run_entry(file, store.entry_remove[k], *before, k, position, true)) {
                return status;
            }
            *written = true;
        }
        if (after != nullptr && !after->null_key[k]) {
            if (int16_t status = run_entry(file, store.entry_insert[k], *after, k, position, false)) {
                return status;
            }
            *written = true;
        }
    }
    return kStatusOk;
}

// Checks that the current record is in the file as this position block read
// it, and puts the keys its bytes give and the sequences of their entries
// into *stored: from the row where it keeps them, else from the key's
// entry. 0; 80 when it was changed or deleted since (by any program or
// position block); 2 when its row is damaged or an entry is missing; or the
// status of a failed read.
int16_t read_current(OpenFile* file, RowKeys* stored) {
    const FileSpec& spec = file->spec;
    const int format = file->store.connection->format;
    sqlite3_stmt* direct = file->store.direct;
    sqlite3_bind_int64(direct, 1, file->currency.position);
    int rc = sqlite3_step(direct);
    Row row{};
    int16_t status = kStatusOk;
    if (rc == SQLITE_DONE) {
        status = kStatusConflict;
    } else if (rc != SQLITE_ROW) {
        status = store_status(file->store.db, rc);
    } else if ((status = read_row(file, direct, kKeyNumberNone, &row)) == kStatusOk &&
               row.version != file->currency.version) {
        status = kStatusConflict;
    }
    if (status == kStatusOk) {
        uint8_t scratch[kMaxRecordLength];
        record_keys(spec, row_bytes(file, row, spec.key_end, scratch), stored);
        for (int k = 0; k < spec.key_count && status == kStatusOk; ++k) {
            if (stored->null_key[k] || !row_keeps_sequence(spec, k, format)) continue;
            if (sqlite3_column_type(direct, column_sequence(k)) != SQLITE_INTEGER) {
                status = kStatusIoError;
            } else {
                stored->sequence[k] = sqlite3_column_int64(direct, column_sequence(k));
            }
        }
    }
    sqlite3_reset(direct);
    // A key whose row keeps no sequence (a unique key) has it in its entry.
    for (int k = 0; k < spec.key_count && status == kStatusOk; ++k) {
        if (stored->null_key[k] || row_keeps_sequence(spec, k, format)) continue;
        sqlite3_stmt* query = file->store.key_sequence[k];
        sqlite3_bind_blob(query, 1, stored->encoded[k], stored->length[k], SQLITE_STATIC);
        sqlite3_bind_int64(query, 2, file->currency.position);
        status = store_read_number(query, &stored->sequence[k]); // none: 2
    }
    return status;
}

// The position a new record takes: one past the highest (1 in an empty
// file), as SQLite would choose it; the checksum needs it before the insert.
int16_t next_position(OpenFile* file, int64_t* position) {
    if (int16_t status = store_read_number(file->store.last_position, position)) return status;
    *position += 1;
    return kStatusOk;
}

} // namespace

int16_t op_insert(OpenFile* file, ParameterBlock* block) {
    const FileSpec& spec = file->spec;
    int key = block->key_number;
    if (key != kKeyNumberNone && key >= spec.key_count) return kStatusInvalidKeyNumber;
    if (key != kKeyNumberNone && !key_buffer_fits(file, block, key)) {
        return kStatusKeyBufferTooShort;
    }
    std::size_t length = 0;
    if (int16_t status = take_record(file, block, &length)) return status;
    if (int16_t status = begin_write(file)) return status;

    int16_t status = assign_autoincrement(file, block);
    RowKeys keys;
    record_keys(spec, record_image, &keys);
    for (int k = 0; k < spec.key_count && status == kStatusOk; ++k) {
        if (!keys.null_key[k] && (spec.key_flags[k] & kKeyFlagDuplicates) == 0) {
            status = probe_unique(file, k, keys.encoded[k], keys.length[k], 0);
        }
    }
    StatisticsChange change;
    if (status == kStatusOk) status = statistics_of_insert(file, keys, &change);
    int64_t sequence = 0;
    int64_t position = 0;
    bool row_written = false;
    if (status == kStatusOk) status = take_sequence(file, &sequence);
    if (status == kStatusOk) status = next_position(file, &position);
    if (status == kStatusOk) {
        for (int k = 0; k < spec.key_count; ++k) keys.sequence[k] = sequence;
        bind_row(file->store.insert, spec, length, position, sequence, keys);
        int rc = run_statement(file->store.insert);
        if (rc != SQLITE_DONE) status = store_status(file->store.db, rc);
        row_written = rc == SQLITE_DONE;
    }
    if (status == kStatusOk) status = write_entries(file, nullptr, &keys, position, &row_written);
    if (status == kStatusOk && transaction_active()) {
        status = transaction_note_change(file, position, &keys);
    }
    if (status == kStatusOk) status = statistics_apply(file, change);
    status = finish_write(file, status, row_written);
    if (status != kStatusOk) return status;

    Currency& c = file->currency;
    c.physical = Physical::kOnRecord;
    c.position = position;
    c.version = sequence;
    c.updatable = true;
    c.logical = false;
    if (key != kKeyNumberNone) {
        return_key(file, block, key, record_image);
        if (!keys.null_key[key]) {
            c.logical = true;
            c.logical_key = key;
            std::memcpy(c.logical_value, keys.encoded[key], keys.length[key]);
            c.logical_length = keys.length[key];
            c.logical_sequence = sequence;
            c.logical_position = position;
        }
    }
    return kStatusOk;
}

int16_t op_update(OpenFile* file, ParameterBlock* block) {
    const FileSpec& spec = file->spec;
    Currency& c = file->currency;
    int key = block->key_number;
    if (key != kKeyNumberNone && key >= spec.key_count) return kStatusInvalidKeyNumber;
    if (!c.updatable || c.physical != Physical::kOnRecord) return kStatusInvalidPositioning;
    if (c.logical && key != c.logical_key) return kStatusDifferentKeyNumber;
    if (key != kKeyNumberNone && !key_buffer_fits(file, block, key)) {
        return kStatusKeyBufferTooShort;
    }
    std::size_t length = 0;
    if (int16_t status = take_record(file, block, &length)) return status;
    if (int16_t status = begin_write(file)) return status;

    RowKeys stored;
    int16_t status = read_current(file, &stored);
    RowKeys keys;
    record_keys(spec, record_image, &keys);
    bool changed[kMaxKeys] = {};
    for (int k = 0; k < spec.key_count && status == kStatusOk; ++k) {
        changed[k] = keys.null_key[k] != stored.null_key[k] ||
                     (!keys.null_key[k] &&
                      (keys.length[k] != stored.length[k] ||
                       std::memcmp(keys.encoded[k], stored.encoded[k], stored.length[k]) != 0));
        if (!changed[k]) continue;
        if ((spec.key_flags[k] & kKeyFlagModifiable) == 0) {
            status = kStatusModifiableKey;
        } else if (!keys.null_key[k] && (spec.key_flags[k] & kKeyFlagDuplicates) == 0) {
            status = probe_unique(file, k, keys.encoded[k], keys.length[k], c.position);
        }
    }
    // An unchanged key keeps its place among its duplicates; a changed one
    // goes last among the duplicates of its new value. The record's change
    // counter is the same new number.
    StatisticsChange change;
    if (status == kStatusOk) status = statistics_of_update(file, stored, keys, &change);
    int64_t sequence = 0;
    bool row_written = false;
    if (status == kStatusOk) status = take_sequence(file, &sequence);
    if (status == kStatusOk) {
        for (int k = 0; k < spec.key_count; ++k) {
            keys.sequence[k] = changed[k] ? sequence : stored.sequence[k];
        }
        bind_row(file->store.update, spec, length, c.position, sequence, keys);
        int rc = run_statement(file->store.update);
        if (rc != SQLITE_DONE) status = store_status(file->store.db, rc);
        row_written = rc == SQLITE_DONE;
    }
    if (status == kStatusOk) {
        status = write_entries(file, &stored, &keys, c.position, &row_written);
    }
    if (status == kStatusOk && transaction_active()) {
        status = transaction_note_change(file, c.position, &keys);
    }
    if (status == kStatusOk) status = statistics_apply(file, change);
    status = finish_write(file, status, row_written);
    if (status != kStatusOk) return status;
    c.version = sequence;

    if (c.logical && !keys.null_key[c.logical_key]) {
        int k = c.logical_key;
        std::memcpy(c.logical_value, keys.encoded[k], keys.length[k]);
        c.logical_length = keys.length[k];
        c.logical_sequence = keys.sequence[k];
        c.logical_position = c.position;
    }
    if (key != kKeyNumberNone) return_key(file, block, key, record_image);
    return kStatusOk;
}

int16_t op_delete(OpenFile* file, ParameterBlock* block) {
    Currency& c = file->currency;
    int key = block->key_number;
    if (!c.updatable || c.physical != Physical::kOnRecord) return kStatusInvalidPositioning;
    if (c.logical && key != c.logical_key) return kStatusDifferentKeyNumber;
    if (int16_t status = begin_write(file)) return status;
    // The keys the file holds tell which values go with the record.
    RowKeys stored;
    StatisticsChange change;
    bool row_written = false;
    int16_t status = read_current(file, &stored);
    if (status == kStatusOk) status = statistics_of_delete(file, stored, &change);
    if (status == kStatusOk) status = write_entries(file, &stored, nullptr, c.position, &row_written);
    if (status == kStatusOk) {
        sqlite3_bind_int64(file->store.remove, 1, c.position);
        int rc = run_statement(file->store.remove);
        if (rc != SQLITE_DONE) status = store_status(file->store.db, rc);
        row_written = row_written || rc == SQLITE_DONE;
    }
    if (status == kStatusOk && transaction_active()) {
        status = transaction_note_change(file, c.position, nullptr);
    }
    if (status == kStatusOk) status = statistics_apply(file, change);
    status = finish_write(file, status, row_written);
    if (status != kStatusOk) return status;
    // Both places stay where the record was, so Next and Previous find its
    // neighbours.
    c.physical = Physical::kGap;
    c.updatable = false;
    return kStatusOk;
}
