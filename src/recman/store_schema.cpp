// The schema of a record file, in one place: the tables and indexes each
// format has for a file of a given specification, each with the exact
// statement SQLite keeps for it in sqlite_schema, and the step from an
// older format to this one (format 3 added its tables after those of
// format 2, and a file asking for compression had its records coded; format
// 4 moved the key entries into tables of their own and rebuilt the records
// without them). Create runs these statements; Open upgrades a file of an older
// format it may write and checks that the file's schema is exactly its
// format's, so that a schema damaged in a way SQLite still accepts (a
// column that lost its constraint, an index that no longer covers its key)
// is a damaged file, not a file that reads as something else.
//
// Module state:
//   recoding  the record lengths and the coding room of the recode SQL
//             function (set when it is registered; meaningful during one
//             statement)
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "recman/checksum.h"
#include "recman/record_coding.h"
#include "recman/record_store.h"
#include "recman/statistics.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// The fixed tables, in the order Create makes them; the records table, its
// key indexes and the statistics table follow.
// clang-format off
constexpr const char* kFixedTables[][2] = {
    {"file_specification",
     "CREATE TABLE file_specification (format INTEGER NOT NULL, "
     "record_length INTEGER NOT NULL, page_size INTEGER NOT NULL, "
     "file_flags INTEGER NOT NULL, preallocation INTEGER NOT NULL, "
     "key_count INTEGER NOT NULL, next_sequence INTEGER NOT NULL)"},
    {"key_segments",
     "CREATE TABLE key_segments (segment INTEGER PRIMARY KEY, "
     "key_number INTEGER NOT NULL, position INTEGER NOT NULL, "
     "length INTEGER NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, "
     "null_value INTEGER NOT NULL, collating INTEGER NOT NULL)"},
    {"collating_sequences",
     "CREATE TABLE collating_sequences (number INTEGER PRIMARY KEY, "
     "sequence BLOB NOT NULL)"},
};
// clang-format on
constexpr int kFixedCount = sizeof kFixedTables / sizeof kFixedTables[0];

// The tables of an End over several files (end_log.cpp), from format 3 on,
// after the statistics table.
// clang-format off
constexpr const char* kEndTables[][2] = {
    {"end_markers",
     "CREATE TABLE end_markers (txn BLOB NOT NULL, coordinator TEXT NOT NULL, "
     "member INTEGER NOT NULL)"},
    {"end_redo",
     "CREATE TABLE end_redo (txn BLOB NOT NULL, member INTEGER NOT NULL, "
     "position INTEGER NOT NULL, data BLOB, keys BLOB)"},
    {"end_members",
     "CREATE TABLE end_members (txn BLOB NOT NULL, member INTEGER NOT NULL, "
     "path TEXT NOT NULL, statistics BLOB NOT NULL, next_sequence INTEGER NOT NULL)"},
};
// clang-format on
constexpr int kEndCount = sizeof kEndTables / sizeof kEndTables[0];

// What recode needs of the file: its record lengths, and room for one
// record's coding and seal.
struct Recoding {
    uint16_t record_length;
    bool variable;
    uint8_t coded[coded_room(kRecordRoom) + kSealSize];
};
// The one connection that recodes at a time (the process has one thread).
Recoding recoding;

// recode(position, data): the stored bytes of a record stored whole at
// `position` as a compressed file stores them: its bytes coded, then a seal
// with the same change counter. An error for a record whose seal or length
// is wrong.
void recode(sqlite3_context* context, int, sqlite3_value** values) {
    Recoding* r = static_cast<Recoding*>(sqlite3_user_data(context));
    int64_t position = sqlite3_value_int64(values[0]);
    const uint8_t* stored = static_cast<const uint8_t*>(sqlite3_value_blob(values[1]));
    std::size_t bytes = static_cast<std::size_t>(sqlite3_value_bytes(values[1]));
    std::size_t length = bytes >= kSealSize ? bytes - kSealSize : 0;
    if (stored == nullptr || bytes < kSealSize || length < r->record_length ||
        (!r->variable && length != r->record_length) || length > kRecordRoom ||
        !seal_matches(stored, length, position)) {
        char message[96];
        std::snprintf(message, sizeof message, "the record at position %lld is damaged",
                      static_cast<long long>(position));
        sqlite3_result_error(context, message, -1);
        return;
    }
    std::size_t coded = encode_record(stored, length, r->coded);
    seal_record(r->coded, coded, position, sealed_version(stored, length));
    sqlite3_result_blob(context, r->coded, static_cast<int>(coded + kSealSize), SQLITE_TRANSIENT);
}

} // namespace

