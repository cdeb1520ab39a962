// The bulk insert in one transaction (see bulk_insert.h).
#include "userfile/bulk_insert.h"

#include "platform/byte_order.h"
#include "record/record.h"
#include "recman/bulk_load.h"
#include "runtime/out_of_memory.h"
#include "userfile/maintenance.h"

namespace {

// A status of the bulk load, which bypasses the record manager's gate: no
// memory brings the out-of-memory screen, as it does there.
int16_t checked(int16_t status) {
    if (status == kStatusOutOfMemory) out_of_memory_screen();
    return status;
}

// Reads every record of the current file in physical order (the record
// manager checks each one's seal as it reads it): 0, or the status of the
// first read that failed, with the position of the record before it in
// *after (0 when it was the first).
int16_t read_every_record(int32_t* after) {
    RecordFile* file = current_record_file();
    *after = 0;
    uint16_t operation = kOpStepFirst;
    for (;;) {
        int16_t status =
            record_manager_call(operation, file->record_buffer, nullptr, 0, file->record_length);
        if (status == kStatusEndOfFile) return kStatusOk;
        if (status != kStatusOk) return status;
        uint8_t position[kRecordPositionSize];
        status = record_manager_call(kOpGetPosition, position, nullptr, 0, sizeof position);
        if (status != kStatusOk) return status;
        *after = get_i32(position);
        operation = kOpStepNext;
    }
}

} // namespace

BulkInsertOutcome insert_in_one_transaction(const BulkSource& next, const BulkEnding& before_end) {
    const std::string failures_before = last_storage_failure_text();
    int16_t status = record_manager_call(kOpBeginTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) return {BulkResult::kNotBegun, status, 0, 0};
    // The file as the transaction finds it is read whole first: records are
    // never added to a damaged file, whose damage they would hide.
    int32_t after = 0;
    status = read_every_record(&after);
    bool damaged = status == kStatusIoError && last_storage_failure_text() == failures_before;
    if (status == kStatusOk) status = checked(bulk_load_begin(current_record_file()->position_block));
    if (status != kStatusOk) {
        record_manager_call(kOpAbortTransaction, nullptr, nullptr, 0, 0);
        return {damaged ? BulkResult::kDamaged : BulkResult::kNotBegun, status, damaged ? after : 0,
                0};
    }
    BulkInsertOutcome outcome{BulkResult::kStored, kStatusOk, 0, 0};
    BulkRecord record{nullptr, 0};
    BulkSupply supply;
    while ((supply = next(record)) == BulkSupply::kRecord) {
        status = checked(bulk_load_add(record.bytes, record.length));
        if (status != kStatusOk) {
            outcome = {BulkResult::kRefused, status, outcome.records + 1, outcome.records};
            break;
        }
        ++outcome.records;
    }
    if (outcome.result == BulkResult::kStored && supply == BulkSupply::kStop) {
        outcome = {BulkResult::kStopped, kStatusOk, outcome.records + 1, outcome.records};
    }
    // A unique key's refusal of an earlier record comes before a refusal or
    // a stop at this one; with every record given, the entries go in.
    const bool whole = outcome.result == BulkResult::kStored;
    if (whole && before_end) before_end(outcome.records);
    BulkLoadAnswer answer = bulk_load_finish(whole);
    checked(answer.status);
    if (answer.status != kStatusOk) {
        outcome = answer.record > 0
                      ? BulkInsertOutcome{BulkResult::kRefused, answer.status, answer.record,
                                          outcome.records}
                      : BulkInsertOutcome{BulkResult::kNotStored, answer.status, 0, outcome.records};
    }
    if (outcome.result != BulkResult::kStored) {
        record_manager_call(kOpAbortTransaction, nullptr, nullptr, 0, 0);
        return outcome;
    }
    status = record_manager_call(kOpEndTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) outcome = {BulkResult::kNotStored, status, 0, outcome.records};
    return outcome;
}
