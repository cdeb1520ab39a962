// The whole-file check: every layer of a record file read once and compared
// with what the layer above says of it, each disagreement told as one line.
//   the file     its size against SQLite's header; its specification
//   the pages    SQLite's integrity check (b-tree pages, index entries
//                against their rows), as SQLite words it
//   the records  each one's seal, its coding (in a compressed file) and
//                length, and the sequences its row keeps
//   the entries  every key's entries (its table; in formats 2 and 3 its
//                index) against the entries the records' bytes and rows
//                give, counted and hashed, and where they differ each
//                entry against the record it points at and each record
//                against its entry, to name the places
//   the counts   the statistics Stat answers against the records and each
//                key's distinct values counted
// No module state.
#include "recman/file_check.h"

#include <sqlite3.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recman/checksum.h"
#include "recman/engine.h"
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

// What the records give of each key's entries: how many there must be and
// a digest of them (a sum of one hash per entry, so the order does not
// count), to hold against the entries the file holds.
struct EntrySide {
    long count[kMaxKeys];
    uint64_t digest[kMaxKeys];
};

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// The hash of one key entry: its bytes, its position and (where the
// record's row keeps it, `with_sequence`) its sequence.
uint64_t entry_hash(const void* bytes, int length, bool with_sequence, int64_t sequence,
                    int64_t position) {
    uint64_t h = 1469598103934665603u;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < length; ++i) h = (h ^ b[i]) * 1099511628211u;
    h = mix(h ^ static_cast<uint64_t>(length));
    h = mix(h ^ static_cast<uint64_t>(position));
    return with_sequence ? mix(h ^ static_cast<uint64_t>(sequence)) : h;
}

// The query of every record in physical order: position, data, then the
// row's sequence of every key (NULL where it keeps none).
std::string records_query(const FileSpec& spec, int format) {
    std::string sql = "SELECT position, data";
    for (int key = 0; key < spec.key_count; ++key) {
        sql += row_keeps_sequence(spec, key, format) ? ", s" + std::to_string(key) : ", NULL";
    }
    return sql + " FROM records ORDER BY position";
}

// The record of the row `statement` stands on (column 1 its data) into
// *record (decoded into `decoded` in a compressed file). False when it is
// damaged, told with its place when `checker` is given.
bool record_of_row(sqlite3_stmt* statement, int column, const FileSpec& spec, int64_t position,
                   uint8_t* decoded, const uint8_t** record, Checker* checker) {
    bool variable = (spec.file_flags & kFileFlagVariableLength) != 0;
    const uint8_t* stored = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
    std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    std::size_t least = spec.coded ? kSealSize : spec.record_length + kSealSize;
    if (stored == nullptr || bytes < least || (!variable && !spec.coded && bytes != least)) {
        if (checker != nullptr) {
            checker->tell("position %" PRId64 ": %zu bytes stored, a record takes %s%zu", position,
                          bytes, variable || spec.coded ? "at least " : "", least);
        }
        return false;
    }
    std::size_t length = bytes - kSealSize;
    if (!seal_matches(stored, length, position)) {
        if (checker != nullptr) {
            checker->tell("position %" PRId64 ": checksum does not match the record", position);
        }
        return false;
    }
    *record = stored;
    if (!spec.coded) return true;
    // A compressed file's record: its coding decoded, whose length must be
    // one a record of the file has.
    long decoded_length = decode_record(stored, length, decoded, spec.key_end);
    if (decoded_length == kCodingDamaged) {
        if (checker != nullptr) {
            checker->tell("position %" PRId64 ": the record's coding is damaged", position);
        }
        return false;
    }
    if (decoded_length < spec.record_length || (!variable && decoded_length != spec.record_length)) {
        if (checker != nullptr) {
            checker->tell("position %" PRId64 ": the coding gives %ld bytes, a record takes %s%u",
                          position, decoded_length, variable ? "at least " : "",
                          spec.record_length);
        }
        return false;
    }
    *record = decoded;
    return true;
}

