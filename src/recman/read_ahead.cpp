// The read-ahead VFS (read_ahead.h): a file wrapper that forwards every
// method to the base VFS's file and serves runs of forward page reads of a
// main database out of 64 KB pieces, by copy (reads) or by pointer (fetches).
// The errno behind a failed call of the base is taken at once, before any
// other call can change it, and is what the VFS answers as its last error.
//
// Module state:
//   base_vfs    the VFS wrapped (SQLite's default at the first call); null
//               until then
//   tried       the first call has run
//   usable      the VFS is registered and may be opened through
//   last_error  the errno of the base's last failed call (0 at load)
#include "recman/read_ahead.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/host_limits.h"
#include "recman/long_names.h"
#include "recman/lock_wait.h"

namespace {

// Bytes one read-ahead takes: enough pages to save most read calls, few
// enough to stay in the processor's caches while SQLite takes the pages out
// (bench/scan_floor --read-ahead walks the file in the same pieces).
constexpr int kPieceSize = 64 * 1024;
// Only page-sized reads are read ahead: no smaller than SQLite's smallest
// page, and at most a quarter of a piece, so that a piece holds a run.
constexpr int kSmallestPage = 512;
constexpr int kLargestPage = kPieceSize / 4;
// Forward page reads in a row before a piece is read: a lookup that reads
// a few pages here and there keeps reading them one by one.
constexpr int kRunBeforeReadAhead = 2;

constexpr const char* kVfsName = "corvane-read-ahead";

sqlite3_vfs* base_vfs = nullptr;
bool tried = false;
bool usable = false;
int last_error = 0;

// Passes on an answer of the base. For the failures a system call is behind
// (an I/O error, a file that cannot be opened: those SQLite records a system
// error for) the errno it left is taken now; a short read is the end of the
// file, no failed call.
int noted(int rc) {
    int primary = rc & 0xFF;
    if ((primary == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ) || primary == SQLITE_CANTOPEN) {
        last_error = errno;
    }
    return rc;
}

StorageFailure failure = {0, "", {}, -1, 0};

// Passes on an answer of the base to a read, write, sync or truncate of the
// file `name` at `offset` (-1: no place in it), keeping a failure (any but a
// short read, which is the end of the file) as the last storage failure.
int noted_at(int rc, const char* name, const char* action, sqlite3_int64 offset) {
    int error = errno;
    noted(rc);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) return rc;
    note_storage_failure(action, name != nullptr ? name : "a temporary file", offset, error);
    errno = error;
    return rc;
}

// A piece of the file read at once. Pages handed out by pointer (fetched)
// keep their piece until SQLite gives them back; a piece dropped meanwhile
// is only marked stale and serves nothing more.
struct Piece {
    unsigned char* bytes; // kPieceSize bytes; null until first filled
    sqlite3_int64 start;
    bool filled; // holds kPieceSize bytes of the file from `start`
    int refs;    // pages of it fetched and not yet given back
    bool stale;  // dropped while fetched from: serves nothing more
};

// Pieces one file keeps: the one a walk reads from, and room for the one
// its cursor's parent page came from, which stays fetched across many leaves.
constexpr int kPieces = 3;

// One open file: our header, then the base VFS's file.
struct ReadAheadFile {
    sqlite3_file file; // its methods: one of kMethods
    sqlite3_file* real;
    bool main_database; // only the database itself is read ahead
    int lock;           // the lock level held (SQLITE_LOCK_*)
    Piece pieces[kPieces];
    sqlite3_int64 run_end;    // where the last page read ended
    int run;                  // forward page reads in a row
    sqlite3_int64 mmap_limit; // SQLite's memory-map size, which it asks back
    // The first region of the write-ahead log's index, while SQLite has it
    // mapped (null otherwise): its header tells whether any program committed.
    const volatile unsigned char* wal_index;
    ShortName short_name;     // the base's name of a file whose path it cannot take
    const char* name;         // as SQLite opened it (valid until the close); null: temporary
};

