// The fault-injecting SQLite VFS and allocator of sqlite_faults.h: a thin
// wrapper over the VFS that was the default (SQLite's unix VFS) whose files
// wrap the real ones, asking before each read, write, sync, truncate, lock
// and open whether the armed fault falls on it; and a wrapper over SQLite's
// allocator that counts allocations the same way.
//
// Module state (one process, one thread):
//   real_vfs, real_memory  what the wrappers forward to (set at install)
//   fault                  the armed file fault (nth 0: none)
//   allocation_nth,
//   allocation_persistent  the armed allocation fault (0: none)
//   seen, injected         counts since the last arming
//   pending_errno          the errno of the last injected fault, for
//                          xGetLastError (0: ask the real VFS)
//   skip_sleeps            sleeps return at once while a fault is armed
//   slept                  microseconds of sleep asked since the last arming
//   observer               told of each fault injected (null: none)
#include "support/sqlite_faults.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_mem_methods real_memory{};
bool installed = false;

SqliteFault fault;
unsigned allocation_nth = 0;
bool allocation_persistent = false;
unsigned allocations_seen = 0;
unsigned seen = 0;
unsigned injected = 0;
int pending_errno = 0;
bool skip_sleeps = true;
long long slept = 0;
void (*observer)() = nullptr;

void observe() {
    if (observer != nullptr) observer();
}

bool armed() { return fault.nth != 0 || allocation_nth != 0; }

// ------------------------------------------------------------ the decision

// Longest path a fault's name is compared with; a longer one never matches.
constexpr std::size_t kPathSize = 512;

// True when `path` ends with the fault's name, or it has none.
bool named(const char* path) {
    if (fault.name == nullptr) return true;
    std::size_t length = std::strlen(path);
    std::size_t name_length = std::strlen(fault.name);
    return length >= name_length && std::strcmp(path + length - name_length, fault.name) == 0;
}

// The SQLite result the operation on the file at `path` must fail with, or
// SQLITE_OK.
int fault_for(SqliteOperation operation, SqliteFiles role, const char* path) {
    if (fault.nth == 0 || fault.operation != operation) return SQLITE_OK;
    if (fault.files != SqliteFiles::any && fault.files != role) return SQLITE_OK;
    if (!named(path)) return SQLITE_OK;
    ++seen;
    if (seen < fault.nth || (seen > fault.nth && !fault.persistent)) return SQLITE_OK;
    if (seen > fault.nth && fault.pass_every != 0 && (seen - fault.nth) % fault.pass_every == 0) {
        return SQLITE_OK;
    }
    ++injected;
    observe();
    pending_errno = fault.system_error;
    errno = fault.system_error;
    return fault.error;
}

// ---------------------------------------------------------------- the files

// A file of the wrapper: the real file follows it in the same allocation.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
    SqliteFiles role;
    char path[kPathSize]; // as SQLite opened it (empty: a temporary file)
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
SqliteFiles role_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->role; }
const char* path_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->path; }

// The fault for `operation` on `file`.
int fault_on(sqlite3_file* file, SqliteOperation operation) {
    return fault_for(operation, role_of(file), path_of(file));
}
const sqlite3_io_methods* methods_of(sqlite3_file* file) { return real_of(file)->pMethods; }

int file_close(sqlite3_file* file) { return methods_of(file)->xClose(real_of(file)); }

int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    if (int error = fault_on(file, SqliteOperation::read)) {
        // SQLite expects the buffer zeroed past a short read.
        if (error == SQLITE_IOERR_SHORT_READ) std::memset(data, 0, static_cast<size_t>(amount));
        return error;
    }
    return methods_of(file)->xRead(real_of(file), data, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (int error = fault_on(file, SqliteOperation::write)) return error;
    return methods_of(file)->xWrite(real_of(file), data, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (int error = fault_on(file, SqliteOperation::truncate)) return error;
    return methods_of(file)->xTruncate(real_of(file), size);
}

int file_sync(sqlite3_file* file, int flags) {
    if (int error = fault_on(file, SqliteOperation::sync)) return error;
    return methods_of(file)->xSync(real_of(file), flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
    return methods_of(file)->xFileSize(real_of(file), size);
}

int file_lock(sqlite3_file* file, int level) {
    if (int error = fault_on(file, SqliteOperation::lock)) return error;
    return methods_of(file)->xLock(real_of(file), level);
}

int file_unlock(sqlite3_file* file, int level) {
    return methods_of(file)->xUnlock(real_of(file), level);
}

int file_check_reserved_lock(sqlite3_file* file, int* reserved) {
    return methods_of(file)->xCheckReservedLock(real_of(file), reserved);
}

int file_control(sqlite3_file* file, int operation, void* argument) {
    return methods_of(file)->xFileControl(real_of(file), operation, argument);
}

int file_sector_size(sqlite3_file* file) { return methods_of(file)->xSectorSize(real_of(file)); }

int file_device_characteristics(sqlite3_file* file) {
    return methods_of(file)->xDeviceCharacteristics(real_of(file));
}

int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** address) {
    return methods_of(file)->xShmMap(real_of(file), region, size, extend, address);
}

int file_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
    if ((flags & SQLITE_SHM_LOCK) != 0) {
        if (int error = fault_on(file, SqliteOperation::lock)) return error;
    }
    return methods_of(file)->xShmLock(real_of(file), offset, count, flags);
}

