// A bulk insert into the current record file: records from a source, in its
// order, in one transaction, so that the file ends with every one of them or
// exactly as it was, whatever stops it (a record the record manager refuses,
// the source giving up, the process killed). Used by `userfile import` and
// `userfile load`. No module state.
#pragma once

#include <cstdint>
#include <functional>

// What a bulk insert's source hands over for each record.
enum class BulkSupply {
    kRecord, // `record` holds the next record
    kEnd,    // no more records: the transaction is to end
    kStop,   // the source gave up (it says why): nothing is to be kept
};

struct BulkRecord {
    uint8_t* bytes;  // the record, the source's own; valid until the next call
    uint16_t length; // bytes to insert
};

// Fills `record` with the next record, or says kEnd or kStop.
using BulkSource = std::function<BulkSupply(BulkRecord& record)>;
// Called once the source has given every record, before their key entries
// go in and the transaction ends, with their number.
using BulkEnding = std::function<void(long records)>;

enum class BulkResult {
    kStored,    // every record is in the file
    kNotBegun,  // the transaction could not begin; nothing was asked of the source
    kDamaged,   // a record of the file is damaged; nothing was asked of the source
    kRefused,   // the record manager refused record `record`; nothing kept
    kStopped,   // the source stopped before record `record`; nothing kept
    kNotStored, // the end of the transaction failed; nothing kept
};

struct BulkInsertOutcome {
    BulkResult result;
    int16_t status; // the record manager's status for kNotBegun, kRefused, kNotStored; else 0
    long record;    // kRefused, kStopped: the record's number, counted from 1;
                    // kDamaged: the position of the last sound record before it
    long records;   // records added (before the abort, if there was one)
};

// Begins a transaction, reads every record of the file (a damaged one, or
// a failed read, ends it there: kDamaged, or kNotBegun with the status),
// then bulk-loads (recman/bulk_load.h) each record `next` gives until it
// says kEnd (then `before_end` is called when set, the key entries go in,
// and the transaction ends) or kStop, or a record is refused (then the
// transaction is aborted). The record refused is the first one an Insert of
// each in turn would refuse, but a value a unique key holds already is found
// only once the source has given every record (or stopped): a kRefused
// record may lie before the last one the source gave, and before the one it
// stopped at. No status is fatal: each is told in the outcome, but for 101
// (no memory), which brings the out-of-memory screen as every record
// manager call does.
BulkInsertOutcome insert_in_one_transaction(const BulkSource& next,
                                            const BulkEnding& before_end = {});