// Where the base VFS's file starts, aligned for any member it has.
constexpr std::size_t kRealOffset =
    (sizeof(ReadAheadFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

ReadAheadFile* of(sqlite3_file* file) { return reinterpret_cast<ReadAheadFile*>(file); }

sqlite3_file* real_of(sqlite3_file* file) { return of(file)->real; }

bool serves(const Piece& piece) { return piece.filled && !piece.stale; }

// No piece serves again; one with pages out is emptied when they come back.
void drop_pieces(ReadAheadFile* f) {
    for (Piece& piece : f->pieces) {
        if (piece.refs > 0) {
            piece.stale = piece.filled;
        } else {
            piece.filled = false;
        }
    }
}

// The piece holding `amount` bytes at `offset`, or null.
Piece* piece_holding(ReadAheadFile* f, sqlite3_int64 offset, int amount) {
    for (Piece& piece : f->pieces) {
        if (serves(piece) && offset >= piece.start && offset + amount <= piece.start + kPieceSize) {
            return &piece;
        }
    }
    return nullptr;
}

// Reads a piece from `offset` on into a piece none of whose pages are out;
// that piece when it holds the file from there, else null. A piece whose
// read fails or comes back short (the end of the file) is not used: a short
// read says nothing of what a failing base left in the buffer.
Piece* fill_piece(ReadAheadFile* f, sqlite3_int64 offset) {
    Piece* piece = nullptr;
    for (Piece& candidate : f->pieces) {
        if (candidate.refs == 0) {
            piece = &candidate;
            if (!serves(candidate)) break; // an empty one first
        }
    }
    if (piece == nullptr) return nullptr; // all in use: read page by page
    piece->filled = false;
    piece->stale = false;
    if (piece->bytes == nullptr) {
        piece->bytes = static_cast<unsigned char*>(sqlite3_malloc(kPieceSize));
        if (piece->bytes == nullptr) return nullptr; // no memory: page by page
    }
    if (f->real->pMethods->xRead(f->real, piece->bytes, kPieceSize, offset) != SQLITE_OK) {
        return nullptr;
    }
    piece->start = offset;
    piece->filled = true;
    return piece;
}

bool page_sized(const ReadAheadFile* f, int amount) {
    return f->main_database && amount >= kSmallestPage && amount <= kLargestPage;
}

// ------------------------------------------------------------ file methods

int file_close(sqlite3_file* file) {
    ReadAheadFile* f = of(file);
    int rc = noted(f->real->pMethods->xClose(f->real));
    for (Piece& piece : f->pieces) {
        sqlite3_free(piece.bytes);
        piece = Piece{};
    }
    release_short_name(&f->short_name);
    return rc;
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    ReadAheadFile* f = of(file);
    sqlite3_file* real = f->real;
    if (!page_sized(f, amount)) {
        return noted_at(real->pMethods->xRead(real, out, amount, offset), f->name, "reading",
                        offset);
    }
    if (Piece* piece = piece_holding(f, offset, amount)) {
        std::memcpy(out, piece->bytes + (offset - piece->start), static_cast<std::size_t>(amount));
        if (offset + amount > f->run_end) f->run_end = offset + amount;
        return SQLITE_OK;
    }
    // Forward within a piece of the last read: the next page of a walk, past
    // the pages of other tables and indexes between.
    bool forward = offset >= f->run_end && offset - f->run_end <= kPieceSize;
    f->run = forward ? f->run + 1 : 0;
    f->run_end = offset + amount;
    if (f->run >= kRunBeforeReadAhead && f->lock >= SQLITE_LOCK_SHARED) {
        if (Piece* piece = fill_piece(f, offset)) {
            std::memcpy(out, piece->bytes, static_cast<std::size_t>(amount));
            return SQLITE_OK;
        }
    }
    return noted_at(real->pMethods->xRead(real, out, amount, offset), f->name, "reading", offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    drop_pieces(of(file));
    return noted_at(real_of(file)->pMethods->xWrite(real_of(file), data, amount, offset),
                    of(file)->name, "writing", offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    drop_pieces(of(file));
    return noted_at(real_of(file)->pMethods->xTruncate(real_of(file), size), of(file)->name,
                    "truncating", size);
}

int file_sync(sqlite3_file* file, int flags) {
    return noted_at(real_of(file)->pMethods->xSync(real_of(file), flags), of(file)->name,
                    "syncing", -1);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
    return noted(real_of(file)->pMethods->xFileSize(real_of(file), size));
}

int file_lock(sqlite3_file* file, int level) {
    int rc = noted(real_of(file)->pMethods->xLock(real_of(file), level));
    if (rc == SQLITE_OK) of(file)->lock = level;
    return rc;
}

int file_unlock(sqlite3_file* file, int level) {
    ReadAheadFile* f = of(file);
    int rc = noted(f->real->pMethods->xUnlock(f->real, level));
    // Whether or not the base let go, no piece outlives a lower lock.
    if (level < f->lock) f->lock = level;
    if (level < SQLITE_LOCK_SHARED) drop_pieces(f);
    return rc;
}

int file_check_reserved(sqlite3_file* file, int* reserved) {
    return noted(real_of(file)->pMethods->xCheckReservedLock(real_of(file), reserved));
}

int file_control(sqlite3_file* file, int operation, void* argument) {
    ReadAheadFile* f = of(file);
    // Pages are fetched out of the pieces, never mapped: the memory-map size
    // is this layer's, kept so that SQLite can ask it back.
    if (operation == SQLITE_FCNTL_MMAP_SIZE) {
        sqlite3_int64* limit = static_cast<sqlite3_int64*>(argument);
        sqlite3_int64 asked = *limit;
        *limit = f->mmap_limit;
        if (asked >= 0) f->mmap_limit = asked;
        return SQLITE_OK;
    }
    // Some controls change the file (size hints, the commit phases): none
    // leaves a piece behind.
    drop_pieces(f);
    return noted(f->real->pMethods->xFileControl(f->real, operation, argument));
}

int file_sector_size(sqlite3_file* file) {
    return real_of(file)->pMethods->xSectorSize(real_of(file));
}

int file_device_characteristics(sqlite3_file* file) {
    return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** at) {
    int rc = noted(real_of(file)->pMethods->xShmMap(real_of(file), region, size, extend, at));
    if (rc == SQLITE_OK && region == 0 && *at != nullptr) {
        of(file)->wal_index = static_cast<const volatile unsigned char*>(*at);
    }
    return rc;
}

// A lock of the log's index begins or ends a read (or a write) in
// write-ahead-log mode, where the file's own shared lock is kept from the
// first read on: no piece outlives the read it was read for.
int file_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
    drop_pieces(of(file));
    return noted(real_of(file)->pMethods->xShmLock(real_of(file), offset, count, flags));
}

void file_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }

int file_shm_unmap(sqlite3_file* file, int remove) {
    of(file)->wal_index = nullptr;
    drop_pieces(of(file));
    return noted(real_of(file)->pMethods->xShmUnmap(real_of(file), remove));
}

// A page handed out by pointer from a piece, no copy made, when a piece
// holds it; otherwise none (SQLite then reads the page, which may read the
// next piece). The pointer stays good until SQLite gives it back.
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** at) {
    ReadAheadFile* f = of(file);
    *at = nullptr;
    if (!page_sized(f, amount) || f->lock < SQLITE_LOCK_SHARED) return SQLITE_OK;
    Piece* piece = piece_holding(f, offset, amount);
    if (piece == nullptr) return SQLITE_OK;
    ++piece->refs;
    if (offset + amount > f->run_end) f->run_end = offset + amount;
    *at = piece->bytes + (offset - piece->start);
    return SQLITE_OK;
}

// A fetched page given back (`at`), or, with none, word that the file may
// have changed under any copy: then no piece serves again.
int file_unfetch(sqlite3_file* file, sqlite3_int64, void* at) {
    ReadAheadFile* f = of(file);
    if (at == nullptr) {
        drop_pieces(f);
        return SQLITE_OK;
    }
    const unsigned char* page = static_cast<const unsigned char*>(at);
    for (Piece& piece : f->pieces) {
        if (piece.refs > 0 && page >= piece.bytes && page < piece.bytes + kPieceSize) {
            if (--piece.refs == 0 && piece.stale) {
                piece.filled = false;
                piece.stale = false;
            }
            break;
        }
    }
    return SQLITE_OK;
}

// The methods of a file whose base file has methods of `version` (1 to 3):
// the same version, so SQLite asks this file for what the base one offers.
constexpr sqlite3_io_methods methods_of_version(int version) {
    return {version, file_close, file_read, file_write, file_truncate, file_sync, file_size,
            file_lock, file_unlock, file_check_reserved, file_control, file_sector_size,
            file_device_characteristics, file_shm_map, file_shm_lock, file_shm_barrier,
            file_shm_unmap, file_fetch, file_unfetch};
}

constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2),
                                           methods_of_version(3)};

