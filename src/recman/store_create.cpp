// Creating a record file (store_create of record_store.h): the new file is
// made whole beside the target, its schema committed and synced, then renamed
// into place and the folder synced. No module state.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_limits.h"
#include "recman/read_ahead.h"
#include "recman/record_store.h"
#include "recman/statistics.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// Writes the file specification rows and every table into a new database. 0 or the status of the failure.
int16_t write_schema(sqlite3* db, const FileSpec& spec) {
    char sql[kSqlSize];
    std::snprintf(sql, sizeof sql, "PRAGMA application_id = %d", kApplicationId);
    int rc = run(db, sql);
    // The rollback journal (SQLite's default, named for the reader): a
    // reader needs no file beside the record file, and each commit changes
    // the header's change counter that readers watch.
    if (rc == SQLITE_OK) rc = run(db, "PRAGMA journal_mode = DELETE");
    if (rc == SQLITE_OK) rc = run(db, "PRAGMA synchronous = FULL");
    if (rc == SQLITE_OK) rc = run(db, "BEGIN");
    if (rc != SQLITE_OK) return store_status(db, rc);
    // Every table and index; the statistics with their row.
    SchemaObject object;
    for (int i = 0; i < store_schema_count(spec, kFormatVersion); ++i) {
        store_schema_object(spec, kFormatVersion, i, &object);
        if (std::strcmp(object.name, "statistics") == 0) {
            if (int16_t status = statistics_create(db, spec.key_count)) return status;
            continue;
        }
        rc = run(db, object.sql);
        if (rc != SQLITE_OK) return store_status(db, rc);
    }

    sqlite3_stmt* statement = nullptr;
    rc = prepare(db, "INSERT INTO file_specification VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
                 &statement);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(statement, 1, kFormatVersion);
        sqlite3_bind_int(statement, 2, spec.record_length);
        sqlite3_bind_int(statement, 3, spec.page_size);
        sqlite3_bind_int(statement, 4, spec.file_flags);
        sqlite3_bind_int(statement, 5, spec.preallocation);
        sqlite3_bind_int(statement, 6, spec.key_count);
        rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    sqlite3_finalize(statement);
    statement = nullptr;
    if (rc == SQLITE_OK) {
        rc = prepare(db, "INSERT INTO key_segments VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     &statement);
    }
    for (int i = 0; i < spec.segment_count && rc == SQLITE_OK; ++i) {
        const SegmentSpec& s = spec.segments[i];
        sqlite3_bind_int(statement, 1, i);
        sqlite3_bind_int(statement, 2, s.key_number);
        sqlite3_bind_int(statement, 3, s.position);
        sqlite3_bind_int(statement, 4, s.length);
        sqlite3_bind_int(statement, 5, s.flags);
        sqlite3_bind_int(statement, 6, s.type);
        sqlite3_bind_int(statement, 7, s.null_value);
        sqlite3_bind_int(statement, 8, s.collating);
        rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    statement = nullptr;
    if (rc == SQLITE_OK) {
        rc = prepare(db, "INSERT INTO collating_sequences VALUES (?1, ?2)", &statement);
    }
    for (int i = 0; i < spec.collating_count && rc == SQLITE_OK; ++i) {
        sqlite3_bind_int(statement, 1, i);
        sqlite3_bind_blob(statement, 2, spec.collating[i], kCollatingSequenceSize, SQLITE_STATIC);
        rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_OK) rc = run(db, "COMMIT");
    return rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
}

// Files SQLite keeps beside a database: write-ahead log, its index, journal.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

void remove_companions(const char* path) {
    for (const char* suffix : kCompanionSuffixes) {
        char companion[kHostPathSize + 48];
        if (std::snprintf(companion, sizeof companion, "%s%s", path, suffix) <
            static_cast<int>(sizeof companion)) {
            std::remove(companion);
        }
    }
}

void remove_file_and_companions(const char* path) {
    std::remove(path);
    remove_companions(path);
}

// What a failed Create answers: a full disk and exhausted memory as
// themselves, anything else as 25.
int16_t create_status(int16_t status) {
    return status == kStatusDiskFull || status == kStatusOutOfMemory ? status
                                                                     : kStatusCreateIoError;
}

// The status for a system error of Create's own file calls.
int16_t system_create_status(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return kStatusDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return kStatusAccessDenied;
    case EEXIST:
        return kStatusFileExists;
    default:
        return kStatusCreateIoError;
    }
}

// Renames the finished file `from` to `to`, over an existing file only with
// `replace` (without it an existing file answers 59, even one that appeared
// since Create looked). False with *status when it cannot.
bool rename_into_place(const char* from, const char* to, bool replace, int16_t* status) {
    int result = replace ? std::rename(from, to)
                         : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (result != 0 && !replace && errno == EINVAL) {
        // A file system without the no-replace rename: a hard link fails the
        // same way on an existing name.
        result = ::link(from, to);
        if (result == 0) std::remove(from);
    }
    if (result == 0) return true;
    *status = system_create_status(errno);
    return false;
}

// Makes the rename itself durable: the folder's entry is synced.
void sync_folder_of(const char* path) {
    char folder[kHostPathSize];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else if (slash == folder) {
        folder[1] = '\0';
    } else {
        *slash = '\0';
    }
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

int16_t store_create(const char* path, const FileSpec& spec, bool replace) {
    // The new file is made whole under a name of its own beside the target,
    // then renamed over it in one step: a Create that fails, or a crash while
    // it runs, leaves the old file (or no file) at the path, never half a file.
    char temporary[kHostPathSize + 32];
    if (std::snprintf(temporary, sizeof temporary, "%s.create-XXXXXX", path) >=
        static_cast<int>(sizeof temporary)) {
        return kStatusInvalidFileName;
    }
    int fd = mkstemp(temporary);
    if (fd < 0) return system_create_status(errno);
    ::close(fd);

    sqlite3* db = nullptr;
    // Through the read-ahead VFS, as every connection of the engine: it
    // takes the errno of a failed call for store_status.
    int rc = sqlite3_open_v2(temporary, &db, SQLITE_OPEN_READWRITE, read_ahead_vfs());
    int16_t status = rc == SQLITE_OK ? kStatusOk : store_status(db, rc);
    if (status == kStatusOk) {
        sqlite3_extended_result_codes(db, 1);
        status = write_schema(db, spec);
    }
    // The schema's commit is in the file and synced (rollback journal): the
    // close has nothing left to write.
    if (status != kStatusOk) status = create_status(status);
    if (sqlite3_close(db) != SQLITE_OK && status == kStatusOk) status = kStatusCreateIoError;
    if (status == kStatusOk) {
        // A log or journal left beside an old file must not be replayed into
        // the new one.
        remove_companions(path);
        if (!rename_into_place(temporary, path, replace, &status)) {
            remove_file_and_companions(temporary);
            return status;
        }
        remove_companions(temporary); // a journal the close could not remove
        sync_folder_of(path);
        return kStatusOk;
    }
    remove_file_and_companions(temporary);
    return status;
}
