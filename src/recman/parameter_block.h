// The record manager's call interface: the parameter block handed to it through
// software interrupt 7Bh, and the operation codes and statuses. The block keeps
// the field order of the DOS wire format; its addresses are host pointers here
// (null where DOS passed 0:0).
#pragma once

#include <cstdint>

struct ParameterBlock {
    void* data_buffer;          // 0:0 -> null
    uint16_t data_length;       // in: offered or sent; out: returned
    uint8_t* position_plus_38;  // position block + 38
    uint8_t* position_block;    // 128 bytes, the record manager's own
    uint16_t operation;
    void* key_buffer;
    uint8_t key_length;         // always 255 from the record layer
    uint8_t key_number;         // low byte of the caller's key number
    int16_t* status;            // where the record manager writes its status
    uint16_t interface_id;      // 0x6176
};

inline constexpr uint8_t kRecordManagerInterrupt = 0x7B;
inline constexpr uint16_t kRecordManagerVectorOffset = 0x33;
inline constexpr uint16_t kRecordManagerInterfaceId = 0x6176;
inline constexpr int kPositionBlockSize = 128;

// Operation codes.
enum RecordOperation : uint16_t {
    kOpOpen = 0, kOpClose = 1, kOpInsert = 2, kOpUpdate = 3, kOpDelete = 4,
    kOpGetEqual = 5, kOpGetNext = 6, kOpGetPrevious = 7, kOpGetGreater = 8,
    kOpGetGreaterOrEqual = 9, kOpGetLess = 10, kOpGetLessOrEqual = 11,
    kOpGetFirst = 12, kOpGetLast = 13, kOpCreate = 14, kOpStat = 15,
    kOpGetPosition = 22, kOpGetDirect = 23, kOpStepNext = 24,
    kOpStepFirst = 33, kOpStepLast = 34, kOpStepPrevious = 35,
    kOpKeyOnlyBias = 50,
};

// Statuses the library interprets (the engine gives the others too).
enum RecordStatus : int16_t {
    kStatusOk = 0, kStatusKeyNotFound = 4, kStatusDuplicateKey = 5,
    kStatusEndOfFile = 9, kStatusDataBufferLength = 22,
};

// The record manager's service routine for interrupt 7Bh: `block` is a
// ParameterBlock. Reads it, does the operation, writes the status through
// block->status and the returned length into block->data_length. Installed
// at load (vector offset kRecordManagerVectorOffset) unless
// DOS_RECORD_MANAGER=off.
void record_manager_interrupt(void* block);
