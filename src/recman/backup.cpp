// The online backup of a record file (see backup.h).
//
// Why a snapshot in write-ahead-log mode: SQLite's backup starts over whenever
// another connection writes the source between two steps, so a file the board
// writes every few seconds might never finish copying. A read transaction held
// across all steps pins one snapshot of the file instead; in WAL mode a reader
// never blocks a writer (the log only grows until the backup ends), so the
// copy is consistent and no insert waits on it. Only SQLite knows which pages
// of that snapshot lie in the log, so its backup copies them.
//
// In a rollback-journal mode (the record manager's at rest) a held read lock
// stops every commit, so the copy goes in steps that lock alone: a writer
// waits one step at most. Under a shared lock the file's bytes are the
// database, so each step reads its pages as they lie, in large pieces, and
// writes them to the copy with the lock let go; the file's data version,
// the same at every step, shows that no write came between (SQLite's backup,
// stepped through the copy's pager a page at a time, took four times as
// long). A write between steps starts that copy over, and a file the board
// keeps writing would never be done; after kStepwiseRestarts restarts, or
// once it has changed and kStepwiseSeconds have gone by, the file is copied
// whole under one read lock instead, its bytes as they lie
// (copy_file_range), after a read of the whole file without the lock, so
// that the copy under it never waits for the disk. The copy is synced after
// the lock is released.
//
// The seals of the finished copy are read from its pages (SealWalk) rather
// than through a walk of SQLite's over every row, which took longer than
// the copy itself.
//
// No module state.
#include "recman/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "recman/checksum.h"
#include "recman/read_ahead.h"
#include "recman/record_coding.h"
#include "recman/record_store.h"
#include "recman/store_sql.h"
#include "recman/table_pages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pages copied by one step: about a megabyte with 4 KiB pages, so in a
// rollback-journal mode a commit waits a few milliseconds at most for a step.
constexpr int kPagesPerStep = 256;
// Pages copied between two syncs of the copy (4 MiB with 4 KiB pages). The
// board's commits are synced too, and on a journaling file system a sync may
// wait for all the data written before it: a copy synced only at its end made
// one commit wait for most of the file to reach the disk (0.4 to 0.8 s on a
// million users), this keeps such a wait near 20 ms.
constexpr long kPagesPerSync = 1024;
// Bytes of the copy made under one lock written back at a time once the lock
// is released: a commit beside it waits for one piece at most (4 MiB pieces
// made the board's inserts take about 60 ms while it lasted, 1 MiB 25 ms).
constexpr off_t kBytesPerSync = 1 << 20;
// Restarts of the stepwise copy (rollback-journal mode) after which the file
// is copied under one read lock; the copy also goes there when the file has
// changed once and the stepwise copy has run this long.
constexpr int kStepwiseRestarts = 2;
constexpr double kStepwiseSeconds = 5.0;
// Bytes taken by one call while the file is read ahead and copied under the
// lock.
constexpr std::size_t kBytesPerCall = 8 << 20;
// Bytes taken by one read or write of SQLite's file layer while the pages
// are copied in steps: the most a call takes there is under 128 KiB.
constexpr std::size_t kBytesPerFileCall = 64 << 10;
// How long opening or reading the source waits for another program's lock,
// and how often it tries the lock meanwhile, as the record manager does.
constexpr int kBusyTimeoutMilliseconds = 2000;
constexpr int kBusyPollMicroseconds = 1000;
// Files SQLite may keep beside a database.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// SQLite's busy handler of the source: one poll's sleep, then the lock is
// tried again, until the polls add up to the wait. Tried this often, the
// lock is taken in a gap between the commits of a program that writes
// without pause (SQLite's own wait, sleeping up to 100 ms, seldom met one).
int wait_for_lock(void*, int tries) {
    if (tries >= kBusyTimeoutMilliseconds * 1000 / kBusyPollMicroseconds) return 0;
    ::usleep(kBusyPollMicroseconds);
    return 1;
}

// Removes `path` and whatever SQLite left beside it.
void remove_with_companions(const std::string& path) {
    ::unlink(path.c_str());
    for (const char* suffix : kCompanionSuffixes) ::unlink((path + suffix).c_str());
}

