// File and key specifications: decoding and validating what Create receives,
// the key encoding that turns every key into bytes whose memcmp order is the
// key's order, null-key detection, and the Stat answer layout.
// No module state.
#include <cstring>

#include "recman/recman_internal.h"

namespace {

// Offsets inside the 16-byte file specification.
constexpr int kFileRecordLength = 0;
constexpr int kFilePageSize = 2;
constexpr int kFileKeyCount = 4;
constexpr int kFileRecordCount = 6;
constexpr int kFileFlags = 10;
constexpr int kFilePreallocation = 14;

// Offsets inside one 16-byte key segment specification.
constexpr int kSegPosition = 0;
constexpr int kSegLength = 2;
constexpr int kSegFlags = 4;
constexpr int kSegUniqueCount = 6;
constexpr int kSegType = 10;
constexpr int kSegNullValue = 11;
constexpr int kSegKeyNumber = 14;
constexpr int kSegCollating = 15;

// Statuses a bad specification answers.
constexpr int16_t kStatusShortBuffer = 22;
constexpr int16_t kStatusPageSize = 24;
constexpr int16_t kStatusKeyCount = 26;
constexpr int16_t kStatusKeyPosition = 27;
constexpr int16_t kStatusRecordLength = 28;
constexpr int16_t kStatusKeyLength = 29;
constexpr int16_t kStatusKeyFlags = 45;
constexpr int16_t kStatusCollating = 48;
constexpr int16_t kStatusKeyType = 49;

// True when `length` is one of the widths of a binary integer.
bool integer_width(uint16_t length) {
    return length == 1 || length == 2 || length == 4 || length == 8;
}

// The effective type of a segment, or 0xFF for a type we do not keep.
uint8_t effective_kind(uint16_t flags, uint8_t type) {
    if ((flags & kKeyExtended) == 0) return (flags & kKeyBinary) ? kTypeUnsigned : kTypeString;
    switch (type) {
    case kTypeString:
    case kTypeInteger:
    case kTypeLstring:
    case kTypeZstring:
    case kTypeUnsigned:
    case kTypeAutoincrement:
        return type;
    default:
        return 0xFF;
    }
}

// 0 when the segment length suits its type, else 29.
int16_t check_length(const SegmentSpec& s) {
    switch (s.kind) {
    case kTypeInteger:
        return integer_width(s.length) ? 0 : kStatusKeyLength;
    case kTypeUnsigned:
        // The old binary flag takes any width; the extended type the integer widths.
        if ((s.flags & kKeyExtended) == 0) return 0;
        return integer_width(s.length) ? 0 : kStatusKeyLength;
    case kTypeAutoincrement:
        return s.length == 2 || s.length == 4 ? 0 : kStatusKeyLength;
    case kTypeLstring:
    case kTypeZstring:
        return s.length >= 2 ? 0 : kStatusKeyLength;
    default:
        return 0;
    }
}

// A string byte as the key orders it: by the alternate collating sequence,
// or folded a-z to A-Z for a case-insensitive key.
uint8_t collate(const FileSpec& spec, const SegmentSpec& s, uint8_t c) {
    if (s.flags & kKeyAlternate) {
        return spec.collating[s.collating][1 + kCollatingNameSize + c];
    }
    if ((s.flags & kKeyCaseless) && c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    return c;
}

// Encodes one segment's bytes (s.length of them) into out.
void encode_segment(const FileSpec& spec, const SegmentSpec& s, const uint8_t* in, uint8_t* out) {
    const int n = s.length;
    switch (s.kind) {
    case kTypeInteger:
    case kTypeAutoincrement:
        // Little-endian two's complement to big-endian with the sign bit flipped.
        for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        out[0] ^= 0x80;
        break;
    case kTypeUnsigned:
        for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        break;
    case kTypeZstring: {
        // Up to the zero byte, then zeros: a shorter text orders first.
        int i = 0;
        for (; i < n && in[i] != 0; ++i) out[i] = collate(spec, s, in[i]);
        for (; i < n; ++i) out[i] = 0;
        break;
    }
    case kTypeLstring: {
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
    if (s.flags & kKeyDescending) {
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

uint16_t get_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

int16_t parse_file_specification(const uint8_t* buffer, std::size_t length, FileSpec* spec) {
    std::memset(spec, 0, sizeof *spec);
    if (buffer == nullptr || length < kFileSpecSize) return kStatusShortBuffer;
    spec->record_length = get_u16(buffer + kFileRecordLength);
    spec->page_size = get_u16(buffer + kFilePageSize);
    spec->file_flags = get_u16(buffer + kFileFlags);
    spec->preallocation = get_u16(buffer + kFilePreallocation);
    int keys = buffer[kFileKeyCount];

    if (spec->record_length == 0 || spec->record_length > kMaxRecordLength) {
        return kStatusRecordLength;
    }
    if (spec->page_size < kMinPageSize || spec->page_size > kMaxPageSize ||
        spec->page_size % kPageSizeStep != 0) {
        return kStatusPageSize;
    }
    if (keys < 1 || keys > kMaxKeys || buffer[kFileKeyCount + 1] != 0) return kStatusKeyCount;
    spec->key_count = keys;

    std::size_t offset = kFileSpecSize;
    int needed_collating = 0;
    for (int key = 0; key < keys; ++key) {
        spec->key_first[key] = spec->segment_count;
        int key_length = 0;
        bool more = true;
        while (more) {
            if (spec->segment_count == kMaxSegments) return kStatusKeyCount;
            if (offset + kKeySpecSize > length) return kStatusShortBuffer;
            const uint8_t* raw = buffer + offset;
            SegmentSpec& s = spec->segments[spec->segment_count];
            s.position = get_u16(raw + kSegPosition);
            s.length = get_u16(raw + kSegLength);
            s.flags = get_u16(raw + kSegFlags);
            s.type = raw[kSegType];
            s.null_value = raw[kSegNullValue];
            s.collating = raw[kSegCollating];
            s.key_number = static_cast<uint8_t>(key);
            s.kind = effective_kind(s.flags, s.type);
            more = (s.flags & kKeySegmented) != 0;

            if (s.length == 0 || s.length > kMaxKeyLength) return kStatusKeyLength;
            if (s.position == 0 || s.position + s.length - 1 > spec->record_length) {
                return kStatusKeyPosition;
            }
            if (s.kind == 0xFF) return kStatusKeyType;
            if (int16_t status = check_length(s)) return status;
            if (spec->key_segments[key] > 0 &&
                (s.flags & kKeyWholeKeyFlags) !=
                    (spec->segments[spec->key_first[key]].flags & kKeyWholeKeyFlags)) {
                return kStatusKeyFlags;
            }
            if (s.flags & kKeyAlternate) {
                if (s.collating >= kMaxCollatingSequences) return kStatusCollating;
                if (s.collating + 1 > needed_collating) needed_collating = s.collating + 1;
            } else {
                s.collating = 0;
            }
            key_length += s.length;
            if (key_length > kMaxKeyLength) return kStatusKeyLength;
            ++spec->key_segments[key];
            ++spec->segment_count;
            offset += kKeySpecSize;
        }
        spec->key_length[key] = static_cast<uint16_t>(key_length);
        spec->key_flags[key] = spec->segments[spec->key_first[key]].flags;
    }

    for (int i = 0; i < needed_collating; ++i) {
        if (offset + kCollatingSequenceSize > length) return kStatusCollating;
        if (buffer[offset] != kCollatingSignature) return kStatusCollating;
        std::memcpy(spec->collating[i], buffer + offset, kCollatingSequenceSize);
        offset += kCollatingSequenceSize;
    }
    spec->collating_count = needed_collating;
    return 0;
}

std::size_t build_file_specification(const FileSpec& spec, uint8_t* out, std::size_t room) {
    std::size_t total = kFileSpecSize + static_cast<std::size_t>(spec.segment_count) * kKeySpecSize +
                        static_cast<std::size_t>(spec.collating_count) * kCollatingSequenceSize;
    if (total > room) return 0;
    uint32_t unique[kMaxKeys] = {};
    write_stat_answer(spec, 0, unique, out, room);
    return total;
}

bool key_is_null(const FileSpec& spec, int key, const uint8_t* record) {
    uint16_t flags = spec.key_flags[key];
    if ((flags & (kKeyNull | kKeyManual)) == 0) return false;
    const SegmentSpec* first = &spec.segments[spec.key_first[key]];
    int count = spec.key_segments[key];
    if (flags & kKeyManual) {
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
    int length = spec.key_length[key];
    while (length > 0 && out[length - 1] == 0) --length;
    return length;
}

std::size_t write_stat_answer(const FileSpec& spec, uint32_t records, const uint32_t* unique,
                              uint8_t* out, std::size_t room) {
    // Build the whole answer in a local image, then copy what fits.
    uint8_t image[kFileSpecSize + kMaxSegments * kKeySpecSize +
                  kMaxCollatingSequences * kCollatingSequenceSize] = {};
    put_u16(image + kFileRecordLength, spec.record_length);
    put_u16(image + kFilePageSize, spec.page_size);
    put_u16(image + kFileKeyCount, static_cast<uint16_t>(spec.key_count));
    put_u32(image + kFileRecordCount, records);
    put_u16(image + kFileFlags, spec.file_flags);
    put_u16(image + kFilePreallocation, spec.preallocation);
    std::size_t offset = kFileSpecSize;
    for (int i = 0; i < spec.segment_count; ++i) {
        const SegmentSpec& s = spec.segments[i];
        uint8_t* raw = image + offset;
        put_u16(raw + kSegPosition, s.position);
        put_u16(raw + kSegLength, s.length);
        put_u16(raw + kSegFlags, s.flags);
        put_u32(raw + kSegUniqueCount, unique[s.key_number]);
        raw[kSegType] = s.type;
        raw[kSegNullValue] = s.null_value;
        raw[kSegKeyNumber] = s.key_number;
        raw[kSegCollating] = s.collating;
        offset += kKeySpecSize;
    }
    for (int i = 0; i < spec.collating_count; ++i) {
        std::memcpy(image + offset, spec.collating[i], kCollatingSequenceSize);
        offset += kCollatingSequenceSize;
    }
    if (out != nullptr && room > 0) std::memcpy(out, image, offset < room ? offset : room);
    return offset;
}
