// The holds on record files: per file (device and inode) one read-only
// descriptor with its advisory lock and the mapped header page, shared by
// every position block of the process that has the file open.
//
// Module state:
//   holds  one slot per file this process has open; a slot is free while its
//          `users` is 0 (all free at load)
//   bus_handler_installed, previous_bus_action, page_size
//          the handler for a header cut away under its mapping, put in place
//          with the first mapped header (not at load), the action it stands
//          in front of, and the page size it measures a header page with
#include "recman/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/record_manager_interface.h"
#include "recman/recman_internal.h"

// ------------------------------------------------------ SQLite's header

namespace {

// The first 100 bytes of every SQLite database (its file format, section
// "The Database Header"); numbers are big-endian.
constexpr int kHeaderSize = 100;
constexpr char kHeaderMagic[16] = "SQLite format 3"; // with its zero byte
constexpr int kHeaderPageSizeOffset = 16;            // 2: page size, 1 meaning 65536
constexpr int kHeaderWriteVersionOffset = 18;        // 1: 1 rollback journal, 2 write-ahead log
constexpr int kHeaderReadVersionOffset = 19;         // 1: the same
constexpr int kHeaderChangeCounterOffset = 24;       // 4: bumped by every committed write
constexpr int kHeaderPageCountOffset = 28;           // 4: the database size in pages
constexpr int kHeaderValidForOffset = 92;            // 4: the change counter the page count is valid for
constexpr int kHeaderApplicationIdOffset = 68;       // 4: the application's mark
constexpr uint8_t kRollbackJournalVersion = 1;
constexpr uint8_t kWriteAheadLogVersion = 2;
// The record manager's mark (store_sql.h's kApplicationId), as the header holds it.
constexpr uint8_t kRecordFileMark[4] = {0x52, 0x43, 0x52, 0x46};
constexpr uint32_t kLargestPageSizeMark = 1; // page size field for 65536
constexpr uint32_t kLargestPageSize = 65536;

} // namespace

// ------------------------------------------------------------ the holds

struct FileHold {
    int users;      // position blocks holding the file; 0: slot free
    bool exclusive; // held in mode -4
    int descriptor; // read-only, carries the advisory lock
    dev_t device;
    ino_t inode;
    const uint8_t* header; // the mapped first page, or null for a file too short
};

namespace {

// Files held at once: one per open position block at most.
FileHold holds[kMaxOpenFiles];

FileHold* hold_with_identity(dev_t device, ino_t inode) {
    for (FileHold& hold : holds) {
        if (hold.users > 0 && hold.device == device && hold.inode == inode) return &hold;
    }
    return nullptr;
}

int16_t status_of_errno(int error) {
    if (error == ENOENT || error == ENOTDIR) return kStatusFileNotFound;
    return kStatusAccessDenied;
}

// ----------------------------------------- a header cut away under its map

// When another program empties a record file in place while it is open
// here, its mapped header page lies past the end of the file, and reading it
// raises SIGBUS. The handler puts a page of zeros where that header was: the
// read that faulted goes on and finds a change counter of 0, so the call
// reads the file again and answers what SQLite finds there (a damaged file)
// instead of the program ending. A SIGBUS anywhere else goes to the action
// that was there before, as if this handler were not.
bool bus_handler_installed = false;
struct sigaction previous_bus_action;
std::size_t page_size = 0;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
    for (const FileHold& hold : holds) {
        if (hold.users == 0 || hold.header == nullptr) continue;
        if (at < hold.header || at >= hold.header + page_size) continue;
        void* zeros = mmap(const_cast<uint8_t*>(hold.header), page_size, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) return; // the read repeats, over zeros
        break;
    }
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
        previous_bus_action.sa_sigaction(signal, info, context);
    } else if (previous_bus_action.sa_handler != SIG_DFL &&
               previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal);
    } else {
        // The default action: the access repeats and ends the program.
        sigaction(SIGBUS, &previous_bus_action, nullptr);
    }
}

// Puts the handler in place, once; a program that cannot have it keeps the
// default (a header cut away then ends it, as before).
void install_bus_handler() {
    if (bus_handler_installed) return;
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return;
    page_size = static_cast<std::size_t>(size);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    bus_handler_installed = sigaction(SIGBUS, &action, &previous_bus_action) == 0;
}

} // namespace