// Syncs the folder at `path` to disk; false with errno set.
bool sync_folder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Syncs the `size` bytes of the file `fd` to disk a piece at a time, then
// its size and place; false with errno set. Written back in one go, a copy
// made under the lock made a commit of the board wait for all of it.
bool sync_in_pieces(int fd, off_t size) {
    for (off_t at = 0; at < size; at += kBytesPerSync) {
        if (::sync_file_range(fd, at, kBytesPerSync,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            return false;
        }
    }
    return ::fsync(fd) == 0;
}

// A descriptor, closed when it goes. One of the source, or of the copy, must
// outlive SQLite's connection to that file: closing any descriptor of a file
// drops the process's locks on it, SQLite's included.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Moves `from` to `to` unless `to` exists; false with errno set (EEXIST when
// it does). A file system without the no-replace rename gets a hard link and
// an unlink, which refuse an existing name the same way.
bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The connections of one backup, closed (in order) when it goes.
struct Connections {
    sqlite3* source = nullptr;
    sqlite3* copy = nullptr;
    sqlite3_backup* backup = nullptr;
    ~Connections() {
        if (backup != nullptr) sqlite3_backup_finish(backup);
        sqlite3_close(copy);
        sqlite3_close(source);
    }
};

// The first column of the one row of `sql` on `db` as a number, or -1 with
// `error` set.
long long number_of(sqlite3* db, const char* sql, const std::string& name, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    long long number = -1;
    if (rc == SQLITE_ROW) {
        number = sqlite3_column_int64(statement, 0);
    } else {
        error = name + ": " + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    return number;
}

// The reason for a failed SQLite call with result `code` on the source `name`.
std::string source_error(int code, const std::string& name) {
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        return name + ": locked by another program; try again";
    }
    return name + ": " + sqlite3_errstr(code);
}

// True when the source database is in write-ahead-log mode; false with
// `error` set when it cannot be read (then `failed` is set too).
bool in_wal_mode(sqlite3* db, const std::string& name, std::string& error, bool& failed) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA main.journal_mode", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    bool wal = false;
    if (rc == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(statement, 0);
        wal = mode != nullptr && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    } else {
        error = source_error(rc, name);
        failed = true;
    }
    sqlite3_finalize(statement);
    return wal;
}

// How the stepwise copy ended.
enum class Steps {
    kDone,     // every page copied
    kFailed,   // `error` says why
    kChanging, // restarted too often: to be copied under one lock
    kLogged,   // the file moved to the write-ahead log meanwhile
};

// The copy opened through the engine's VFS (read_ahead.h) as a file of its
// own, not as a database: its pages are written there in large pieces, and
// a failing write fails, and is kept as the last storage failure, as one of
// SQLite's would.
struct CopyFile {
    sqlite3_vfs* vfs = nullptr;
    std::vector<uint64_t> room; // the VFS's file object
    sqlite3_file* file = nullptr;
    sqlite3_filename name = nullptr; // lives as long as the open file
    ~CopyFile() { close(); }
    void close() {
        if (file != nullptr && file->pMethods != nullptr) file->pMethods->xClose(file);
        file = nullptr;
        sqlite3_free_filename(name);
        name = nullptr;
    }
};

// Opens `path` (made already) into `copy`; false with `error` set.
bool open_copy_file(CopyFile& copy, const std::string& path, const std::string& destination,
                    std::string& error) {
    copy.vfs = sqlite3_vfs_find(read_ahead_vfs());
    int rc = SQLITE_CANTOPEN;
    if (copy.vfs != nullptr) {
        std::vector<char> full(static_cast<std::size_t>(copy.vfs->mxPathname) + 1);
        rc = copy.vfs->xFullPathname(copy.vfs, path.c_str(), copy.vfs->mxPathname, full.data());
        if (rc == SQLITE_OK) {
            copy.name = sqlite3_create_filename(full.data(), "", "", 0, nullptr);
            rc = copy.name != nullptr ? SQLITE_OK : SQLITE_NOMEM;
        }
    }
    if (rc == SQLITE_OK) {
        copy.room.assign((static_cast<std::size_t>(copy.vfs->szOsFile) + 7) / 8, 0);
        sqlite3_file* file = reinterpret_cast<sqlite3_file*>(copy.room.data());
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB;
        rc = copy.vfs->xOpen(copy.vfs, copy.name, file, flags, &flags);
        // A failed open leaves nothing to close.
        if (rc == SQLITE_OK) copy.file = file;
    }
    if (rc != SQLITE_OK) error = "cannot write " + destination + ": " + sqlite3_errstr(rc);
    return rc == SQLITE_OK;
}

// Reads (`write` false) or writes `length` bytes at `data` from or to
// `file` at `offset`, kBytesPerFileCall at a time (SQLite's own file
// layer takes no more in one call); SQLite's result.
int move_bytes(sqlite3_file* file, bool write, char* data, std::size_t length, off_t offset) {
    int rc = SQLITE_OK;
    for (std::size_t at = 0; at < length && rc == SQLITE_OK; at += kBytesPerFileCall) {
        int amount = static_cast<int>(std::min(length - at, kBytesPerFileCall));
        rc = write ? file->pMethods->xWrite(file, data + at, amount, offset + static_cast<off_t>(at))
                   : file->pMethods->xRead(file, data + at, amount, offset + static_cast<off_t>(at));
    }
    return rc;
}