// ------------------------------------------------------------- VFS methods

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    ReadAheadFile* f = of(file);
    std::memset(f, 0, sizeof *f);
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    f->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    f->lock = SQLITE_LOCK_NONE;
    f->short_name = kNoShortName;
    f->name = name;
    // A path longer than the base takes is handed to it by its short name,
    // which lives as long as the file (the base keeps the name it opened).
    const char* base_name = name;
    if (name != nullptr) {
        base_name = short_name_of(name, static_cast<std::size_t>(base_vfs->mxPathname),
                                  &f->short_name);
        if (base_name == nullptr) {
            last_error = errno;
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
    }
    int rc = noted(base_vfs->xOpen(base_vfs, base_name, f->real, flags, out_flags));
    // SQLite closes a file that failed to open only when it has methods:
    // exactly when the base file has them.
    const sqlite3_io_methods* methods = f->real->pMethods;
    if (methods == nullptr) {
        file->pMethods = nullptr;
        release_short_name(&f->short_name);
    } else {
        int version = methods->iVersion < 1 ? 1 : methods->iVersion > 3 ? 3
                                                                        : methods->iVersion;
        file->pMethods = &kMethods[version - 1];
    }
    return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
    ShortName shortened;
    const char* base_name =
        short_name_of(name, static_cast<std::size_t>(base_vfs->mxPathname), &shortened);
    if (base_name == nullptr) {
        last_error = errno;
        return SQLITE_IOERR_DELETE;
    }
    int rc = noted(base_vfs->xDelete(base_vfs, base_name, sync_folder));
    release_short_name(&shortened);
    return rc;
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
    ShortName shortened;
    const char* base_name =
        short_name_of(name, static_cast<std::size_t>(base_vfs->mxPathname), &shortened);
    if (base_name == nullptr) {
        // A folder that cannot be reached holds no such file.
        *result = 0;
        return SQLITE_OK;
    }
    int rc = noted(base_vfs->xAccess(base_vfs, base_name, flags, result));
    release_short_name(&shortened);
    return rc;
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return noted(base_vfs->xFullPathname(base_vfs, name, size, out));
}

