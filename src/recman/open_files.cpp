// The record manager's front: the handler of interrupt 7Bh and its
// dispatcher, the table of open files and the position blocks that lead to
// them, and the operations on whole files (Open, Close, Create, Stat). The
// other operations live in reads.cpp and writes.cpp, the streams and currency
// they share in read_stream.cpp, the SQLite store in record_store.cpp.
//
// Module state:
//   open_files        the engine's open files, one per opened position block;
//                     a slot is free while its `in_use` is false (all free at load)
//   slots_used        slots below it have been opened at least once (0 at load)
//   next_generation   stamp given to the next opened slot, so a position block
//                     of a closed file no longer matches (starts at 1)
//   installed         the static constructor put the handler at 7Bh
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/host_limits.h"
#include "platform/platform.h"
#include "recman/engine.h"
#include "recman/record_manager.h"
#include "recman/statistics.h"

namespace {

// ------------------------------------------------------------ constants

// The position block as the engine lays it out: a mark, the slot and its
// generation; the currency itself lives in the slot.
constexpr uint32_t kPositionMagic = 0x4D52454Bu;
constexpr int kBlockMagic = 0;
constexpr int kBlockSlot = 4;
constexpr int kBlockGeneration = 8;

// Where the handler says it is (the segment of the resident code).
constexpr uint16_t kResidentSegment = 0x0E2C;

// ---------------------------------------------------------------- state

OpenFile open_files[kMaxOpenFiles];
uint32_t slots_used = 0;
uint32_t next_generation = 1;

// ---------------------------------------------------- the open-file table

// Reads the zero-terminated path in the key buffer and resolves it to a host
// path. 0, or 11 for a missing, empty, unterminated, too long or
// unresolvable name. A key buffer length below 255 bounds the path; 255,
// the most the byte carries and what the record layer always sends with its
// file name, lets it run to the host's limit (kHostPathSize, its zero
// included): the name is read up to its zero, never further.
int16_t host_path_of(const ParameterBlock* block, char* out, std::size_t size) {
    const char* name = static_cast<const char*>(block->key_buffer);
    if (name == nullptr) return kStatusInvalidFileName;
    std::size_t bound = block->key_length == kSentKeyBufferLength ? kHostPathSize
                                                                  : block->key_length;
    if (strnlen(name, bound) >= bound || name[0] == 0) return kStatusInvalidFileName;
    return dos_resolve_path(name, out, size) && out[0] != 0 ? kStatusOk
                                                            : kStatusInvalidFileName;
}

// The slot a position block belongs to, or null when it is not one of ours.
OpenFile* file_of(const uint8_t* position_block) {
    if (position_block == nullptr) return nullptr;
    if (get_u32(position_block + kBlockMagic) != kPositionMagic) return nullptr;
    uint32_t slot = get_u32(position_block + kBlockSlot);
    if (slot >= kMaxOpenFiles) return nullptr;
    OpenFile* file = &open_files[slot];
    if (!file->in_use || file->generation != get_u32(position_block + kBlockGeneration)) {
        return nullptr;
    }
    return file;
}

// ------------------------------------------------------------ Open, Close

int16_t op_open(ParameterBlock* block) {
    if (block->position_block == nullptr) return kStatusFileNotOpen;
    // A position block that still has a file open keeps it: the open is
    // refused as the file table's place is in use, and nothing is taken.
    if (file_of(block->position_block) != nullptr) return kStatusFileInUse;
    char path[kHostPathSize];
    if (int16_t status = host_path_of(block, path, sizeof path)) return status;

    int8_t mode = static_cast<int8_t>(block->key_number);
    StoreMode store_mode;
    switch (mode) {
    case kOpenModeNormal: store_mode = StoreMode::kStoreNormal; break;
    case kOpenModeAccelerated: store_mode = StoreMode::kStoreAccelerated; break;
    case kOpenModeReadOnly: store_mode = StoreMode::kStoreReadOnly; break;
    case kOpenModeVerify: store_mode = StoreMode::kStoreVerify; break;
    case kOpenModeExclusive: store_mode = StoreMode::kStoreExclusive; break;
    default: return kStatusIncompatibleMode;
    }

    struct stat info;
    if (stat(path, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return kStatusFileNotFound;
        if (errno == EACCES) return kStatusAccessDenied;
        return kStatusInvalidFileName;
    }
    if (!S_ISREG(info.st_mode)) return kStatusNotRecordFile;

    OpenFile* file = nullptr;
    uint32_t slot = 0;
    for (; slot < kMaxOpenFiles; ++slot) {
        if (!open_files[slot].in_use) {
            file = &open_files[slot];
            break;
        }
    }
    if (file == nullptr) return kStatusFileTableFull;
    if (slot >= slots_used) slots_used = slot + 1;

    std::memset(file, 0, sizeof *file);
    if (int16_t status = store_open(path, store_mode, info.st_dev, info.st_ino, &file->store,
                                    &file->spec)) {
        std::memset(file, 0, sizeof *file);
        return status;
    }
    file->in_use = true;
    file->generation = next_generation++;
    file->currency.physical = Physical::kBeforeFirst;

    std::memset(block->position_block, 0, kPositionBlockSize);
    put_u32(block->position_block + kBlockMagic, kPositionMagic);
    put_u32(block->position_block + kBlockSlot, slot);
    put_u32(block->position_block + kBlockGeneration, file->generation);
    return kStatusOk;
}

// Closes one slot: its rows, then its share of the SQLite connection (whose
// last release closes it and only then the file's hold). Close inside a
// transaction ends neither the transaction nor the file's part in it: the
// transaction holds the file's connection, and End or Abort still commits or
// undoes what was written through this position block.
void close_file(OpenFile* file) {
    free_stream(file);
    store_close(&file->store);
    std::memset(file, 0, sizeof *file);
}

int16_t op_close(OpenFile* file, ParameterBlock* block) {
    close_file(file);
    std::memset(block->position_block, 0, kPositionBlockSize);
    return kStatusOk;
}

// ------------------------------------------------------------ Create, Stat

int16_t op_create(ParameterBlock* block) {
    FileSpec spec;
    if (int16_t status = parse_file_specification(static_cast<const uint8_t*>(block->data_buffer),
                                                  data_room(block), &spec)) {
        return status;
    }
    char path[kHostPathSize];
    if (int16_t status = host_path_of(block, path, sizeof path)) return status;

    struct stat info;
    if (stat(path, &info) == 0) {
        if (static_cast<int8_t>(block->key_number) == kCreateModeNoOverwrite) {
            return kStatusFileExists;
        }
        if (!S_ISREG(info.st_mode)) return kStatusInvalidFileName;
        if (int16_t status = check_file_unheld(path)) return status;
    }
    return store_create(path, spec,
                        static_cast<int8_t>(block->key_number) != kCreateModeNoOverwrite);
}

// The counts come from the file's statistics: no record is looked at.
int16_t op_stat(OpenFile* file, ParameterBlock* block) {
    uint32_t records = 0;
    uint32_t unique[kMaxKeys] = {};
    if (int16_t status =
            statistics_read(&file->store, file->spec.key_count, &records, unique)) {
        return status;
    }
    std::size_t room = data_room(block);
    std::size_t total = write_stat_answer(file->spec, records, unique,
                                          static_cast<uint8_t*>(block->data_buffer), room);
    block->data_length = static_cast<uint16_t>(total < room ? total : room);
    return total > room ? kStatusDataBufferLength : kStatusOk;
}

// --------------------------------------------------------------- dispatch

// The reads (gets, key-only gets, steps, Get Position, Get Direct, Stat):
// calls that run no BEGIN, COMMIT or ROLLBACK of their own.
bool is_read(uint16_t operation) {
    if (operation >= kOpGetEqual + kOpKeyOnlyBias) {
        return operation <= kOpGetLast + kOpKeyOnlyBias;
    }
    return (operation >= kOpGetEqual && operation <= kOpGetLast) || operation == kOpStat ||
           operation == kOpGetPosition || operation == kOpGetDirect ||
           operation == kOpStepNext || operation == kOpStepFirst || operation == kOpStepLast ||
           operation == kOpStepPrevious;
}

// True when the statements a call other than Stat needs are prepared.
bool prepared(const OpenFile* file) { return file->store.prepared && !file->store.unprepared; }

// A call on the file of the block's position block, `operation` known and
// without the key-only bias: the file, Close, the connection settled, the
// statements prepared, then the operation.
int16_t call_on_file(ParameterBlock* block, uint16_t operation, bool key_only) {
    OpenFile* file = file_of(block->position_block);
    if (file == nullptr) return kStatusFileNotOpen;
    if (operation == kOpClose) return op_close(file, block);
    if (int16_t status = settle_connection(file)) return status;
    // Open prepared what Stat needs; every other call needs the rest.
    if (operation != kOpStat && !prepared(file)) {
        if (int16_t status = store_prepare(&file->store, file->spec)) return status;
    }

    // A physical walk's next record, while its stream holds it, takes the
    // short way (the same answer op_step gives, without its set-up).
    if ((operation == kOpStepNext || operation == kOpStepPrevious) &&
        file->currency.physical == Physical::kOnRecord) {
        StreamKind kind =
            operation == kOpStepNext ? StreamKind::kStreamPhysicalForward : StreamKind::kStreamPhysicalBackward;
        int16_t status = give_held_step(file, block, kind);
        if (status != kNoHeldRow) return status;
    }

    switch (operation) {
    case kOpInsert: return op_insert(file, block);
    case kOpUpdate: return op_update(file, block);
    case kOpDelete: return op_delete(file, block);
    case kOpStat: return op_stat(file, block);
    case kOpGetPosition: return op_get_position(file, block);
    case kOpGetDirect: return op_get_direct(file, block);
    case kOpStepNext:
    case kOpStepFirst:
    case kOpStepLast:
    case kOpStepPrevious: return op_step(file, block, operation);
    default: return op_get(file, block, operation, key_only);
    }
}

int16_t dispatch(ParameterBlock* block) {
    uint16_t operation = block->operation;
    bool key_only = false;
    if (operation >= kOpGetEqual + kOpKeyOnlyBias && operation <= kOpGetLast + kOpKeyOnlyBias) {
        key_only = true;
        operation = static_cast<uint16_t>(operation - kOpKeyOnlyBias);
    }
    switch (operation) {
    case kOpOpen: return op_open(block);
    case kOpCreate: return transaction_active() ? kStatusRefusedInTransaction : op_create(block);
    case kOpBeginTransaction:
    case kOpBeginConcurrentTransaction: return op_begin_transaction();
    case kOpEndTransaction: return op_end_transaction();
    case kOpAbortTransaction: return op_abort_transaction();
    default: break;
    }

    bool known = (operation >= kOpClose && operation <= kOpStat) ||
                 operation == kOpGetPosition || operation == kOpGetDirect ||
                 operation == kOpStepNext || operation == kOpStepFirst ||
                 operation == kOpStepLast || operation == kOpStepPrevious;
    if (!known) return kStatusInvalidOperation;
    return call_on_file(block, operation, key_only);
}

// At process exit (the exit sequence's record-file step) an active
// transaction is aborted and every file still open is closed, as the
// resident record manager's files outlived no program: an exclusive open's
// journal is removed, so only the record file stays behind.
void close_all_files() {
    store_begin_call(); // the exit's rollbacks and closes are a call of their own
    abort_transaction_at_exit();
    // Only the slots ever used: the others' pages were never touched.
    for (uint32_t slot = 0; slot < slots_used; ++slot) {
        if (open_files[slot].in_use) close_file(&open_files[slot]);
    }
}

// Installs the handler at 7Bh unless DOS_RECORD_MANAGER=off.
bool install_record_manager() {
    // One thread calls the engine: SQLite keeps no mutex and no memory
    // statistics (before its first use, which is later than this).
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    dos_at_exit(ExitStage::record_files, close_all_files);
    const char* setting = std::getenv("DOS_RECORD_MANAGER");
    if (setting != nullptr && std::strcmp(setting, "off") == 0) return false;
    dos_set_interrupt_vector(kRecordManagerInterrupt,
                             FarAddress{kRecordManagerVectorOffset, kResidentSegment},
                             record_manager_interrupt);
    return true;
}

[[maybe_unused]] const bool installed = install_record_manager();

} // namespace

void stop_all_streams() {
    for (OpenFile& file : open_files) {
        if (file.in_use) stop_stream(&file);
    }
}

int16_t service_file(const uint8_t* position_block, OpenFile** file) {
    store_begin_call();
    *file = file_of(position_block);
    if (*file == nullptr) return kStatusFileNotOpen;
    if (int16_t status = settle_connection(*file)) return status;
    if (prepared(*file)) return kStatusOk;
    return store_prepare(&(*file)->store, (*file)->spec);
}

void record_manager_interrupt(void* raw) {
    ParameterBlock* block = static_cast<ParameterBlock*>(raw);
    if (block == nullptr || block->status == nullptr) return;
    uint16_t operation = block->operation;
    store_begin_call();
    *block->status = dispatch(block);
    if (!is_read(operation)) note_unsettling_call();
}