// Starts writing back the bytes of the copy `fd` from `from` to `to` at once,
// and waits for those more than kBytesPerSync before `to` (from `*waited`
// on), so that no more than that is ever under way or dirty: a commit of
// another program, which on a journaling file system may wait for every
// block allocated before it, never waits for much of the copy. The copy's
// size and place are left to the final sync, and so is all of it on a file
// system that cannot write back a range. False with errno set.
bool write_back(int fd, off_t from, off_t to, off_t* waited) {
    if (::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE) != 0) {
        return errno == EINVAL || errno == ENOSYS || errno == ESPIPE;
    }
    if (to - *waited < 2 * kBytesPerSync) return true;
    off_t until = to - kBytesPerSync;
    if (::sync_file_range(fd, *waited, until - *waited,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        return false;
    }
    *waited = until;
    return true;
}

// Copies the source `name`, open on `db` in a rollback-journal mode, into
// `copy` (`copy_fd`) as its bytes lie, kPagesPerStep pages a step, each read
// under a read lock of its own (the lock is let go before the pages are
// written): under a shared lock no program changes the file, and a write
// between two steps changes the file's data version, which starts the copy
// over. The steps of one pass all read the same version, so the copy is the
// file as it stood then. kChanging after too many restarts, as
// copy_in_steps; kLogged when the file moved to the write-ahead log (its
// bytes are then not all of the database), with the restart that found it
// counted.
Steps copy_pages_in_steps(sqlite3* db, CopyFile& copy, int copy_fd, const std::string& name,
                          const std::string& destination, std::string& error,
                          BackupReport& report, const BackupProgress& progress) {
    sqlite3_file* from = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &from) != SQLITE_OK ||
        from == nullptr || from->pMethods == nullptr) {
        error = name + ": " + sqlite3_errstr(SQLITE_CANTOPEN);
        return Steps::kFailed;
    }
    const Clock::time_point start = Clock::now();
    long long version = -1;
    long long page_size = 0;
    long long done = 0;
    off_t waited = 0;
    std::vector<char> buffer;
    for (;;) {
        int rc = store_sql::run(db, "BEGIN; SELECT count(*) FROM sqlite_schema");
        if (rc != SQLITE_OK) {
            error = source_error(sqlite3_extended_errcode(db), name);
            store_sql::run(db, "ROLLBACK");
            return Steps::kFailed;
        }
        long long now = number_of(db, "PRAGMA main.data_version", name, error);
        bool failed = now < 0;
        if (!failed && now != version) {
            if (version >= 0) ++report.restarts;
            version = now;
            done = 0;
            waited = 0;
            bool logged = in_wal_mode(db, name, error, failed);
            if (!failed && logged) {
                store_sql::run(db, "COMMIT");
                return Steps::kLogged;
            }
            if (!failed) page_size = number_of(db, "PRAGMA main.page_size", name, error);
            failed = failed || page_size <= 0;
        }
        long long pages = failed ? -1 : number_of(db, "PRAGMA main.page_count", name, error);
        long long count = std::min<long long>(kPagesPerStep, pages - done);
        failed = failed || pages < 0 || count < 0;
        if (!failed && count > 0) {
            buffer.resize(static_cast<std::size_t>(count * page_size));
            rc = move_bytes(from, false, buffer.data(), buffer.size(),
                            static_cast<off_t>(done * page_size));
            if (rc != SQLITE_OK) {
                error = name + ": " + sqlite3_errstr(rc);
                failed = true;
            }
        }
        store_sql::run(db, "COMMIT");
        if (failed) return Steps::kFailed;
        const off_t at = static_cast<off_t>(done * page_size);
        const off_t end = static_cast<off_t>((done + count) * page_size);
        if (count > 0) {
            rc = move_bytes(copy.file, true, buffer.data(), buffer.size(), at);
            if (rc != SQLITE_OK) {
                error = "cannot write " + destination + ": " + sqlite3_errstr(rc);
                return Steps::kFailed;
            }
        }
        done += count;
        if ((count > 0 && !write_back(copy_fd, at, end, &waited)) ||
            (done == pages && ::ftruncate(copy_fd, end) != 0)) {
            error = "cannot write " + destination + ": " + std::strerror(errno);
            return Steps::kFailed;
        }
        if (progress) progress(static_cast<long>(done), static_cast<long>(pages));
        if (done == pages) {
            report.pages = static_cast<long>(pages);
            return Steps::kDone;
        }
        if (report.restarts > kStepwiseRestarts ||
            (report.restarts > 0 && seconds_since(start) > kStepwiseSeconds)) {
            return Steps::kChanging;
        }
    }
}

