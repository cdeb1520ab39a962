// File and key specifications: decoding and validating what Create receives,
// the key encoding that turns every key into bytes whose memcmp order is the
// key's order, null-key detection, and the Stat answer layout.
// No module state.
#include <cstring>

#include "recman/recman_internal.h"

namespace {

// True when `length` is one of the widths of a binary integer.
bool integer_width(uint16_t length) {
    return length == 1 || length == 2 || length == 4 || length == 8;
}

// The effective type of a segment, or 0xFF for a type we do not keep.
uint8_t effective_kind(uint16_t flags, uint8_t type) {
    if ((flags & kKeyFlagExtendedType) == 0) {
        return (flags & kKeyFlagBinary) ? kKeyTypeUnsigned : kKeyTypeString;
    }
    switch (type) {
    case kKeyTypeString:
    case kKeyTypeInteger:
    case kKeyTypeLstring:
    case kKeyTypeZstring:
    case kKeyTypeUnsigned:
    case kKeyTypeAutoincrement:
        return type;
    default:
        return 0xFF;
    }
}

// 0 when the segment length suits its type, else 29.
int16_t check_length(const SegmentSpec& s) {
    switch (s.kind) {
    case kKeyTypeInteger:
        return integer_width(s.length) ? kStatusOk : kStatusInvalidKeyLength;
    case kKeyTypeUnsigned:
        // The old binary flag takes any width; the extended type the integer widths.
        if ((s.flags & kKeyFlagExtendedType) == 0) return kStatusOk;
        return integer_width(s.length) ? kStatusOk : kStatusInvalidKeyLength;
    case kKeyTypeAutoincrement:
        return s.length == 2 || s.length == 4 ? kStatusOk : kStatusInvalidKeyLength;
    case kKeyTypeLstring:
    case kKeyTypeZstring:
        return s.length >= 2 ? kStatusOk : kStatusInvalidKeyLength;
    default:
        return kStatusOk;
    }
}

// A string byte as the key orders it: by the alternate collating sequence,
// or folded a-z to A-Z for a case-insensitive key.
uint8_t collate(const FileSpec& spec, const SegmentSpec& s, uint8_t c) {
    if (s.flags & kKeyFlagAlternate) {
        return spec.collating[s.collating][kCollatingWeightsOffset + c];
    }
    if ((s.flags & kKeyFlagCaseInsensitive) && c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 32);
    }
    return c;
}

// Encodes one segment's bytes (s.length of them) into out.
void encode_segment(const FileSpec& spec, const SegmentSpec& s, const uint8_t* in, uint8_t* out) {
    const int n = s.length;
    switch (s.kind) {
    case kKeyTypeInteger:
    case kKeyTypeAutoincrement:
        // Little-endian two's complement to big-endian with the sign bit flipped.
        for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        out[0] ^= 0x80;
        break;
    case kKeyTypeUnsigned:
        for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        break;
    case kKeyTypeZstring: {
        // Up to the zero byte, then zeros: a shorter text orders first.
        int i = 0;
        for (; i < n && in[i] != 0; ++i) out[i] = collate(spec, s, in[i]);
        std::memset(out + i, 0, static_cast<std::size_t>(n - i));
        break;
    }
    case kKeyTypeLstring: {
        // The text padded with zeros, then its length: equal padded texts
        // order by length, so "a" comes before "a\0".
        int used = in[0] < n - 1 ? in[0] : n - 1;
        int i = 0;
        for (; i < used; ++i) out[i] = collate(spec, s, in[1 + i]);
        for (; i < n - 1; ++i) out[i] = 0;
        out[n - 1] = static_cast<uint8_t>(used);
        break;
    }
    default:
        for (int i = 0; i < n; ++i) out[i] = collate(spec, s, in[i]);
        break;
    }
    if (s.flags & kKeyFlagDescending) {
        for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
}

// True when the segment's bytes in `record` are all its null value.
bool segment_all_null(const SegmentSpec& s, const uint8_t* record) {
    const uint8_t* bytes = record + s.position - 1;
    for (int i = 0; i < s.length; ++i) {
        if (bytes[i] != s.null_value) return false;
    }
    return true;
}

} // namespace