void file_shm_barrier(sqlite3_file* file) { methods_of(file)->xShmBarrier(real_of(file)); }

int file_shm_unmap(sqlite3_file* file, int delete_flag) {
    return methods_of(file)->xShmUnmap(real_of(file), delete_flag);
}

int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    return methods_of(file)->xFetch(real_of(file), offset, amount, pointer);
}

int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return methods_of(file)->xUnfetch(real_of(file), offset, pointer);
}

// One method table per version the real files may have, so SQLite asks the
// wrapper for exactly what the real file can do.
constexpr sqlite3_io_methods methods_of_version(int version) {
    return sqlite3_io_methods{version,
                              file_close,
                              file_read,
                              file_write,
                              file_truncate,
                              file_sync,
                              file_size,
                              file_lock,
                              file_unlock,
                              file_check_reserved_lock,
                              file_control,
                              file_sector_size,
                              file_device_characteristics,
                              version >= 2 ? file_shm_map : nullptr,
                              version >= 2 ? file_shm_lock : nullptr,
                              version >= 2 ? file_shm_barrier : nullptr,
                              version >= 2 ? file_shm_unmap : nullptr,
                              version >= 3 ? file_fetch : nullptr,
                              version >= 3 ? file_unfetch : nullptr};
}
constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2),
                                           methods_of_version(3)};

// Where the real file starts inside a FaultFile allocation.
constexpr std::size_t kRealOffset = (sizeof(FaultFile) + 15) / 16 * 16;

SqliteFiles role_of_flags(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB) return SqliteFiles::database;
    if (flags & SQLITE_OPEN_WAL) return SqliteFiles::log;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL |
                 SQLITE_OPEN_SUBJOURNAL)) {
        return SqliteFiles::journal;
    }
    return SqliteFiles::any; // temporary databases: counted only for any file
}

// ------------------------------------------------------------------ the VFS

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    FaultFile* wrapper = reinterpret_cast<FaultFile*>(file);
    wrapper->base.pMethods = nullptr; // SQLite closes nothing that failed to open
    wrapper->role = role_of_flags(flags);
    wrapper->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    // A path too long to keep is kept as none, which no name matches.
    std::size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length >= sizeof wrapper->path) length = 0;
    std::memcpy(wrapper->path, name != nullptr ? name : "", length);
    wrapper->path[length] = '\0';
    if (int error = fault_for(SqliteOperation::open, wrapper->role, wrapper->path)) return error;
    int rc = real_vfs->xOpen(real_vfs, name, wrapper->real, flags, out_flags);
    const sqlite3_io_methods* real_methods = wrapper->real->pMethods;
    if (real_methods != nullptr) {
        int version = real_methods->iVersion < 1 ? 1 : real_methods->iVersion > 3 ? 3
                                                                                  : real_methods->iVersion;
        wrapper->base.pMethods = &kMethods[version - 1];
    }
    return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
    return real_vfs->xDelete(real_vfs, name, sync_folder);
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
    return real_vfs->xAccess(real_vfs, name, flags, result);
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}

void* vfs_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { real_vfs->xDlError(real_vfs, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }

int vfs_randomness(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xRandomness(real_vfs, size, out);
}

int vfs_sleep(sqlite3_vfs*, int microseconds) {
    slept += microseconds;
    if (skip_sleeps && armed()) return microseconds;
    return real_vfs->xSleep(real_vfs, microseconds);
}

int vfs_current_time(sqlite3_vfs*, double* now) { return real_vfs->xCurrentTime(real_vfs, now); }

int vfs_get_last_error(sqlite3_vfs*, int size, char* out) {
    if (pending_errno != 0) return pending_errno;
    return real_vfs->xGetLastError(real_vfs, size, out);
}

int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
    return real_vfs->xCurrentTimeInt64(real_vfs, now);
}