int store_register_recode(sqlite3* db, uint16_t record_length, bool variable) {
    recoding.record_length = record_length;
    recoding.variable = variable;
    return sqlite3_create_function(db, "recode", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &recoding,
                                   recode, nullptr, nullptr);
}

int store_schema_count(const FileSpec& spec, int format) {
    return kFixedCount + 1 + spec.key_count + 1 + (format >= kEndLogFormat ? kEndCount : 0);
}

void store_schema_object(const FileSpec& spec, int format, int index, SchemaObject* object) {
    const int keys = spec.key_count;
    const bool key_tables = format >= kKeyTablesFormat;
    object->type = "table";
    char part[64];
    if (index > kFixedCount + keys + 1) {
        int end = index - (kFixedCount + keys + 2);
        std::snprintf(object->name, sizeof object->name, "%s", kEndTables[end][0]);
        std::snprintf(object->sql, sizeof object->sql, "%s", kEndTables[end][1]);
    } else if (index < kFixedCount) {
        std::snprintf(object->name, sizeof object->name, "%s", kFixedTables[index][0]);
        std::snprintf(object->sql, sizeof object->sql, "%s", kFixedTables[index][1]);
    } else if (index == kFixedCount) {
        std::snprintf(object->name, sizeof object->name, "records");
        std::snprintf(object->sql, sizeof object->sql,
                      "CREATE TABLE records (position INTEGER PRIMARY KEY, data BLOB NOT NULL");
        for (int key = 0; key < keys; ++key) {
            if (key_tables && !row_keeps_sequence(spec, key, format)) continue;
            if (key_tables) {
                std::snprintf(part, sizeof part, ", s%d INTEGER", key);
            } else {
                std::snprintf(part, sizeof part, ", k%d BLOB, s%d INTEGER", key, key);
            }
            append(object->sql, part);
        }
        append(object->sql, ")");
    } else if (index <= kFixedCount + keys) {
        int key = index - kFixedCount - 1;
        if (key_tables) {
            std::snprintf(object->name, sizeof object->name, "key%d", key);
            std::snprintf(object->sql, sizeof object->sql,
                          "CREATE TABLE key%d (k BLOB NOT NULL, s INTEGER NOT NULL, "
                          "position INTEGER NOT NULL, PRIMARY KEY (k, s)) WITHOUT ROWID",
                          key);
        } else {
            object->type = "index";
            std::snprintf(object->name, sizeof object->name, "records_key%d", key);
            std::snprintf(object->sql, sizeof object->sql,
                          "CREATE INDEX records_key%d ON records (k%d, s%d) WHERE k%d IS NOT NULL",
                          key, key, key, key);
        }
    } else {
        std::snprintf(object->name, sizeof object->name, "statistics");
        statistics_table_sql(keys, object->sql, sizeof object->sql);
    }
    bool index_of_records = !key_tables && index > kFixedCount && index <= kFixedCount + keys;
    std::snprintf(object->table, sizeof object->table, "%s",
                  index_of_records ? "records" : object->name);
}

namespace {

// The status of a failed statement of the upgrade: a record or key entry
// the new tables refuse (a seal or length recode finds wrong, an entry
// without its bytes or sequence, two entries of one place) is a damaged
// file.
int16_t upgrade_status(sqlite3* db, int rc) {
    int primary = rc & 0xFF;
    if (primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT) return kStatusIoError;
    return store_status(db, rc);
}

} // namespace

