// The whole-file check: every layer of a record file read once and compared
// with what the layer above says of it, each disagreement told as one line.
//   the file     its size against SQLite's header; its specification
//   the pages    SQLite's integrity check (b-tree pages, index entries
//                against their rows), as SQLite words it
//   the records  each one's seal, its coding (in a compressed file) and
//                length, and each key entry of its row against the key its
//                bytes give
//   the indexes  each entry against the row it points at
//   the counts   the records against the entries of every key's index, and
//                the statistics Stat answers against the records and each
//                key's distinct values counted
// No module state.
#include "recman/file_check.h"

#include <sqlite3.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recman/checksum.h"
#include "recman/file_lock.h"
#include "recman/read_ahead.h"
#include "recman/record_coding.h"
#include "recman/recman_internal.h"
#include "recman/record_store.h"
#include "recman/statistics.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// Messages SQLite's integrity check gives at most.
constexpr int kIntegrityMessages = 1000;
// Room for one line.
constexpr std::size_t kLineSize = 512;

// The problems are held until the check ends: a read that failed meanwhile
// makes what was found after it (pages SQLite could not get, records it did
// not reach) no finding about the file's bytes, and only the failed read is
// told then.
struct Checker {
    CheckReport report;
    void* context;
    CheckSummary summary;
    std::vector<std::string> lines;

    // Holds one problem (printf-style).
    __attribute__((format(printf, 2, 3))) void tell(const char* format, ...) {
        char line[kLineSize];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        lines.emplace_back(line);
        ++summary.problems;
    }

    // Tells what was found, or only the read that failed after failure
    // number `mark` of the engine's VFS (the check could not read the file).
    void finish(unsigned mark) {
        const StorageFailure& failure = last_storage_failure();
        if (failure.number != mark) {
            lines.clear();
            std::string line = "file: could not ";
            line += std::strcmp(failure.action, "reading") == 0   ? "read "
                    : std::strcmp(failure.action, "syncing") == 0 ? "sync "
                                                                  : "write ";
            line += failure.path;
            if (failure.offset >= 0) line += " at byte " + std::to_string(failure.offset);
            line += std::string(": ") + std::strerror(failure.error);
            lines.push_back(line);
            summary.readable = false;
        }
        for (const std::string& line : lines) report(line.c_str(), context);
        summary.problems = static_cast<long>(lines.size());
    }
};

// SQLite's integrity check, one line per message; true when it told any.
bool check_pages(sqlite3* db, Checker& checker) {
    long before = checker.summary.problems;
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "PRAGMA integrity_check(%d)", kIntegrityMessages);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        checker.tell("file: integrity check cannot run: %s", sqlite3_errmsg(db));
        return true;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const char* message = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (message == nullptr || std::strcmp(message, "ok") == 0) continue;
        // A message may hold several lines, the first naming the database.
        while (*message != 0) {
            const char* end = std::strchr(message, '\n');
            int length = end != nullptr ? static_cast<int>(end - message)
                                        : static_cast<int>(std::strlen(message));
            if (length > 0 && std::strncmp(message, "*** in database", 15) != 0) {
                checker.tell("pages: %.*s", length, message);
            }
            message += length + (end != nullptr ? 1 : 0);
        }
    }
    if (rc != SQLITE_DONE) checker.tell("pages: integrity check stopped: %s", sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return checker.summary.problems > before;
}