int vfs_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return real_vfs->xSetSystemCall(real_vfs, name, call);
}

sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs*, const char* name) {
    return real_vfs->xGetSystemCall(real_vfs, name);
}

const char* vfs_next_system_call(sqlite3_vfs*, const char* name) {
    return real_vfs->xNextSystemCall(real_vfs, name);
}

sqlite3_vfs fault_vfs = {
    3,
    0,
    0,
    nullptr,
    "corvane-faults",
    nullptr,
    vfs_open,
    vfs_delete,
    vfs_access,
    vfs_full_pathname,
    vfs_dl_open,
    vfs_dl_error,
    vfs_dl_sym,
    vfs_dl_close,
    vfs_randomness,
    vfs_sleep,
    vfs_current_time,
    vfs_get_last_error,
    vfs_current_time_int64,
    vfs_set_system_call,
    vfs_get_system_call,
    vfs_next_system_call,
};

// -------------------------------------------------------------- the memory

// True when this allocation must fail.
bool allocation_fails() {
    if (allocation_nth == 0) return false;
    ++allocations_seen;
    ++seen;
    if (allocations_seen < allocation_nth ||
        (allocations_seen > allocation_nth && !allocation_persistent)) {
        return false;
    }
    ++injected;
    observe();
    return true;
}

void* memory_malloc(int size) {
    if (allocation_fails()) return nullptr;
    return real_memory.xMalloc(size);
}

void memory_free(void* block) { real_memory.xFree(block); }

void* memory_realloc(void* block, int size) {
    if (allocation_fails()) return nullptr;
    return real_memory.xRealloc(block, size);
}

int memory_size(void* block) { return real_memory.xSize(block); }
int memory_roundup(int size) { return real_memory.xRoundup(size); }
int memory_init(void* data) { return real_memory.xInit(data); }
void memory_shutdown(void* data) { real_memory.xShutdown(data); }

} // namespace

void install_sqlite_faults() {
    if (installed) return;
    installed = true;
    // The allocator first: it can only be changed before SQLite starts, and
    // registering a VFS starts it.
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &real_memory) != SQLITE_OK) std::abort();
    static sqlite3_mem_methods wrapper{};
    wrapper = real_memory;
    wrapper.xMalloc = memory_malloc;
    wrapper.xFree = memory_free;
    wrapper.xRealloc = memory_realloc;
    wrapper.xSize = memory_size;
    wrapper.xRoundup = memory_roundup;
    wrapper.xInit = memory_init;
    wrapper.xShutdown = memory_shutdown;
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapper) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite_faults: SQLite started before the faults were installed\n");
        std::abort();
    }
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr) std::abort();
    fault_vfs.szOsFile = static_cast<int>(kRealOffset) + real_vfs->szOsFile;
    fault_vfs.mxPathname = real_vfs->mxPathname;
    if (sqlite3_vfs_register(&fault_vfs, 1) != SQLITE_OK) std::abort();
}

void arm_sqlite_fault(const SqliteFault& armed_fault) {
    fault = armed_fault;
    allocation_nth = 0;
    seen = 0;
    slept = 0;
    injected = 0;
    pending_errno = 0;
}

void arm_sqlite_allocation_fault(unsigned nth, bool persistent) {
    fault = SqliteFault{};
    allocation_nth = nth;
    allocation_persistent = persistent;
    allocations_seen = 0;
    seen = 0;
    slept = 0;
    injected = 0;
    pending_errno = 0;
}

void disarm_sqlite_faults() {
    fault = SqliteFault{};
    allocation_nth = 0;
    pending_errno = 0;
}

unsigned sqlite_operations_seen() { return seen; }
long long sqlite_microseconds_slept() { return slept; }
unsigned sqlite_faults_injected() { return injected; }

void set_sqlite_sleeps_skipped(bool skipped) { skip_sleeps = skipped; }

void set_sqlite_fault_observer(void (*new_observer)()) { observer = new_observer; }

const char* sqlite_operation_name(SqliteOperation operation) {
    switch (operation) {
    case SqliteOperation::read: return "read";
    case SqliteOperation::write: return "write";
    case SqliteOperation::sync: return "sync";
    case SqliteOperation::truncate: return "truncate";
    case SqliteOperation::lock: return "lock";
    case SqliteOperation::open: return "open";
    }
    return "?";
}

} // namespace support