// Every record in physical order: its length, seal and coding, and the
// sequence its row keeps of each key it has. Adds each sound record's
// entries to *side; the positions of the damaged ones go to *damaged
// (their entries are not held against them: they are told already).
void check_records(sqlite3* db, const FileSpec& spec, int format, Checker& checker,
                   EntrySide* side, std::set<int64_t>* damaged) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, records_query(spec, format).c_str(), -1, &statement, nullptr) !=
        SQLITE_OK) {
        checker.tell("records: cannot be read: %s", sqlite3_errmsg(db));
        return;
    }
    int64_t position = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++checker.summary.records;
        position = sqlite3_column_int64(statement, kColumnPosition);
        uint8_t decoded[kMaxRecordLength];
        const uint8_t* record = nullptr;
        if (!record_of_row(statement, kColumnData, spec, position, decoded, &record, &checker)) {
            damaged->insert(position);
            continue;
        }
        RowKeys keys;
        record_keys(spec, record, &keys);
        for (int key = 0; key < spec.key_count; ++key) {
            if (keys.null_key[key]) continue;
            bool with_sequence = row_keeps_sequence(spec, key, format);
            if (with_sequence &&
                sqlite3_column_type(statement, column_sequence(key)) != SQLITE_INTEGER) {
                checker.tell("position %" PRId64 ": key %d has no sequence in the record's row",
                             position, key);
            }
            ++side->count[key];
            side->digest[key] += entry_hash(keys.encoded[key], keys.length[key], with_sequence,
                                            sqlite3_column_int64(statement, column_sequence(key)),
                                            position);
        }
    }
    if (rc != SQLITE_DONE) {
        checker.tell("records: reading stopped after position %" PRId64 ": %s", position,
                     sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
}

// Where key `key`'s entries are (its table, or in formats 2 and 3 its index
// on the records row), as the check names it.
const char* entries_holder(int format) { return format >= kKeyTablesFormat ? "table" : "index"; }

// Names the entries of key `key` that disagree with the records: each entry
// against the record it points at (there must be one, whose bytes give the
// entry's key and whose row keeps its sequence, where it keeps one), then
// each sound record with the key against its entry.
void name_entry_problems(sqlite3* db, const FileSpec& spec, int format, int key,
                         const std::set<int64_t>& damaged, Checker& checker) {
    const bool with_sequence = row_keeps_sequence(spec, key, format);
    const std::string n = std::to_string(key);
    const std::string row_sequence = with_sequence ? "r.s" + n : "NULL";
    std::string sql =
        format >= kKeyTablesFormat
            ? "SELECT e.position, e.k, e.s, r.data, " + row_sequence + " FROM key" + n +
                  " AS e LEFT JOIN records AS r ON r.position = e.position"
            : "SELECT e.position, e.k" + n + ", e.s" + n + ", r.data, " + row_sequence +
                  " FROM records AS e INDEXED BY records_key" + n +
                  " LEFT JOIN records AS r NOT INDEXED ON r.position = e.position WHERE e.k" + n +
                  " IS NOT NULL";
    // Per position: 1 an entry points at it that its record does not give,
    // 2 its record has no entry.
    std::map<int64_t, int> found;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const bool entries_ready = rc == SQLITE_OK;
    while (entries_ready && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        int64_t position = sqlite3_column_int64(statement, 0);
        if (damaged.count(position) != 0) continue;
        if (sqlite3_column_type(statement, 3) == SQLITE_NULL) {
            checker.tell("key %d: an entry points at position %" PRId64 ", which holds no record",
                         key, position);
            continue;
        }
        uint8_t decoded[kMaxRecordLength];
        const uint8_t* record = nullptr;
        if (!record_of_row(statement, 3, spec, position, decoded, &record, nullptr)) continue;
        RowKeys keys;
        record_keys(spec, record, &keys);
        int length = sqlite3_column_bytes(statement, 1);
        bool matches = !keys.null_key[key] && sqlite3_column_type(statement, 1) == SQLITE_BLOB &&
                       length == keys.length[key] &&
                       (length == 0 ||
                        std::memcmp(sqlite3_column_blob(statement, 1), keys.encoded[key],
                                    static_cast<std::size_t>(length)) == 0) &&
                       (!with_sequence || (sqlite3_column_type(statement, 4) == SQLITE_INTEGER &&
                                           sqlite3_column_int64(statement, 4) ==
                                               sqlite3_column_int64(statement, 2)));
        if (!matches) found[position] |= 1;
    }
    if (rc != SQLITE_DONE) {
        checker.tell("key %d: reading its %s stopped: %s", key, entries_holder(format),
                     sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);

    sql = format >= kKeyTablesFormat
              ? "SELECT count(*) FROM key" + n + " WHERE k = ?1 AND position = ?2" +
                    (with_sequence ? " AND s = ?3" : "")
              : "SELECT count(*) FROM records INDEXED BY records_key" + n + " WHERE k" + n +
                    " = ?1 AND position = ?2 AND s" + n + " = ?3";
    sqlite3_stmt* entry = nullptr;
    statement = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &entry, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db, records_query(spec, format).c_str(), -1, &statement, nullptr);
    }
    const bool records_ready = rc == SQLITE_OK;
    while (records_ready && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        int64_t position = sqlite3_column_int64(statement, kColumnPosition);
        uint8_t decoded[kMaxRecordLength];
        const uint8_t* record = nullptr;
        if (damaged.count(position) != 0 ||
            !record_of_row(statement, kColumnData, spec, position, decoded, &record, nullptr)) {
            continue;
        }
        RowKeys keys;
        record_keys(spec, record, &keys);
        if (keys.null_key[key]) continue;
        sqlite3_bind_blob(entry, 1, keys.encoded[key], keys.length[key], SQLITE_STATIC);
        sqlite3_bind_int64(entry, 2, position);
        if (with_sequence) {
            sqlite3_bind_value(entry, 3, sqlite3_column_value(statement, column_sequence(key)));
        }
        int64_t entries = 0;
        if (store_read_number(entry, &entries) != kStatusOk) {
            rc = sqlite3_errcode(db);
            break;
        }
        if (entries == 0) found[position] |= 2;
    }
    if (rc != SQLITE_DONE) {
        checker.tell("key %d: its entries cannot be looked up: %s", key, sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_finalize(entry);

    for (const auto& [position, kind] : found) {
        if (kind == 3) {
            checker.tell("position %" PRId64 ": key %d entry does not match the record", position,
                         key);
        } else if (kind == 1) {
            checker.tell("key %d: an entry points at position %" PRId64
                         ", whose record holds another entry",
                         key, position);
        } else {
            checker.tell("position %" PRId64 ": key %d has no entry", position, key);
        }
    }
}

// Every key's entries against what the records give: counted and hashed in
// one read of the key's table (or index); where they disagree, each entry
// and each record is looked at to name the places.
void check_entries(sqlite3* db, const FileSpec& spec, int format, const EntrySide& side,
                   const std::set<int64_t>& damaged, Checker& checker) {
    for (int key = 0; key < spec.key_count; ++key) {
        const bool with_sequence = row_keeps_sequence(spec, key, format);
        const std::string n = std::to_string(key);
        std::string sql = format >= kKeyTablesFormat
                              ? "SELECT k, s, position FROM key" + n
                              : "SELECT k" + n + ", s" + n + ", position FROM records INDEXED BY "
                                "records_key" + n + " WHERE k" + n + " IS NOT NULL";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            checker.tell("key %d: its %s cannot be read: %s", key, entries_holder(format),
                         sqlite3_errmsg(db));
            continue;
        }
        long count = 0;
        long held = 0; // entries of damaged records among them
        uint64_t digest = 0;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            int64_t position = sqlite3_column_int64(statement, 2);
            ++count;
            if (damaged.count(position) != 0) {
                ++held;
                continue;
            }
            digest += entry_hash(sqlite3_column_blob(statement, 0), sqlite3_column_bytes(statement, 0),
                                 with_sequence, sqlite3_column_int64(statement, 1), position);
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) {
            checker.tell("key %d: reading its %s stopped: %s", key, entries_holder(format),
                         sqlite3_errmsg(db));
            continue;
        }
        if (count - held == side.count[key] && digest == side.digest[key]) continue;
        name_entry_problems(db, spec, format, key, damaged, checker);
        if (count - held != side.count[key]) {
            checker.tell("key %d: the %s holds %ld entries, the records %ld", key,
                         entries_holder(format), count - held, side.count[key]);
        }
    }
}

// The statistics Stat answers against the records and key values counted.
void check_statistics(sqlite3* db, const FileSpec& spec, int format, Checker& checker) {
    StatisticsCheck figures;
    if (statistics_check(db, spec.key_count, format, &figures) != kStatusOk) {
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
    } else if (store_check_schema(db, spec, format) != kStatusOk) {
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
    if (checker.summary.readable) check_pages(db, checker);
    if (checker.summary.readable && status == kStatusOk) {
        EntrySide side{};
        std::set<int64_t> damaged;
        check_records(db, spec, format, checker, &side, &damaged);
        check_entries(db, spec, format, side, damaged, checker);
        check_statistics(db, spec, format, checker);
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