// Copies the pages of the source `name` into the copy for `destination`
// through `c` in steps, syncing the copy (`copy_fd`) as it grows. With
// `snapshot` the source's read transaction is open already and every step
// reads it; else each step locks alone, and the copy stops as kChanging once
// another program's writes restarted it too often.
Steps copy_in_steps(Connections& c, int copy_fd, const std::string& name,
                    const std::string& destination, bool snapshot, std::string& error,
                    BackupReport& report, const BackupProgress& progress) {
    c.backup = sqlite3_backup_init(c.copy, "main", c.source, "main");
    if (c.backup == nullptr) {
        error = name + ": " + sqlite3_errmsg(c.copy);
        return Steps::kFailed;
    }
    const Clock::time_point start = Clock::now();
    long last_done = 0;
    long synced = 0; // pages done at the last sync
    int rc;
    while ((rc = sqlite3_backup_step(c.backup, kPagesPerStep)) == SQLITE_OK || rc == SQLITE_DONE) {
        long total = sqlite3_backup_pagecount(c.backup);
        long done = total - sqlite3_backup_remaining(c.backup);
        // A step that did not move past the last one started the copy over.
        if (rc == SQLITE_OK && last_done > 0 && done <= last_done) ++report.restarts;
        last_done = done;
        if (done < synced) synced = 0;
        if (done - synced >= kPagesPerSync) {
            if (::fdatasync(copy_fd) != 0) {
                error = "cannot write " + destination + ": " + std::strerror(errno);
                return Steps::kFailed;
            }
            synced = done;
        }
        if (progress) progress(done, total);
        if (rc == SQLITE_DONE) {
            report.pages = total;
            break;
        }
        if (!snapshot && (report.restarts > kStepwiseRestarts ||
                          (report.restarts > 0 && seconds_since(start) > kStepwiseSeconds))) {
            return Steps::kChanging;
        }
    }
    int finished = sqlite3_backup_finish(c.backup);
    c.backup = nullptr;
    if (rc == SQLITE_DONE && finished == SQLITE_OK) return Steps::kDone;
    error = source_error(rc == SQLITE_DONE ? finished : rc, name);
    return Steps::kFailed;
}

// Reads the file `fd` from end to end, to have it in memory before it is
// copied under the lock. A failed read is left to that copy to report.
void read_ahead(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    std::vector<char> buffer(kBytesPerCall);
    off_t at = 0;
    ssize_t got;
    while ((got = ::pread(fd, buffer.data(), buffer.size(), at)) > 0) at += got;
}

// Copies `length` bytes of `from` into `to` from offset 0, in the kernel
// where the file systems allow it; false with errno set (EIO when `from`
// ends first).
bool copy_bytes(int from, int to, off_t length) {
    bool in_kernel = true;
    std::vector<char> buffer;
    off_t at = 0;
    while (at < length) {
        std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - at, kBytesPerCall));
        ssize_t got = -1;
        if (in_kernel) {
            loff_t in = at;
            loff_t out = at;
            got = ::copy_file_range(from, &in, to, &out, want, 0);
            // Not between these two file systems: read and write instead.
            if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                            errno == EOPNOTSUPP)) {
                in_kernel = false;
                buffer.resize(kBytesPerCall);
            }
        }
        if (!in_kernel) {
            got = ::pread(from, buffer.data(), want, at);
            if (got > 0 && ::pwrite(to, buffer.data(), static_cast<std::size_t>(got), at) != got) {
                return false;
            }
        }
        if (got < 0) return false;
        if (got == 0) {
            errno = EIO;
            return false;
        }
        at += got;
    }
    return true;
}