void* vfs_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }

void vfs_dl_error(sqlite3_vfs*, int size, char* out) { base_vfs->xDlError(base_vfs, size, out); }

void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base_vfs->xDlSym(base_vfs, handle, symbol);
}

void vfs_dl_close(sqlite3_vfs*, void* handle) { base_vfs->xDlClose(base_vfs, handle); }

int vfs_randomness(sqlite3_vfs*, int size, char* out) {
    return base_vfs->xRandomness(base_vfs, size, out);
}

// Every sleep of the engine's connections is a wait for another program's
// lock (SQLite's busy handler's, or the write-ahead log's own retries): it
// sleeps at most what is left of the call's wait, and not at all after it.
int vfs_sleep(sqlite3_vfs*, int microseconds) {
    int allowed = lock_wait_allow(microseconds);
    if (allowed <= 0) return microseconds;
    int64_t before = lock_wait_clock();
    int said = base_vfs->xSleep(base_vfs, allowed);
    lock_wait_slept(said, lock_wait_clock() - before);
    return said;
}

int vfs_current_time(sqlite3_vfs*, double* now) { return base_vfs->xCurrentTime(base_vfs, now); }

// The errno taken at the base's last failed call (what SQLite records as a
// connection's system error); no text.
int vfs_last_error(sqlite3_vfs*, int, char*) { return last_error; }