int16_t parse_file_specification(const uint8_t* buffer, std::size_t length, FileSpec* spec) {
    std::memset(spec, 0, sizeof *spec);
    if (buffer == nullptr || length < kFileSpecificationSize) return kStatusDataBufferLength;
    spec->record_length = get_u16(buffer + kFileSpecRecordLengthOffset);
    spec->page_size = get_u16(buffer + kFileSpecPageSizeOffset);
    spec->file_flags = get_u16(buffer + kFileSpecFlagsOffset);
    spec->preallocation = get_u16(buffer + kFileSpecPreallocationOffset);
    int keys = buffer[kFileSpecKeyCountOffset];

    if (spec->record_length == 0 || spec->record_length > kMaxRecordLength) {
        return kStatusInvalidRecordLength;
    }
    if (spec->page_size < kMinPageSize || spec->page_size > kMaxPageSize ||
        spec->page_size % kPageSizeStep != 0) {
        return kStatusPageSize;
    }
    if (keys < 1 || keys > kMaxKeys || buffer[kFileSpecKeyCountOffset + 1] != 0) {
        return kStatusKeyCount;
    }
    spec->key_count = keys;

    std::size_t offset = kFileSpecificationSize;
    int needed_collating = 0;
    for (int key = 0; key < keys; ++key) {
        spec->key_first[key] = spec->segment_count;
        int key_length = 0;
        bool more = true;
        while (more) {
            if (spec->segment_count == kMaxSegments) return kStatusKeyCount;
            if (offset + kKeySpecificationSize > length) return kStatusDataBufferLength;
            const uint8_t* raw = buffer + offset;
            SegmentSpec& s = spec->segments[spec->segment_count];
            s.position = get_u16(raw + kKeySpecPositionOffset);
            s.length = get_u16(raw + kKeySpecLengthOffset);
            s.flags = get_u16(raw + kKeySpecFlagsOffset);
            s.type = raw[kKeySpecTypeOffset];
            s.null_value = raw[kKeySpecNullValueOffset];
            s.collating = raw[kKeySpecCollatingOffset];
            s.key_number = static_cast<uint8_t>(key);
            s.kind = effective_kind(s.flags, s.type);
            more = (s.flags & kKeyFlagSegmented) != 0;

            if (s.length == 0 || s.length > kMaxKeyLength) return kStatusInvalidKeyLength;
            if (s.position == 0 || s.position + s.length - 1 > spec->record_length) {
                return kStatusInvalidKeyPosition;
            }
            if (s.kind == 0xFF) return kStatusKeyType;
            if (int16_t status = check_length(s)) return status;
            if (spec->key_segments[key] > 0 &&
                (s.flags & kKeyWholeKeyFlags) !=
                    (spec->segments[spec->key_first[key]].flags & kKeyWholeKeyFlags)) {
                return kStatusInconsistentKeyFlags;
            }
            if (s.flags & kKeyFlagAlternate) {
                if (s.collating >= kMaxCollatingSequences) return kStatusInvalidCollating;
                if (s.collating + 1 > needed_collating) needed_collating = s.collating + 1;
            } else {
                s.collating = 0;
            }
            key_length += s.length;
            if (key_length > kMaxKeyLength) return kStatusInvalidKeyLength;
            if (s.position - 1 + s.length > spec->key_end) {
                spec->key_end = static_cast<uint16_t>(s.position - 1 + s.length);
            }
            ++spec->key_segments[key];
            ++spec->segment_count;
            offset += kKeySpecificationSize;
        }
        spec->key_length[key] = static_cast<uint16_t>(key_length);
        spec->key_flags[key] = spec->segments[spec->key_first[key]].flags;
    }

    for (int i = 0; i < needed_collating; ++i) {
        if (offset + kCollatingSequenceSize > length) return kStatusInvalidCollating;
        if (buffer[offset + kCollatingSignatureOffset] != kCollatingSignature) {
            return kStatusInvalidCollating;
        }
        std::memcpy(spec->collating[i], buffer + offset, kCollatingSequenceSize);
        offset += kCollatingSequenceSize;
    }
    spec->collating_count = needed_collating;
    spec->coded = (spec->file_flags & kFileFlagCompression) != 0;
    return kStatusOk;
}

