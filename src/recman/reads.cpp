// The reads: Get Equal to Get Last along a key path (through the file's read
// stream, so a walk costs one row per call), the physical steps, Get Position
// and Get Direct. Each sets the currency the call interface gives it; a read
// that answers anything but 0 or 22 leaves the currency as it was.
// No module state.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "platform/byte_order.h"
#include "recman/engine.h"

namespace {

// After a read found `row`: the currency on it (logical on `key`, none for
// kKeyNumberNone), the key returned, the record delivered unless key-only.
int16_t take_row(OpenFile* file, ParameterBlock* block, const Row& row, int key, bool key_only) {
    take_currency(file, row, key, !key_only);
    if (key != kKeyNumberNone) return_row_key(file, block, key, row);
    return key_only ? kStatusOk : deliver_row(file, block, row);
}

} // namespace

int16_t op_get(OpenFile* file, ParameterBlock* block, uint16_t operation, bool key_only) {
    int key = block->key_number;
    const FileSpec& spec = file->spec;
    if (key >= spec.key_count) return kStatusInvalidKeyNumber;
    if (!key_buffer_fits(file, block, key)) return kStatusKeyBufferTooShort;
    Currency& c = file->currency;
    const uint8_t* sent = static_cast<const uint8_t*>(block->key_buffer);

    bool forward = true;
    bool continuing = false;
    uint8_t wanted[kMaxKeyLength];
    const uint8_t* from = wanted;
    int from_length = 0;
    int64_t sequence = INT64_MIN;
    switch (operation) {
    case kOpGetNext:
    case kOpGetPrevious:
        if (!c.logical) return kStatusInvalidPositioning;
        if (c.logical_key != key) return kStatusDifferentKeyNumber;
        forward = operation == kOpGetNext;
        if (int16_t status = give_held_row(file, block,
                                           forward ? StreamKind::kStreamKeyForward : StreamKind::kStreamKeyBackward, key,
                                           c.logical_position, key_only);
            status != kNoHeldRow) {
            return status;
        }
        continuing = stream_continues(file, forward ? StreamKind::kStreamKeyForward : StreamKind::kStreamKeyBackward, key,
                                      c.logical_position);
        from = c.logical_value;
        from_length = c.logical_length;
        sequence = c.logical_sequence;
        break;
    case kOpGetEqual:
    case kOpGetGreaterOrEqual:
        from_length = encode_key_value(spec, key, sent, wanted);
        break;
    case kOpGetGreater:
        from_length = encode_key_value(spec, key, sent, wanted);
        sequence = INT64_MAX;
        break;
    case kOpGetLess:
        from_length = encode_key_value(spec, key, sent, wanted);
        forward = false;
        break;
    case kOpGetLessOrEqual:
        from_length = encode_key_value(spec, key, sent, wanted);
        forward = false;
        sequence = INT64_MAX;
        break;
    case kOpGetFirst:
        from = kLowestKey;
        break;
    case kOpGetLast:
        from = kHighestKey.data();
        from_length = spec.key_length[key];
        forward = false;
        sequence = INT64_MAX;
        break;
    default:
        return kStatusInvalidOperation;
    }

    StreamKind kind = forward ? StreamKind::kStreamKeyForward : StreamKind::kStreamKeyBackward;
    if (!continuing) start_stream(file, kind, key, from, from_length, sequence);
    const Row* row = nullptr;
    int16_t status = stream_next(file, &row);
    if (status == kStatusEndOfFile && operation == kOpGetEqual) return kStatusKeyNotFound;
    if (status != kStatusOk) return status;
    if (operation == kOpGetEqual) {
        // The walk stands on the first key not below the one sent: equal, or none.
        if (row->key_length != from_length ||
            (from_length > 0 && std::memcmp(row->key, wanted, from_length) != 0)) {
            stop_stream(file);
            return kStatusKeyNotFound;
        }
    }
    return take_row(file, block, *row, key, key_only);
}