// Every record in physical order: its seal, its length, its key entries.
// Counts into entries[key] the rows that have an entry on each key.
void check_records(sqlite3* db, const FileSpec& spec, Checker& checker, long* entries) {
    char sql[kSqlSize] = "SELECT position, data";
    char part[32];
    for (int key = 0; key < spec.key_count; ++key) {
        std::snprintf(part, sizeof part, ", k%d, s%d", key, key);
        append(sql, part);
    }
    append(sql, " FROM records ORDER BY position");
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        checker.tell("records: cannot be read: %s", sqlite3_errmsg(db));
        return;
    }
    bool variable = (spec.file_flags & kFileFlagVariableLength) != 0;
    int64_t position = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++checker.summary.records;
        position = sqlite3_column_int64(statement, kColumnPosition);
        for (int key = 0; key < spec.key_count; ++key) {
            if (sqlite3_column_type(statement, column_key(key)) != SQLITE_NULL) ++entries[key];
        }
        const uint8_t* stored = static_cast<const uint8_t*>(sqlite3_column_blob(statement, kColumnData));
        std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, kColumnData));
        std::size_t least = spec.coded ? kSealSize : spec.record_length + kSealSize;
        if (stored == nullptr || bytes < least || (!variable && !spec.coded && bytes != least)) {
            checker.tell("position %" PRId64 ": %zu bytes stored, a record takes %s%zu", position,
                         bytes, variable || spec.coded ? "at least " : "", least);
            continue;
        }
        std::size_t length = bytes - kSealSize;
        if (!seal_matches(stored, length, position)) {
            checker.tell("position %" PRId64 ": checksum does not match the record", position);
            continue;
        }
        // A compressed file's record: its coding decoded, whose length must
        // be one a record of the file has.
        uint8_t decoded[kMaxRecordLength];
        const uint8_t* record = stored;
        if (spec.coded) {
            long decoded_length = decode_record(stored, length, decoded, spec.key_end);
            if (decoded_length == kCodingDamaged) {
                checker.tell("position %" PRId64 ": the record's coding is damaged", position);
                continue;
            }
            if (decoded_length < spec.record_length ||
                (!variable && decoded_length != spec.record_length)) {
                checker.tell("position %" PRId64 ": the coding gives %ld bytes, a record takes %s%u",
                             position, decoded_length, variable ? "at least " : "",
                             spec.record_length);
                continue;
            }
            record = decoded;
        }
        for (int key = 0; key < spec.key_count; ++key) {
            bool null_entry = sqlite3_column_type(statement, column_key(key)) == SQLITE_NULL;
            bool null_key = key_is_null(spec, key, record);
            uint8_t value[kMaxKeyLength];
            uint8_t encoded[kMaxKeyLength];
            int encoded_length = 0;
            if (!null_key) {
                extract_key_value(spec, key, record, value);
                encoded_length = encode_key_value(spec, key, value, encoded);
            }
            int entry_length = sqlite3_column_bytes(statement, column_key(key));
            const void* entry = sqlite3_column_blob(statement, column_key(key));
            bool matches =
                null_entry ? null_key
                           : !null_key &&
                                 sqlite3_column_type(statement, column_key(key)) == SQLITE_BLOB &&
                                 sqlite3_column_type(statement, column_sequence(key)) ==
                                     SQLITE_INTEGER &&
                                 entry_length == encoded_length &&
                                 (entry_length == 0 ||
                                  std::memcmp(entry, encoded,
                                              static_cast<std::size_t>(entry_length)) == 0);
            if (!matches) {
                checker.tell("position %" PRId64 ": key %d entry does not match the record",
                             position, key);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        checker.tell("records: reading stopped after position %" PRId64 ": %s", position,
                     sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
}

// Every entry of every key's index against the record it points at: an
// entry must lead to a record whose own key entry and sequence it holds.
// SQLite's integrity check finds such an entry (a row missing from the index,
// or a wrong number of entries) but names no place; on a file it passes,
// every row has its entries and the indexes hold no more, so this runs only
// after it found something.
void check_index_entries(sqlite3* db, const FileSpec& spec, Checker& checker) {
    for (int key = 0; key < spec.key_count; ++key) {
        char sql[kSqlSize];
        std::snprintf(sql, sizeof sql,
                      "SELECT i.position, r.position IS NULL FROM records AS i INDEXED BY "
                      "records_key%d LEFT JOIN records AS r NOT INDEXED ON r.position = i.position "
                      "WHERE i.k%d IS NOT NULL AND (r.position IS NULL OR r.k%d IS NOT i.k%d OR "
                      "r.s%d IS NOT i.s%d) ORDER BY i.position",
                      key, key, key, key, key, key);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            checker.tell("key %d: its index cannot be read: %s", key, sqlite3_errmsg(db));
            continue;
        }
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            int64_t position = sqlite3_column_int64(statement, 0);
            if (sqlite3_column_int(statement, 1) != 0) {
                checker.tell("key %d: an index entry points at position %" PRId64
                             ", which holds no record",
                             key, position);
            } else {
                checker.tell("key %d: an index entry points at position %" PRId64
                             ", whose record holds another entry",
                             key, position);
            }
        }
        if (rc != SQLITE_DONE) {
            checker.tell("key %d: reading its index stopped: %s", key, sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    }
}

// The entries of every key's index against the records that have one.
void check_counts(sqlite3* db, const FileSpec& spec, Checker& checker, const long* entries) {
    for (int key = 0; key < spec.key_count; ++key) {
        char sql[kSqlSize];
        std::snprintf(sql, sizeof sql,
                      "SELECT count(*) FROM records INDEXED BY records_key%d WHERE k%d IS NOT NULL",
                      key, key);
        sqlite3_stmt* statement = nullptr;
        long indexed = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            indexed = static_cast<long>(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        if (indexed < 0) {
            checker.tell("key %d: its index cannot be counted: %s", key, sqlite3_errmsg(db));
        } else if (indexed != entries[key]) {
            checker.tell("key %d: the index holds %ld entries, the records %ld", key, indexed,
                         entries[key]);
        }
    }
}

// The statistics Stat answers against the records and key values counted.
void check_statistics(sqlite3* db, const FileSpec& spec, Checker& checker) {
    StatisticsCheck figures;
    if (statistics_check(db, spec.key_count, &figures) != kStatusOk) {
        checker.tell("statistics: cannot be counted: %s", sqlite3_errmsg(db));
        return;
    }
    if (!figures.stored_readable) {
        checker.tell("statistics: not one row of counts in range");
        return;
    }
    if (figures.stored_records != figures.counted_records) {
        checker.tell("statistics: %" PRId64 " records stored, %" PRId64 " counted",
                     figures.stored_records, figures.counted_records);
    }
    for (int key = 0; key < spec.key_count; ++key) {
        if (figures.stored_unique[key] != figures.counted_unique[key]) {
            checker.tell("key %d: %" PRId64 " distinct values stored, %" PRId64 " counted", key,
                         figures.stored_unique[key], figures.counted_unique[key]);
        }
    }
}

// The checks that need SQLite, under one read lock.
void check_database(const char* path, const FileHold* hold, Checker& checker) {
    // Read-write where the file allows it, only so that SQLite rolls back
    // what a crashed writer left in the journal first; the check writes
    // nothing itself.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        read_ahead_vfs()) != SQLITE_OK) {
        checker.tell("file: cannot be opened: %s", db != nullptr ? sqlite3_errmsg(db) : "no memory");
        checker.summary.readable = false;
        sqlite3_close(db);
        return;
    }
    store_wait_for_locks(db); // as long as a call waits for a writer's lock
    store_begin_call();       // the whole check is one call, with one deadline
    read_ahead_fetch(db);
    run(db, "BEGIN");
    FileSpec spec;
    int format = 0;
    int16_t status = store_read_specification(db, &spec, &format);
    if (status == kStatusOk) {
        checker.summary.format = format;
        checker.summary.compressed = spec.coded;
    }
    if (status == kStatusNotRecordFile) {
        checker.tell("file: not a record file of format %d to %d", kOldestFormatVersion,
                     kFormatVersion);
        checker.summary.readable = false;
    } else if (status == kStatusFileInUse) {
        checker.tell("file: locked by a writer");
        checker.summary.readable = false;
    } else if (status != kStatusOk) {
        checker.tell("file: the file specification is damaged");
    } else if (store_check_schema(db, spec.key_count, format) != kStatusOk) {
        checker.tell("file: the schema is not the one format %d has", format);
        status = kStatusIoError;
    }
    FileFigures figures{};
    if (checker.summary.readable && !file_in_log_mode(hold) &&
        check_file_size(hold, &figures) != kStatusOk) {
        if (!figures.count_valid) {
            checker.tell("file: the header's page count is not valid");
        } else {
            checker.tell("file: %" PRIu64 " bytes, the header says %" PRIu32 " pages of %" PRIu32
                         " (%" PRIu64 " bytes)",
                         figures.size, figures.pages, figures.page_size,
                         static_cast<uint64_t>(figures.pages) * figures.page_size);
        }
    }
    bool pages_damaged = checker.summary.readable && check_pages(db, checker);
    if (checker.summary.readable && status == kStatusOk) {
        long entries[kMaxKeys] = {};
        check_records(db, spec, checker, entries);
        if (pages_damaged) check_index_entries(db, spec, checker);
        check_counts(db, spec, checker, entries);
        check_statistics(db, spec, checker);
    }
    run(db, "COMMIT");
    sqlite3_close(db);
}

} // namespace

CheckSummary check_record_file(const char* path, CheckReport report, void* context) {
    Checker checker{report, context, CheckSummary{true, 0, 0, 0, false}, {}};
    const unsigned failures_before = last_storage_failure().number;
    FileHold* hold = nullptr;
    int16_t status = hold_file(path, false, &hold);
    if (status == kStatusOk) {
        status = check_file_kind(hold);
        if (status == kStatusIoError) note_storage_failure("reading", path, 0, errno);
    }
    switch (status) {
    case kStatusOk:
        check_database(path, hold, checker);
        break;
    case kStatusFileNotFound: checker.tell("file: not found"); break;
    case kStatusFileInUse: checker.tell("file: held exclusively by another program"); break;
    case kStatusNotRecordFile:
        checker.tell("file: not a record file of format %d to %d (not SQLite, or another "
                     "program's file in write-ahead-log mode)",
                     kOldestFormatVersion, kFormatVersion);
        break;
    default: checker.tell("file: cannot be read"); break;
    }
    if (status != kStatusOk) checker.summary.readable = false;
    release_file(hold);
    checker.finish(failures_before);
    return checker.summary;
}