bool key_is_null(const FileSpec& spec, int key, const uint8_t* record) {
    uint16_t flags = spec.key_flags[key];
    if ((flags & (kKeyFlagNull | kKeyFlagManual)) == 0) return false;
    const SegmentSpec* first = &spec.segments[spec.key_first[key]];
    int count = spec.key_segments[key];
    if (flags & kKeyFlagManual) {
        for (int i = 0; i < count; ++i) {
            if (segment_all_null(first[i], record)) return true;
        }
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!segment_all_null(first[i], record)) return false;
    }
    return true;
}

void extract_key_value(const FileSpec& spec, int key, const uint8_t* record, uint8_t* out) {
    const SegmentSpec* first = &spec.segments[spec.key_first[key]];
    for (int i = 0; i < spec.key_segments[key]; ++i) {
        std::memcpy(out, record + first[i].position - 1, first[i].length);
        out += first[i].length;
    }
}

int encode_key_value(const FileSpec& spec, int key, const uint8_t* value, uint8_t* out) {
    const SegmentSpec* first = &spec.segments[spec.key_first[key]];
    uint8_t* at = out;
    for (int i = 0; i < spec.key_segments[key]; ++i) {
        encode_segment(spec, first[i], value, at);
        value += first[i].length;
        at += first[i].length;
    }
    // The zeros a text's padding leaves, eight at a time, then one at a time.
    int length = spec.key_length[key];
    uint64_t word = 0;
    while (length >= 8 && (std::memcpy(&word, out + length - 8, sizeof word), word == 0)) length -= 8;
    while (length > 0 && out[length - 1] == 0) --length;
    return length;
}

std::size_t write_stat_answer(const FileSpec& spec, uint32_t records, const uint32_t* unique,
                              uint8_t* out, std::size_t room) {
    // Build the whole answer in a local image, then copy what fits.
    uint8_t image[kMaxSpecificationSize] = {};
    put_u16(image + kFileSpecRecordLengthOffset, spec.record_length);
    put_u16(image + kFileSpecPageSizeOffset, spec.page_size);
    put_u16(image + kFileSpecKeyCountOffset, static_cast<uint16_t>(spec.key_count));
    put_u32(image + kFileSpecRecordCountOffset, records);
    put_u16(image + kFileSpecFlagsOffset, spec.file_flags);
    put_u16(image + kFileSpecPreallocationOffset, spec.preallocation);
    std::size_t offset = kStatKeySpecsOffset;
    for (int i = 0; i < spec.segment_count; ++i) {
        const SegmentSpec& s = spec.segments[i];
        uint8_t* raw = image + offset;
        put_u16(raw + kKeySpecPositionOffset, s.position);
        put_u16(raw + kKeySpecLengthOffset, s.length);
        put_u16(raw + kKeySpecFlagsOffset, s.flags);
        put_u32(raw + kKeySpecUniqueCountOffset, unique[s.key_number]);
        raw[kKeySpecTypeOffset] = s.type;
        raw[kKeySpecNullValueOffset] = s.null_value;
        raw[kKeySpecKeyNumberOffset] = s.key_number;
        raw[kKeySpecCollatingOffset] = s.collating;
        offset += kKeySpecificationSize;
    }
    for (int i = 0; i < spec.collating_count; ++i) {
        std::memcpy(image + offset, spec.collating[i], kCollatingSequenceSize);
        offset += kCollatingSequenceSize;
    }
    if (out != nullptr && room > 0) std::memcpy(out, image, offset < room ? offset : room);
    return offset;
}