// Copies the source `name` (SQLite's connection `db`, and `source_fd`, a
// descriptor of the same file) into the file `copy_fd` under one read lock
// of the source. The copy is not synced; `progress` is called once, after
// the lock is released. False with `error` set.
bool copy_under_lock(sqlite3* db, int source_fd, int copy_fd, const std::string& name,
                     const std::string& destination, std::string& error, BackupReport& report,
                     const BackupProgress& progress) {
    read_ahead(source_fd);
    if (::ftruncate(copy_fd, 0) != 0) {
        error = "cannot write " + destination + ": " + std::strerror(errno);
        return false;
    }
    // The first read takes the read lock, after SQLite has rolled back what a
    // crashed writer left; the file then holds exactly the pages the
    // database has.
    int rc = store_sql::run(db, "BEGIN; SELECT count(*) FROM sqlite_schema");
    if (rc != SQLITE_OK) {
        error = source_error(sqlite3_extended_errcode(db), name);
        store_sql::run(db, "ROLLBACK");
        return false;
    }
    const Clock::time_point locked = Clock::now();
    long long page_size = number_of(db, "PRAGMA main.page_size", name, error);
    long long pages = page_size > 0 ? number_of(db, "PRAGMA main.page_count", name, error) : -1;
    bool ok = pages >= 0;
    // The descriptor must be of the file SQLite holds the lock of.
    struct stat held;
    struct stat named;
    if (ok && (::fstat(source_fd, &held) != 0 || ::stat(name.c_str(), &named) != 0 ||
               held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
        error = name + ": replaced by another program during the backup";
        ok = false;
    }
    if (ok) {
        report.pages = static_cast<long>(pages);
        ok = copy_bytes(source_fd, copy_fd, static_cast<off_t>(pages * page_size));
        if (!ok) error = "cannot write " + destination + ": " + std::strerror(errno);
    }
    store_sql::run(db, "COMMIT");
    report.lock_seconds = seconds_since(locked);
    report.under_lock = ok;
    // Shown once the lock is gone: the display never adds to a writer's wait.
    if (ok && progress) progress(report.pages, report.pages);
    return ok;
}

// Opens the copy `temporary` (for `destination`) into c.copy. It needs no
// journal and no syncs of SQLite's: it is thrown away on any failure and
// synced by the backup. False with `error` set.
bool open_copy(Connections& c, const std::string& temporary, const std::string& destination,
               std::string& error) {
    int rc = sqlite3_open_v2(temporary.c_str(), &c.copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             read_ahead_vfs());
    if (rc == SQLITE_OK) {
        rc = store_sql::run(c.copy, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    }
    if (rc != SQLITE_OK) {
        error = "cannot write " + destination + ": " +
                (c.copy != nullptr ? sqlite3_errmsg(c.copy) : sqlite3_errstr(rc));
        return false;
    }
    return true;
}

// The words for the damaged record at `position` of the source `name`.
std::string damaged_record(const std::string& name, int64_t position) {
    return name + ": the record at position " + std::to_string(position) +
           " is damaged (its checksum does not match); no backup made (userfile check tells "
           "every problem)";
}

// The words for a copy of `name` that could not be read on after the record
// at `position`, for `reason`.
std::string damaged_after(const std::string& name, int64_t position, const char* reason) {
    return name + ": damaged after the record at position " + std::to_string(position) + ": " +
           reason + "; no backup made";
}

// True when the stored record `bytes` long at `stored` (null: no data) has
// the length of a record of `spec`, the seal not counted.
bool fits(const FileSpec& spec, const uint8_t* stored, std::size_t bytes) {
    long length = stored == nullptr || bytes < kSealSize ? -1
                  : spec.coded ? decoded_length(stored, bytes - kSealSize)
                               : static_cast<long>(bytes - kSealSize);
    bool variable = (spec.file_flags & kFileFlagVariableLength) != 0;
    return length >= spec.record_length && (variable || length == spec.record_length);
}

// The seals of the records table read from the pages of the copy, in the
// order of its rows (their positions), without SQLite's walk (table_pages.h):
// a page or a cell that does not hold together stops the walk as malformed.
class SealWalk {
public:
    enum class End {
        kSound,     // every record's seal matched
        kDamaged,   // the record at position() did not
        kMalformed, // a page past the record at position() does not hold together
        kUnread,    // a page past the record at position() could not be read (read_result())
    };

    // The copy's main file `file` of geometry `g`; the records' data is
    // column `data_column` of each row.
    SealWalk(sqlite3_file* file, const table_pages::PageGeometry& g, int data_column,
             const FileSpec& spec)
        : file_(file), g_(g), data_column_(data_column), spec_(spec),
          levels_(table_pages::kMaxTreeDepth, std::vector<uint8_t>(static_cast<std::size_t>(g.page_size))),
          overflow_(static_cast<std::size_t>(g.page_size)) {}

    // Walks the table whose root is page `root`.
    End run(long long root) {
        End end = visit(root, 0);
        return end == End::kSound ? flush() : end;
    }
    int64_t position() const { return position_; }
    int read_result() const { return read_result_; }

private:
    // Page `number` into `page`; the walk's end when it cannot be.
    End read(long long number, std::vector<uint8_t>& page) {
        // More pages than the file has: a loop.
        if (number < 1 || number > g_.pages || ++visited_ > g_.pages) return malformed();
        read_result_ = file_->pMethods->xRead(file_, page.data(), static_cast<int>(g_.page_size),
                                              (number - 1) * g_.page_size);
        if (read_result_ == SQLITE_OK) return End::kSound;
        End end = flush();
        return end == End::kSound ? End::kUnread : end;
    }

    // The records met so far checked first: one of them may be damaged.
    End malformed() {
        End end = flush();
        return end == End::kSound ? End::kMalformed : end;
    }

    // Checks the seals of the records kept in batch_.
    End flush() {
        if (batch_.empty()) return End::kSound;
        int count = static_cast<int>(batch_.size());
        int broken = first_broken_seal(batch_.data(), count);
        position_ = batch_[static_cast<std::size_t>(broken < count ? broken : count - 1)].position;
        batch_.clear();
        return broken < count ? End::kDamaged : End::kSound;
    }

    // The page `number` at `depth` of the tree and all below it.
    End visit(long long number, int depth) {
        if (depth >= table_pages::kMaxTreeDepth) return malformed();
        std::vector<uint8_t>& page = levels_[static_cast<std::size_t>(depth)];
        End end = read(number, page);
        if (end != End::kSound) return end;
        table_pages::PageHeader header;
        if (!table_pages::page_header(page.data(), number, g_, &header)) return malformed();
        for (std::size_t i = 0; i < header.cells && end == End::kSound; ++i) {
            std::size_t cell = table_pages::cell_at(page.data(), header, g_, i);
            if (cell == 0) return malformed();
            end = header.interior ? visit(table_pages::be32(&page[cell]), depth + 1)
                                  : row(page, cell);
        }
        if (end != End::kSound) return end;
        // A leaf's rows are checked before its page is read over.
        return header.interior ? visit(table_pages::be32(&page[header.at + 8]), depth + 1)
                               : flush();
    }

    // The row in the cell at byte `cell` of the leaf `page`.
    End row(const std::vector<uint8_t>& page, std::size_t cell) {
        table_pages::LeafCell found;
        if (!table_pages::leaf_cell(page.data(), cell, g_, &found)) return malformed();
        const bool spilled = found.local < found.size;
        const uint8_t* payload = found.payload;
        if (spilled) {
            // Checked alone: the payload is put together in spill_.
            End checked = flush();
            if (checked != End::kSound) return checked;
            checked = gather(found.payload, found.local, found.size, found.overflow);
            if (checked != End::kSound) return checked;
            payload = spill_.data();
        }
        uint64_t type = 0;
        const uint8_t* data = nullptr;
        uint64_t bytes = 0;
        if (!table_pages::record_column(payload, found.size, data_column_, &type, &data, &bytes)) {
            return malformed();
        }
        // No data, or data that is no blob or text: no stored record.
        const uint8_t* stored = data != nullptr && type >= 12 ? data : nullptr;
        if (!fits(spec_, stored, static_cast<std::size_t>(bytes))) {
            End checked = flush();
            if (checked != End::kSound) return checked;
            position_ = found.rowid;
            return End::kDamaged;
        }
        batch_.push_back({stored, static_cast<std::size_t>(bytes) - kSealSize, found.rowid});
        return spilled ? flush() : End::kSound;
    }

    // The payload of `size` bytes whose first `local` lie at `p` and the
    // rest in the chain of overflow pages from `next`, into spill_.
    End gather(const uint8_t* p, uint64_t local, uint64_t size, long long next) {
        spill_.assign(p, p + local);
        const std::size_t room = static_cast<std::size_t>(g_.usable - 4);
        while (spill_.size() < size) {
            if (next == 0) return malformed();
            End end = read(next, overflow_);
            if (end != End::kSound) return end;
            next = table_pages::be32(overflow_.data());
            std::size_t bytes = std::min<std::size_t>(room, size - spill_.size());
            spill_.insert(spill_.end(), overflow_.begin() + 4, overflow_.begin() + 4 + bytes);
        }
        return End::kSound;
    }

    sqlite3_file* file_;
    table_pages::PageGeometry g_;
    int data_column_;
    const FileSpec& spec_;
    std::vector<std::vector<uint8_t>> levels_; // the page read at each depth
    std::vector<uint8_t> overflow_;            // the overflow page read last
    std::vector<uint8_t> spill_;               // a spilled payload put together
    std::vector<SealInput> batch_;             // records met, their seals not yet checked
    long long visited_ = 0;                    // pages read
    int64_t position_ = 0;                     // the last record checked, or the damaged one
    int read_result_ = SQLITE_OK;              // SQLite's answer to the last read
};

// Checks the seals through SealWalk over the copy open on `db` (in a read
// transaction), its records table's root at `root`. True when every seal
// matches; false with `error` set.
bool pages_are_sound(sqlite3* db, long long root, int data_column, const FileSpec& spec,
                     const std::string& name, std::string& error) {
    sqlite3_file* file = nullptr;
    uint8_t header[table_pages::kFileHeader];
    sqlite3_int64 bytes = 0;
    int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc == SQLITE_OK) rc = file->pMethods->xRead(file, header, sizeof header, 0);
    if (rc == SQLITE_OK) rc = file->pMethods->xFileSize(file, &bytes);
    table_pages::PageGeometry g;
    if (rc == SQLITE_OK && !table_pages::geometry_of(header, bytes, &g)) rc = SQLITE_CORRUPT;
    if (rc != SQLITE_OK) {
        if (error.empty()) error = damaged_after(name, 0, sqlite3_errstr(rc));
        return false;
    }
    SealWalk walk(file, g, data_column, spec);
    switch (walk.run(root)) {
    case SealWalk::End::kSound: return true;
    case SealWalk::End::kDamaged: error = damaged_record(name, walk.position()); break;
    case SealWalk::End::kMalformed:
        error = damaged_after(name, walk.position(), sqlite3_errstr(SQLITE_CORRUPT));
        break;
    case SealWalk::End::kUnread:
        error = damaged_after(name, walk.position(), sqlite3_errstr(walk.read_result()));
        break;
    }
    return false;
}

// Checks the seals through SQLite's walk of the records table, in the
// order of the positions: for a table SealWalk does not know.
bool rows_are_sound(sqlite3* db, const FileSpec& spec, const std::string& name,
                    std::string& error) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT position, data FROM records ORDER BY position", -1,
                                &statement, nullptr);
    bool sound = rc == SQLITE_OK;
    int64_t position = 0;
    while (sound && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        position = sqlite3_column_int64(statement, 0);
        const uint8_t* stored = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 1));
        std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
        if (!fits(spec, stored, bytes) || !seal_matches(stored, bytes - kSealSize, position)) {
            error = damaged_record(name, position);
            sound = false;
        }
    }
    if (rc != SQLITE_DONE && error.empty()) {
        error = damaged_after(name, position, sqlite3_errmsg(db));
        sound = false;
    }
    sqlite3_finalize(statement);
    return sound;
}

