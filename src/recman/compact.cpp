// The rewrite of a record file into the compressed format (compact.h): the
// old file read under an exclusive hold, its rows copied into a new file
// made by store_create beside it (records stored whole coded and sealed
// again by the store's recode SQL function, the key entries moved into the
// key tables, everything else as it was), the
// new file checked whole, then renamed over the old one and the folder
// synced. No module state.
#include "recman/compact.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recman/file_lock.h"
#include "recman/read_ahead.h"
#include "recman/record_store.h"
#include "recman/store_sql.h"

using namespace store_sql;

namespace {

// The SQLite error of `db` as a sentence.
std::string sqlite_error(sqlite3* db, const char* doing) {
    return std::string(doing) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
}

// Reads the old file's specification, format and number of free pages (and
// puts a file left in its write-ahead log back in its rollback journal).
// True with *spec, *format and *free_pages.
bool read_old_file(const std::string& path, FileSpec* spec, int* format, int64_t* free_pages,
                   std::string& error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             read_ahead_vfs());
    bool ok = rc == SQLITE_OK;
    if (!ok) error = sqlite_error(db, "the file cannot be opened");
    if (ok) {
        store_wait_for_locks(db);
        store_begin_call();
        // Nothing else holds the file: a log left beside it goes back into it.
        ok = run(db, "PRAGMA journal_mode = DELETE") == SQLITE_OK;
        if (!ok) error = sqlite_error(db, "the file's log cannot be taken back");
    }
    if (ok && run(db, "BEGIN") != SQLITE_OK) {
        error = sqlite_error(db, "the file cannot be read");
        ok = false;
    }
    if (ok) {
        int16_t status = store_read_specification(db, spec, format);
        if (status == kStatusOk) status = store_check_schema(db, *spec, *format);
        // An End over several files that did not finish leaves its log in
        // the file until the record manager's next open takes it back.
        int64_t pending = 0;
        if (status == kStatusOk && *format >= kEndLogFormat) {
            sqlite3_stmt* statement = nullptr;
            if (prepare(db,
                        "SELECT (SELECT count(*) FROM end_markers) + "
                        "(SELECT count(*) FROM end_redo) + (SELECT count(*) FROM end_members)",
                        &statement) == SQLITE_OK) {
                status = store_read_number(statement, &pending);
            }
            sqlite3_finalize(statement);
        }
        if (status == kStatusOk) {
            sqlite3_stmt* statement = nullptr;
            if (prepare(db, "PRAGMA freelist_count", &statement) == SQLITE_OK) {
                status = store_read_number(statement, free_pages);
            }
            sqlite3_finalize(statement);
        }
        if (status == kStatusOk && pending > 0) {
            error = "an End over several files left its log in it: open it once with the "
                    "record manager first (userfile stat)";
            ok = false;
        } else if (status == kStatusNotRecordFile) {
            error = "not a record file";
            ok = false;
        } else if (status != kStatusOk) {
            error = "the file's specification or schema is damaged (status " +
                    std::to_string(status) + ")";
            ok = false;
        }
        run(db, "COMMIT");
    }
    sqlite3_close(db);
    return ok;
}