int16_t op_step(OpenFile* file, ParameterBlock* block, uint16_t operation) {
    Currency& c = file->currency;
    bool forward = operation == kOpStepFirst || operation == kOpStepNext;
    int64_t from = forward ? INT64_MIN : INT64_MAX;
    bool continuing = false;
    if (operation == kOpStepNext || operation == kOpStepPrevious) {
        if (c.physical == Physical::kBeforeFirst) {
            if (!forward) return kStatusEndOfFile;
        } else {
            from = c.position;
            continuing = c.physical == Physical::kOnRecord &&
                         stream_continues(file, forward ? StreamKind::kStreamPhysicalForward : StreamKind::kStreamPhysicalBackward,
                                          -1, c.position);
        }
    }
    StreamKind kind = forward ? StreamKind::kStreamPhysicalForward : StreamKind::kStreamPhysicalBackward;
    if (!continuing) start_stream(file, kind, -1, nullptr, 0, from);
    const Row* row = nullptr;
    int16_t status = stream_next(file, &row);
    if (status != kStatusOk) return status;
    return take_row(file, block, *row, kKeyNumberNone, false);
}

int16_t op_get_position(OpenFile* file, ParameterBlock* block) {
    if (file->currency.physical != Physical::kOnRecord) return kStatusInvalidPositioning;
    if (data_room(block) < kRecordPositionSize) return kStatusDataBufferLength;
    put_u32(static_cast<uint8_t*>(block->data_buffer),
            static_cast<uint32_t>(file->currency.position));
    block->data_length = kRecordPositionSize;
    return kStatusOk;
}

int16_t op_get_direct(OpenFile* file, ParameterBlock* block) {
    if (data_room(block) < kRecordPositionSize) return kStatusDataBufferLength;
    int key = block->key_number;
    if (key != kKeyNumberNone && key >= file->spec.key_count) return kStatusInvalidKeyNumber;
    if (key != kKeyNumberNone && !key_buffer_fits(file, block, key)) {
        return kStatusKeyBufferTooShort;
    }
    int32_t position = get_i32(static_cast<const uint8_t*>(block->data_buffer));
    if (position <= 0) return kStatusInvalidRecordAddress;

    sqlite3_stmt* statement = file->store.direct;
    sqlite3_bind_int64(statement, 1, position);
    int rc = sqlite3_step(statement);
    int16_t status;
    Row row{};
    RowKeys keys;
    if (rc == SQLITE_DONE) {
        status = kStatusInvalidRecordAddress;
    } else if (rc != SQLITE_ROW) {
        status = store_status(file->store.db, rc);
    } else {
        status = read_row(file, statement, kKeyNumberNone, &row);
    }
    if (status == kStatusOk && key != kKeyNumberNone) {
        // The place on the key path: the key the record gives, and the
        // sequence of its entry (from the row where it keeps it).
        const FileSpec& spec = file->spec;
        uint8_t scratch[kMaxRecordLength];
        record_keys(spec, row_bytes(file, row, spec.key_end, scratch), &keys);
        if (keys.null_key[key]) {
            status = kStatusNullKeyPath;
        } else if (row_keeps_sequence(spec, key, file->store.connection->format)) {
            if (sqlite3_column_type(statement, column_sequence(key)) != SQLITE_INTEGER) {
                status = kStatusIoError;
            }
            row.sequence = sqlite3_column_int64(statement, column_sequence(key));
        } else {
            sqlite3_stmt* query = file->store.key_sequence[key];
            sqlite3_bind_blob(query, 1, keys.encoded[key], keys.length[key], SQLITE_STATIC);
            sqlite3_bind_int64(query, 2, position);
            status = store_read_number(query, &row.sequence); // no entry: 2
        }
        row.key = keys.encoded[key];
        row.key_length = keys.length[key];
    }
    if (status == kStatusOk) {
        stop_stream(file);
        status = take_row(file, block, row, key, false);
    }
    sqlite3_reset(statement);
    return status;
}