// Checks the seal of every record of the finished copy at `temporary` (the
// source `name` as it stood at the backup's moment), in the order of their
// positions, so that a damaged source is never copied as if it were sound.
// True when every seal matches; false with `error` naming the first damaged
// record, or what kept the copy from being read.
bool copy_is_sound(const std::string& temporary, const std::string& name, std::string& error) {
    sqlite3* db = nullptr;
    // Read-write: its last close then removes the log and index that a copy
    // in write-ahead-log mode makes beside it.
    int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             read_ahead_vfs());
    FileSpec spec;
    int16_t status = rc == SQLITE_OK ? store_read_specification(db, &spec) : kStatusIoError;
    bool sound = false;
    if (status != kStatusOk) {
        error = name + ": the file specification cannot be read back from the copy; no backup made";
    } else if (store_sql::run(db, "BEGIN; SELECT count(*) FROM sqlite_schema") != SQLITE_OK) {
        error = damaged_after(name, 0, sqlite3_errmsg(db));
    } else {
        int data_column = 0;
        long long root = table_pages::records_root(db, &data_column);
        sound = root > 0 ? pages_are_sound(db, root, data_column, spec, name, error)
                         : rows_are_sound(db, spec, name, error);
        store_sql::run(db, "COMMIT");
    }
    sqlite3_close(db);
    return sound;
}