int16_t store_upgrade(sqlite3* db, const FileSpec& spec, int format, bool may_rebuild) {
    if (format >= kFormatVersion) return kStatusOk;
    if (!may_rebuild) return kStatusTransactionError;
    const int keys = spec.key_count;
    // A file asking for compression whose records format 2 stored whole
    // has them coded now, as its format from here on says.
    bool code = format < kCodedRecordsFormat && (spec.file_flags & kFileFlagCompression) != 0;
    int rc = SQLITE_OK;
    if (code) {
        rc = store_register_recode(db, spec.record_length,
                                   (spec.file_flags & kFileFlagVariableLength) != 0);
        if (rc != SQLITE_OK) return store_status(db, rc);
    }
    SchemaObject object;
    char sql[kSqlSize];
    char part[96];
    // Each key's entries into its table in key order (the old index's), so
    // that the table is written page after page.
    for (int key = 0; key < keys && rc == SQLITE_OK; ++key) {
        store_schema_object(spec, kFormatVersion, kFixedCount + 1 + key, &object);
        rc = run(db, object.sql);
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO key%d (k, s, position) SELECT k%d, s%d, position FROM records "
                      "WHERE k%d IS NOT NULL ORDER BY k%d, s%d",
                      key, key, key, key, key, key);
        if (rc == SQLITE_OK) rc = run(db, sql);
    }
    // The records rebuilt without their key bytes: the old table renamed,
    // the new one made as Create makes it, filled in position order, the
    // old one (and its indexes) dropped.
    if (rc == SQLITE_OK) rc = run(db, "ALTER TABLE records RENAME TO records_before");
    store_schema_object(spec, kFormatVersion, kFixedCount, &object);
    if (rc == SQLITE_OK) rc = run(db, object.sql);
    std::snprintf(sql, sizeof sql, "INSERT INTO records (position, data");
    char values[kSqlSize];
    std::snprintf(values, sizeof values, ") SELECT position, %s",
                  code ? "recode(position, data)" : "data");
    for (int key = 0; key < keys; ++key) {
        if (!row_keeps_sequence(spec, key, kFormatVersion)) continue;
        std::snprintf(part, sizeof part, ", s%d", key);
        append(sql, part);
        std::snprintf(part, sizeof part, ", CASE WHEN k%d IS NULL THEN NULL ELSE s%d END", key,
                      key);
        append(values, part);
    }
    append(sql, values);
    append(sql, " FROM records_before ORDER BY position");
    if (rc == SQLITE_OK) rc = run(db, sql);
    if (rc == SQLITE_OK) rc = run(db, "DROP TABLE records_before");
    // The tables the formats between brought.
    for (int i = store_schema_count(spec, format);
         i < store_schema_count(spec, kFormatVersion) && rc == SQLITE_OK; ++i) {
        store_schema_object(spec, kFormatVersion, i, &object);
        rc = run(db, object.sql);
    }
    if (rc != SQLITE_OK) return upgrade_status(db, rc);
    std::snprintf(sql, sizeof sql, "UPDATE file_specification SET format = %d", kFormatVersion);
    rc = run(db, sql);
    return rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
}

int16_t store_check_schema(sqlite3* db, const FileSpec& spec, int format) {
    sqlite3_stmt* statement = nullptr;
    int rc = prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", &statement);
    if (rc != SQLITE_OK) return store_status(db, rc);
    const int expected = store_schema_count(spec, format);
    bool seen[kMaxSchemaObjects] = {};
    int rows = 0;
    bool exact = true;
    SchemaObject object;
    while (exact && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        auto text = [statement](int column) {
            const unsigned char* value = sqlite3_column_text(statement, column);
            return value != nullptr ? reinterpret_cast<const char*>(value) : "";
        };
        int found = -1;
        for (int i = 0; i < expected && found < 0; ++i) {
            store_schema_object(spec, format, i, &object);
            if (std::strcmp(object.name, text(1)) == 0) found = i;
        }
        exact = found >= 0 && !seen[found] && std::strcmp(object.type, text(0)) == 0 &&
                std::strcmp(object.table, text(2)) == 0 &&
                sqlite3_column_type(statement, 3) == SQLITE_TEXT &&
                std::strcmp(object.sql, text(3)) == 0;
        if (found >= 0) seen[found] = true;
    }
    int16_t status = !exact              ? kStatusIoError
                     : rc != SQLITE_DONE ? store_status(db, rc)
                     : rows != expected  ? kStatusIoError
                                         : kStatusOk;
    sqlite3_finalize(statement);
    return status;
}
