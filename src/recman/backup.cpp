// The online backup of a record file (see backup.h).
//
// Why a snapshot in write-ahead-log mode: SQLite's backup starts over whenever
// another connection writes the source between two steps, so a file the board
// writes every few seconds might never finish copying. A read transaction held
// across all steps pins one snapshot of the file instead; in WAL mode a reader
// never blocks a writer (the log only grows until the backup ends), so the
// copy is consistent and no insert waits on it.
//
// In a rollback-journal mode (the record manager's) a held read lock stops
// every commit, so the copy first goes in steps that lock alone: a writer
// waits one step at most, and a file nobody writes meanwhile is copied so.
// A write between steps starts that copy over, and a file the board keeps
// writing would never be done; after kStepwiseRestarts restarts, or once it
// has changed and kStepwiseSeconds have gone by, the file is copied whole
// under one read lock instead. Under the lock no page changes, so the file's
// bytes are the database as it stood; they are copied as they lie
// (copy_file_range: 0.2 s for the 470 MB of a million users, against 0.8 to
// 1.1 s for SQLite's backup stepped over all pages), after a read of the
// whole file without the lock, so that the copy under it never waits for the
// disk. The copy is synced after the lock is released.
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
};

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

// Checks the seal of every record of the finished copy at `temporary` (the
// source `name` as it stood at the backup's moment), in physical order, so
// that a damaged source is never copied as if it were sound. True when every
// seal matches; false with `error` naming the first damaged record, or what
// kept the copy from being read.
bool copy_is_sound(const std::string& temporary, const std::string& name, std::string& error) {
    sqlite3* db = nullptr;
    // Read-write: its last close then removes the log and index that a copy
    // in write-ahead-log mode makes beside it.
    int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             read_ahead_vfs());
    FileSpec spec;
    int16_t status = rc == SQLITE_OK ? store_read_specification(db, &spec) : kStatusIoError;
    sqlite3_stmt* statement = nullptr;
    if (status == kStatusOk) {
        rc = sqlite3_prepare_v2(db, "SELECT position, data FROM records ORDER BY position", -1,
                                &statement, nullptr);
    }
    bool variable = status == kStatusOk && (spec.file_flags & kFileFlagVariableLength) != 0;
    bool sound = status == kStatusOk && rc == SQLITE_OK;
    int64_t position = 0;
    while (sound && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        position = sqlite3_column_int64(statement, 0);
        const uint8_t* stored = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 1));
        std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
        // A compressed file's record is as long as its coding gives.
        long length = stored == nullptr || bytes < kSealSize ? -1
                      : spec.coded ? decoded_length(stored, bytes - kSealSize)
                                   : static_cast<long>(bytes - kSealSize);
        bool fits = length >= spec.record_length && (variable || length == spec.record_length);
        if (!fits || !seal_matches(stored, bytes - kSealSize, position)) {
            error = name + ": the record at position " + std::to_string(position) +
                    " is damaged (its checksum does not match); no backup made (userfile check "
                    "tells every problem)";
            sound = false;
        }
    }
    if (status != kStatusOk) {
        error = name + ": the file specification cannot be read back from the copy; no backup made";
    } else if (rc != SQLITE_DONE && error.empty()) {
        error = name + ": damaged after the record at position " + std::to_string(position) +
                ": " + sqlite3_errmsg(db) + "; no backup made";
        sound = false;
    }
    sqlite3_finalize(statement);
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
            if (!failed) failed = !open_copy(c, temporary, destination, error);
            Steps steps = Steps::kFailed;
            if (!failed) {
                steps = copy_in_steps(c, copy.fd, source, destination, snapshot, error, report,
                                      progress);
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