// What a failed read, write, sync or truncate kept by the engine's VFS since
// failure number `mark` says, told of the file it struck: the partial copy
// `temporary` as the destination it stands for. Empty when none failed.
std::string storage_words(unsigned mark, const std::string& temporary,
                          const std::string& destination) {
    const StorageFailure& failure = last_storage_failure();
    if (failure.number == mark) return std::string();
    std::string path = failure.path;
    std::string copy_name = std::filesystem::path(temporary).filename().string();
    bool copy = path.size() >= copy_name.size() &&
                path.compare(path.size() - copy_name.size(), copy_name.size(), copy_name) == 0;
    bool reading = std::strcmp(failure.action, "reading") == 0;
    if (copy && !reading) return "cannot write " + destination + ": " + std::strerror(failure.error);
    std::string words = std::string("I/O error ") + failure.action + " " +
                        (copy ? "the copy for " + destination : path);
    if (failure.offset >= 0) words += " at byte " + std::to_string(failure.offset);
    return words + ": " + std::strerror(failure.error);
}

// The partial copies beside `destination` that backups to it left when they
// were killed: named DEST.partial-PID-XXXXXX, their process gone and no
// process holding their lock (a running backup holds its own from the start
// to the end), so that a copy in progress is never touched. Removed with
// whatever SQLite left beside them.
void remove_stale_partials(const std::string& destination) {
    std::filesystem::path target(destination);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = target.filename().string() + ".partial-";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // PID, a dash, and mkostemp's six characters: nothing else is ours.
        const std::string rest = name.substr(prefix.size());
        std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.size() != dash + 7 ||
            rest.find_first_not_of("0123456789") != dash) {
            continue;
        }
        long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = entry.path().string();
        Descriptor stale;
        stale.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (stale.fd < 0 || ::flock(stale.fd, LOCK_EX | LOCK_NB) != 0) continue;
        remove_with_companions(path);
    }
}

} // namespace