// Copies every row of the old file (attached as "old") into the new one at
// `copy` under one transaction; true with the number of records.
bool copy_rows(const std::string& path, const std::string& copy, const FileSpec& spec,
               int format, long* records, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        read_ahead_vfs()) != SQLITE_OK) {
        error = sqlite_error(db, "the new file cannot be opened");
        sqlite3_close(db);
        return false;
    }
    int rc = store_register_recode(db, spec.record_length,
                                   (spec.file_flags & kFileFlagVariableLength) != 0);
    sqlite3_stmt* attach = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS old", -1, &attach, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(attach) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    sqlite3_finalize(attach);
    // The records in position order, each one's bytes coded unless they
    // are already, then each key's entries in key order: out of the key
    // columns of an older format's records, or out of the old key tables.
    // The old file's schema was checked: its columns are its format's.
    const bool tables = format >= kKeyTablesFormat;
    std::string sql = "INSERT INTO records (position, data";
    std::string values = std::string(") SELECT position, ") +
                         (spec.coded ? "data" : "recode(position, data)");
    for (int key = 0; key < spec.key_count; ++key) {
        if (!row_keeps_sequence(spec, key, kFormatVersion)) continue;
        std::string n = std::to_string(key);
        sql += ", s" + n;
        values += tables ? ", s" + n : ", CASE WHEN k" + n + " IS NULL THEN NULL ELSE s" + n + " END";
    }
    sql += values + " FROM old.records ORDER BY position;";
    for (int key = 0; key < spec.key_count; ++key) {
        std::string n = std::to_string(key);
        sql += "INSERT INTO key" + n + " (k, s, position) ";
        sql += tables ? "SELECT k, s, position FROM old.key" + n + " ORDER BY k, s;"
                      : "SELECT k" + n + ", s" + n + ", position FROM old.records WHERE k" + n +
                            " IS NOT NULL ORDER BY k" + n + ", s" + n + ";";
    }
    if (rc == SQLITE_OK) rc = run(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* count = nullptr;
    if (rc == SQLITE_OK) rc = prepare(db, "SELECT count(*) FROM old.records", &count);
    if (rc == SQLITE_OK) rc = sqlite3_step(count) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    if (rc == SQLITE_OK) *records = static_cast<long>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    if (rc == SQLITE_OK) rc = run(db, sql.c_str());
    if (rc == SQLITE_OK) {
        rc = run(db,
                 "UPDATE file_specification SET next_sequence = "
                 "(SELECT next_sequence FROM old.file_specification);"
                 "DELETE FROM statistics; INSERT INTO statistics SELECT * FROM old.statistics;");
    }
    if (rc == SQLITE_OK) rc = run(db, "COMMIT");
    if (rc != SQLITE_OK) {
        error = sqlite_error(db, "the records cannot be copied");
        run(db, "ROLLBACK");
    }
    run(db, "DETACH old");
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) {
        error = "the new file cannot be closed";
        return false;
    }
    return rc == SQLITE_OK;
}

long long size_of(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Makes the rename durable: the folder's entry is synced.
void sync_folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes the new file and whatever SQLite left beside it.
void remove_copy(const std::string& copy) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((copy + suffix).c_str());
}

} // namespace

bool compact_record_file(const std::string& path, std::string& error, CompactReport& done,
                         CheckReport report, void* context) {
    done = CompactReport{};
    FileHold* hold = nullptr;
    int16_t status = hold_file(path.c_str(), true, &hold);
    if (status == kStatusOk) status = check_file_kind(hold);
    if (status != kStatusOk) {
        release_file(hold);
        error = status == kStatusFileInUse     ? "in use by another program"
                : status == kStatusNotRecordFile ? "not a record file"
                : status == kStatusFileNotFound  ? "no such file"
                                                 : "cannot be read (status " +
                                                       std::to_string(status) + ")";
        return false;
    }
    FileSpec spec;
    int format = 0;
    int64_t free_pages = 0;
    bool ok = read_old_file(path, &spec, &format, &free_pages, error);
    // A file brought to this format keeps its old tables' pages free: a
    // rewrite leaves them out.
    if (ok && spec.coded && format == kFormatVersion && free_pages == 0) {
        done.already = true;
        release_file(hold);
        return true;
    }
    done.before = size_of(path);
    const std::string copy = path + ".compact";
    if (ok) {
        // The same specification, asking for compression.
        FileSpec compressed = spec;
        compressed.file_flags = static_cast<uint16_t>(spec.file_flags | kFileFlagCompression);
        compressed.coded = true;
        status = store_create(copy.c_str(), compressed, false);
        if (status == kStatusFileExists) {
            error = copy + " exists (left by an earlier compact?): remove it first";
            release_file(hold);
            return false;
        }
        if (status != kStatusOk) error = "the new file cannot be made (status " +
                                         std::to_string(status) + ")";
        ok = status == kStatusOk;
    }
    if (ok) ok = copy_rows(path, copy, spec, format, &done.records, error);
    if (ok) {
        CheckSummary check = check_record_file(copy.c_str(), report, context);
        if (!check.readable || check.problems > 0 || check.records != done.records) {
            error = "the new file did not pass its check";
            ok = false;
        }
    }
    // The new file takes the old one's owner where this user may give it
    // (root may; anyone may keep their own), and its permission bits.
    struct stat info;
    if (ok && ::stat(path.c_str(), &info) == 0) {
        if (::chown(copy.c_str(), info.st_uid, info.st_gid) != 0) {
            // Another owner than this user's: the file stays this user's.
        }
        ::chmod(copy.c_str(), info.st_mode & 07777);
    }
    if (ok && ::rename(copy.c_str(), path.c_str()) != 0) {
        error = std::string("the new file cannot replace the old one: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        remove_copy(copy);
        release_file(hold);
        return false;
    }
    sync_folder_of(path);
    done.after = size_of(path);
    release_file(hold);
    return true;
}