int16_t hold_file(const char* path, bool exclusive, FileHold** out) {
    // The identity first: a second descriptor of a file this process has open
    // must never be opened and closed again (its close would drop SQLite's
    // byte-range locks on the file).
    struct stat info;
    if (stat(path, &info) != 0) return status_of_errno(errno);
    if (FileHold* held = hold_with_identity(info.st_dev, info.st_ino)) {
        if (held->exclusive || exclusive) return kStatusFileInUse;
        ++held->users;
        *out = held;
        return kStatusOk;
    }
    FileHold* hold = nullptr;
    for (FileHold& slot : holds) {
        if (slot.users == 0) {
            hold = &slot;
            break;
        }
    }
    if (hold == nullptr) return kStatusFileTableFull;

    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return status_of_errno(errno);
    struct stat opened;
    if (fstat(descriptor, &opened) != 0 || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
        // Replaced between the two looks: a file this process may hold under
        // its new identity, so the descriptor stays open rather than risk it.
        return kStatusFileInUse;
    }
    if (flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        close(descriptor);
        return errno == EWOULDBLOCK ? kStatusFileInUse : kStatusIoError;
    }
    // The header page stays mapped while the file is open; a file emptied in
    // place by another program while it is open here is caught by the SIGBUS
    // handler above. A file shorter than the header is no record file; its
    // open fails after this.
    const uint8_t* header = nullptr;
    if (opened.st_size >= kHeaderSize) {
        void* map = mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, descriptor, 0);
        if (map == MAP_FAILED) {
            close(descriptor);
            return kStatusIoError;
        }
        header = static_cast<const uint8_t*>(map);
        install_bus_handler();
    }
    *hold = FileHold{1, exclusive, descriptor, info.st_dev, info.st_ino, header};
    *out = hold;
    return kStatusOk;
}

void release_file(FileHold* hold) {
    if (hold == nullptr || hold->users == 0 || --hold->users > 0) return;
    if (hold->header != nullptr) munmap(const_cast<uint8_t*>(hold->header), kHeaderSize);
    close(hold->descriptor); // releases the advisory lock
    *hold = FileHold{};
}

uint32_t file_change_counter(const FileHold* hold) {
    if (hold->header == nullptr) return 0; // never for an open record file
    // One aligned load from the shared page: another process's write to the
    // file is visible here as soon as its write call returned.
    uint32_t word = __atomic_load_n(
        reinterpret_cast<const uint32_t*>(hold->header + kHeaderChangeCounterOffset),
        __ATOMIC_ACQUIRE);
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return get_be32(bytes);
}

namespace {

// Reads the header into `header`; false when the file is shorter than one.
bool read_header(const FileHold* hold, uint8_t* header) {
    return pread(hold->descriptor, header, kHeaderSize, 0) == kHeaderSize;
}

} // namespace

int16_t check_file_kind(const FileHold* hold) {
    uint8_t header[kHeaderSize];
    ssize_t got = pread(hold->descriptor, header, kHeaderSize, 0);
    if (got < 0) return kStatusIoError; // errno says why
    if (got != kHeaderSize || std::memcmp(header, kHeaderMagic, sizeof kHeaderMagic) != 0) {
        return kStatusNotRecordFile;
    }
    uint8_t write_version = header[kHeaderWriteVersionOffset];
    uint8_t read_version = header[kHeaderReadVersionOffset];
    if (write_version != read_version) return kStatusNotRecordFile;
    if (write_version == kRollbackJournalVersion) return kStatusOk;
    // In the write-ahead log only with the record manager's mark: SQLite
    // makes the log and its index beside any file it opens so.
    if (write_version == kWriteAheadLogVersion &&
        std::memcmp(header + kHeaderApplicationIdOffset, kRecordFileMark, 4) == 0) {
        return kStatusOk;
    }
    return kStatusNotRecordFile;
}

bool file_in_log_mode(const FileHold* hold) {
    uint8_t header[kHeaderSize];
    return read_header(hold, header) &&
           header[kHeaderWriteVersionOffset] == kWriteAheadLogVersion;
}

int16_t check_file_size(const FileHold* hold, FileFigures* figures) {
    uint8_t header[kHeaderSize];
    struct stat info;
    if (!read_header(hold, header) || fstat(hold->descriptor, &info) != 0) return kStatusIoError;
    FileFigures found;
    found.size = static_cast<uint64_t>(info.st_size);
    found.page_size = get_be16(header + kHeaderPageSizeOffset);
    if (found.page_size == kLargestPageSizeMark) found.page_size = kLargestPageSize;
    found.pages = get_be32(header + kHeaderPageCountOffset);
    found.count_valid = get_be32(header + kHeaderValidForOffset) ==
                        get_be32(header + kHeaderChangeCounterOffset);
    if (figures != nullptr) *figures = found;
    if (!found.count_valid || found.pages == 0 ||
        static_cast<uint64_t>(found.pages) * found.page_size != found.size) {
        return kStatusIoError;
    }
    return kStatusOk;
}

int16_t check_file_unheld(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return kStatusOk;
    if (hold_with_identity(info.st_dev, info.st_ino) != nullptr) return kStatusFileInUse;
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return kStatusOk; // the remove that follows decides
    int16_t status = flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? kStatusOk : kStatusFileInUse;
    close(descriptor);
    return status;
}