int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
    return base_vfs->xCurrentTimeInt64(base_vfs, now);
}

int vfs_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return base_vfs->xSetSystemCall(base_vfs, name, call);
}

sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs*, const char* name) {
    return base_vfs->xGetSystemCall(base_vfs, name);
}

const char* vfs_next_system_call(sqlite3_vfs*, const char* name) {
    return base_vfs->xNextSystemCall(base_vfs, name);
}

sqlite3_vfs read_ahead = {};

} // namespace

const StorageFailure& last_storage_failure() { return failure; }

void note_storage_failure(const char* action, const char* path, int64_t offset, int error) {
    ++failure.number;
    failure.action = action;
    std::snprintf(failure.path, sizeof failure.path, "%s", path);
    failure.offset = offset;
    failure.error = error;
}

bool read_ahead_fetch(sqlite3* db) {
    // Any size above zero turns fetching on; the size itself means nothing
    // here, as the layer maps nothing.
    return sqlite3_exec(db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
}

const volatile unsigned char* const* read_ahead_wal_index(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (!usable || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return nullptr;
    }
    for (const sqlite3_io_methods& methods : kMethods) {
        if (file->pMethods == &methods) return &of(file)->wal_index;
    }
    return nullptr;
}

const char* read_ahead_vfs() {
    if (tried) return usable ? kVfsName : nullptr;
    tried = true;
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) return nullptr;
    int version = base_vfs->iVersion > 3 ? 3 : base_vfs->iVersion;
    read_ahead.iVersion = version;
    read_ahead.szOsFile = static_cast<int>(kRealOffset) + base_vfs->szOsFile;
    // Paths up to the host's limit: longer than the base's go to it by
    // their short names (long_names.h).
    read_ahead.mxPathname = static_cast<int>(kHostPathSize);
    read_ahead.zName = kVfsName;
    read_ahead.xOpen = vfs_open;
    read_ahead.xDelete = vfs_delete;
    read_ahead.xAccess = vfs_access;
    read_ahead.xFullPathname = vfs_full_pathname;
    // What the base lacks, this one lacks too.
    if (base_vfs->xDlOpen != nullptr) read_ahead.xDlOpen = vfs_dl_open;
    if (base_vfs->xDlError != nullptr) read_ahead.xDlError = vfs_dl_error;
    if (base_vfs->xDlSym != nullptr) read_ahead.xDlSym = vfs_dl_sym;
    if (base_vfs->xDlClose != nullptr) read_ahead.xDlClose = vfs_dl_close;
    read_ahead.xRandomness = vfs_randomness;
    read_ahead.xSleep = vfs_sleep;
    read_ahead.xCurrentTime = vfs_current_time;
    read_ahead.xGetLastError = vfs_last_error;
    if (version >= 2 && base_vfs->xCurrentTimeInt64 != nullptr) {
        read_ahead.xCurrentTimeInt64 = vfs_current_time_int64;
    }
    if (version >= 3 && base_vfs->xSetSystemCall != nullptr) {
        read_ahead.xSetSystemCall = vfs_set_system_call;
        read_ahead.xGetSystemCall = vfs_get_system_call;
        read_ahead.xNextSystemCall = vfs_next_system_call;
    }
    usable = sqlite3_vfs_register(&read_ahead, 0) == SQLITE_OK;
    return usable ? kVfsName : nullptr;
}
