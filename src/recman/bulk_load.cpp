// The bulk load (bulk_load.h): records added one after the other into the
// file of one position block inside the active transaction.
//
// Module state:
//   load  the load going on: its file (null when none, at load), and the
//         records added so far
#include "recman/bulk_load.h"

#include "recman/engine.h"

namespace {

struct Load {
    OpenFile* file; // null when no load is going on
    long records;   // records added
};

Load load = {nullptr, 0};

// Adds one record as an Insert call without a key number would.
int16_t add_by_insert(uint8_t* record, uint16_t length) {
    ParameterBlock block{};
    block.operation = kOpInsert;
    block.data_buffer = record;
    block.data_length = length;
    block.key_number = kKeyNumberNone;
    return op_insert(load.file, &block);
}

} // namespace

int16_t bulk_load_begin(const uint8_t* position_block) {
    if (load.file != nullptr) return kStatusTransactionActive;
    if (!transaction_active()) return kStatusNoTransaction;
    OpenFile* file = nullptr;
    if (int16_t status = service_file(position_block, &file)) return status;
    if (file->store.read_only) return kStatusAccessDenied;
    load = {file, 0};
    return kStatusOk;
}

int16_t bulk_load_add(uint8_t* record, uint16_t length) {
    if (load.file == nullptr) return kStatusNoTransaction;
    store_begin_call();
    int16_t status = add_by_insert(record, length);
    note_unsettling_call();
    if (status == kStatusOk) ++load.records;
    return status;
}

BulkLoadAnswer bulk_load_finish(bool whole) {
    if (load.file == nullptr) return {kStatusNoTransaction, 0};
    (void)whole;
    load = {nullptr, 0};
    return {kStatusOk, 0};
}