bool backup_record_file(const std::string& source, const std::string& destination,
                        std::string& error, BackupReport& report, const BackupProgress& progress) {
    report = BackupReport{};
    const unsigned failures_before = last_storage_failure().number;
    struct stat info;
    if (::lstat(destination.c_str(), &info) == 0) {
        error = destination + ": file already exists";
        return false;
    }
    struct stat source_info;
    if (::stat(source.c_str(), &source_info) != 0) {
        error = source + ": " + std::strerror(errno);
        return false;
    }

    // The copy is made under a name of its own in the destination's folder,
    // so the rename at the end is atomic. The name holds this process's id
    // and the copy stays locked while it is made: what a killed backup left
    // is known by both, and the next backup to the same destination removes it.
    remove_stale_partials(destination);
    std::string pattern = destination + ".partial-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Descriptor copy;
    copy.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy.fd < 0 || ::flock(copy.fd, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot write " + destination + ": " + std::strerror(errno);
        if (copy.fd >= 0) ::unlink(name.data());
        return false;
    }
    const std::string temporary = name.data();

    // A descriptor of the source for the copy under the lock; it lives
    // longer than SQLite's connection to the source.
    Descriptor original;
    original.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (original.fd < 0) {
        error = source + ": " + std::strerror(errno);
        remove_with_companions(temporary);
        return false;
    }

    bool ok = false;
    {
        Connections c;
        // Read-write where the file allows it (SQLite falls back to read-only
        // where it does not): the backup writes nothing, but the last
        // connection to close a file in WAL mode folds the log back and
        // removes it and its index only when it may write.
        int rc = sqlite3_open_v2(source.c_str(), &c.source,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, read_ahead_vfs());
        if (rc != SQLITE_OK) {
            error = source + ": " + (c.source != nullptr ? sqlite3_errmsg(c.source) : sqlite3_errstr(rc));
        } else {
            sqlite3_busy_handler(c.source, wait_for_lock, nullptr);
            bool failed = false;
            bool snapshot = in_wal_mode(c.source, source, error, failed);
            // The first read starts the transaction that pins the snapshot.
            if (!failed && snapshot &&
                store_sql::run(c.source, "BEGIN; SELECT count(*) FROM sqlite_schema") != SQLITE_OK) {
                error = source_error(sqlite3_extended_errcode(c.source), source);
                failed = true;
            }
            Steps steps = Steps::kFailed;
            if (!failed && !snapshot) {
                CopyFile pages;
                if (open_copy_file(pages, temporary, destination, error)) {
                    steps = copy_pages_in_steps(c.source, pages, copy.fd, source, destination,
                                                error, report, progress);
                }
                // What was copied of the file's bytes goes; SQLite's backup,
                // which reads the log, goes on in steps as before.
                if (steps == Steps::kLogged && ::ftruncate(copy.fd, 0) != 0) {
                    error = "cannot write " + destination + ": " + std::strerror(errno);
                    steps = Steps::kFailed;
                }
                failed = steps == Steps::kFailed;
            }
            if (!failed && (snapshot || steps == Steps::kLogged)) {
                failed = !open_copy(c, temporary, destination, error);
                if (!failed) {
                    steps = copy_in_steps(c, copy.fd, source, destination, snapshot, error, report,
                                          progress);
                }
            }
            if (snapshot) store_sql::run(c.source, "COMMIT");
            if (steps == Steps::kChanging) {
                // What SQLite wrote of the copy is dropped with its connection.
                sqlite3_backup_finish(c.backup);
                c.backup = nullptr;
                sqlite3_close(c.copy);
                c.copy = nullptr;
                // A writer that began meanwhile moved the file to the
                // write-ahead log: the file's bytes are no longer the whole
                // database, one snapshot is copied instead, told of once
                // at its end as the copy under the lock is.
                failed = false;
                bool logged = in_wal_mode(c.source, source, error, failed);
                if (!failed && logged) {
                    ok = ::ftruncate(copy.fd, 0) == 0 &&
                         store_sql::run(c.source, "BEGIN; SELECT count(*) FROM sqlite_schema") ==
                             SQLITE_OK;
                    if (!ok) error = source + ": " + sqlite3_errmsg(c.source);
                    if (ok) ok = open_copy(c, temporary, destination, error);
                    if (ok) {
                        ok = copy_in_steps(c, copy.fd, source, destination, true, error, report,
                                           {}) == Steps::kDone;
                    }
                    store_sql::run(c.source, "COMMIT");
                    report.under_lock = ok;
                    if (ok && progress) progress(report.pages, report.pages);
                } else if (!failed) {
                    ok = copy_under_lock(c.source, original.fd, copy.fd, source, destination,
                                         error, report, progress);
                }
            } else {
                ok = steps == Steps::kDone;
            }
        }
        if (ok && sqlite3_close(c.copy) != SQLITE_OK) {
            error = "cannot write " + destination + ": " + sqlite3_errmsg(c.copy);
            ok = false;
        }
        if (ok) c.copy = nullptr;
    }

    // The copy is the source at one moment: its seals are the source's.
    if (ok && !copy_is_sound(temporary, source, error)) ok = false;
    // Written back in pieces when the copy was made under the lock: all of
    // it is still in memory then.
    if (ok && (::fchmod(copy.fd, source_info.st_mode & 07777) != 0 ||
               !(report.under_lock ? sync_in_pieces(copy.fd, ::lseek(copy.fd, 0, SEEK_END))
                                   : ::fsync(copy.fd) == 0))) {
        error = "cannot write " + destination + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && !rename_no_replace(temporary, destination)) {
        error = errno == EEXIST ? destination + ": file already exists"
                                : "cannot write " + destination + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::string words = storage_words(failures_before, temporary, destination);
        if (!words.empty()) error = words;
        remove_with_companions(temporary);
        return false;
    }
    // The new name is on disk once its folder is. A folder that cannot be
    // synced takes the copy back: a failed backup leaves no destination.
    std::filesystem::path folder = std::filesystem::path(destination).parent_path();
    if (!sync_folder(folder.empty() ? "." : folder.string())) {
        error = "cannot sync the folder of " + destination + ": " + std::strerror(errno);
        ::unlink(destination.c_str());
        return false;
    }
    return true;
}
