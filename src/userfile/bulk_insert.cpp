// The bulk insert in one transaction (see bulk_insert.h).
#include "userfile/bulk_insert.h"

#include "record/record.h"

BulkInsertOutcome insert_in_one_transaction(const BulkSource& next, const BulkEnding& before_end) {
    BulkInsertOutcome outcome{BulkResult::kStored, kStatusOk, 0, 0};
    int16_t status = record_manager_call(kOpBeginTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) return {BulkResult::kNotBegun, status, 0, 0};
    BulkRecord record{nullptr, 0};
    BulkSupply supply;
    while ((supply = next(record)) == BulkSupply::kRecord) {
        status = record_manager_call(kOpInsert, record.bytes, current_record_file()->key_buffer, 0,
                                     record.length);
        if (status != kStatusOk) {
            outcome = {BulkResult::kRefused, status, outcome.records + 1, outcome.records};
            break;
        }
        ++outcome.records;
    }
    if (outcome.result == BulkResult::kStored && supply == BulkSupply::kStop) {
        outcome = {BulkResult::kStopped, kStatusOk, outcome.records + 1, outcome.records};
    }
    if (outcome.result != BulkResult::kStored) {
        record_manager_call(kOpAbortTransaction, nullptr, nullptr, 0, 0);
        return outcome;
    }
    if (before_end) before_end(outcome.records);
    status = record_manager_call(kOpEndTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) outcome = {BulkResult::kNotStored, status, 0, outcome.records};
    return outcome;
}
