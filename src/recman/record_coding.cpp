// The record coding of compressed files (record_coding.h): a greedy coder
// that takes each run of one byte value as a run of its own where that makes
// the coding shorter, and a decoder that checks every run against the
// coding's end and writes only within the room it is given. No module state.
#include "recman/record_coding.h"

#include <cstring>

namespace {

// Run kinds, bits 7-6 of a control byte.
constexpr uint8_t kLiteral = 0x00;
constexpr uint8_t kZeros = 0x40;
constexpr uint8_t kRepeat = 0x80;
constexpr uint8_t kKindMask = 0xC0;
// Bits 5-0: a run of up to kShortRun bytes holds its length - 1 there;
// kByteLength and kWordLength say one or two length bytes follow.
constexpr std::size_t kShortRun = 62;
constexpr uint8_t kByteLength = 62;
constexpr uint8_t kWordLength = 63;
constexpr std::size_t kByteRunBase = 63; // a one-byte length counts from here
constexpr std::size_t kLongestByteRun = kByteRunBase + 255;
constexpr std::size_t kLongestRun = 65535;

// The shortest runs worth a run of their own inside literal bytes: a zero
// run costs its control byte and the literal's next one; a repeat its byte
// too. Shorter runs stay in the literal (fewer runs also decode faster).
constexpr std::size_t kShortestZeros = 3;
constexpr std::size_t kShortestRepeat = 5;

// Writes the control byte (and length bytes) of a run; the bytes written.
std::size_t put_control(uint8_t kind, std::size_t length, uint8_t* out) {
    if (length <= kShortRun) {
        out[0] = static_cast<uint8_t>(kind | (length - 1));
        return 1;
    }
    if (length <= kLongestByteRun) {
        out[0] = static_cast<uint8_t>(kind | kByteLength);
        out[1] = static_cast<uint8_t>(length - kByteRunBase);
        return 2;
    }
    out[0] = static_cast<uint8_t>(kind | kWordLength);
    out[1] = static_cast<uint8_t>(length & 0xFF);
    out[2] = static_cast<uint8_t>(length >> 8);
    return 3;
}

// Writes `length` literal bytes at `from` as literal runs; the bytes written.
std::size_t put_literal(const uint8_t* from, std::size_t length, uint8_t* out) {
    std::size_t written = 0;
    while (length > 0) {
        std::size_t part = length < kLongestRun ? length : kLongestRun;
        written += put_control(kLiteral, part, out + written);
        std::memcpy(out + written, from, part);
        written += part;
        from += part;
        length -= part;
    }
    return written;
}

// Eight bytes at `p`, as one word.
uint64_t word_at(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// True when some byte of `word` is zero.
bool has_zero_byte(uint64_t word) {
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

// The length of the run of record[at] from `at` (at most kLongestRun),
// compared eight bytes at a time.
std::size_t run_length(const uint8_t* record, std::size_t at, std::size_t length) {
    std::size_t end = length - at < kLongestRun ? length : at + kLongestRun;
    uint64_t all = 0x0101010101010101ull * record[at];
    std::size_t next = at + 1;
    while (next + 8 <= end && word_at(record + next) == all) next += 8;
    while (next < end && record[next] == record[at]) ++next;
    return next - at;
}

} // namespace

std::size_t encode_record(const uint8_t* record, std::size_t length, uint8_t* out) {
    std::size_t written = 0;
    std::size_t literal = 0; // where the literal bytes not yet written begin
    std::size_t at = 0;
    while (at < length) {
        // Eight bytes of which no two neighbours are equal (the ninth
        // included) hold no run worth coding: they stay literal.
        if (at + 9 <= length && !has_zero_byte(word_at(record + at) ^ word_at(record + at + 1))) {
            at += 8;
            continue;
        }
        uint8_t value = record[at];
        std::size_t run = run_length(record, at, length);
        if (run >= (value == 0 ? kShortestZeros : kShortestRepeat)) {
            written += put_literal(record + literal, at - literal, out + written);
            written += put_control(value == 0 ? kZeros : kRepeat, run, out + written);
            if (value != 0) out[written++] = value;
            literal = at + run;
        }
        at += run;
    }
    written += put_literal(record + literal, length - literal, out + written);
    return written;
}

namespace {

// One run read off a coding.
struct Run {
    uint8_t kind;       // kLiteral, kZeros or kRepeat
    std::size_t length; // bytes it gives
    std::size_t bytes;  // where its literal bytes (or repeated byte) lie in the coding
};

// Reads the run at coded[*at] and moves *at past it; false when the coding
// is damaged there (a run of kind 11, or one cut short by the coding's end).
inline bool read_run(const uint8_t* coded, std::size_t coded_length, std::size_t* at, Run* run) {
    uint8_t control = coded[(*at)++];
    std::size_t length = control & ~kKindMask;
    if (length < kByteLength) {
        length += 1;
    } else if (length == kByteLength) {
        if (*at == coded_length) return false;
        length = kByteRunBase + coded[(*at)++];
    } else {
        if (coded_length - *at < 2) return false;
        length = static_cast<std::size_t>(coded[*at]) | static_cast<std::size_t>(coded[*at + 1]) << 8;
        *at += 2;
        if (length == 0) return false;
    }
    run->kind = control & kKindMask;
    run->length = length;
    run->bytes = *at;
    switch (run->kind) {
    case kLiteral:
        if (length > coded_length - *at) return false;
        *at += length;
        return true;
    case kZeros: return true;
    case kRepeat:
        if (*at == coded_length) return false;
        ++*at;
        return true;
    default: return false;
    }
}

} // namespace

long decode_record(const uint8_t* coded, std::size_t coded_length, uint8_t* out,
                   std::size_t room) {
    std::size_t at = 0;
    std::size_t made = 0;
    Run run;
    while (at < coded_length) {
        if (!read_run(coded, coded_length, &at, &run)) return kCodingDamaged;
        if (run.length > kMaxDecodedLength - made) return kCodingDamaged;
        std::size_t fit = made >= room ? 0 : (run.length < room - made ? run.length : room - made);
        if (fit > 0) {
            if (run.kind == kLiteral) {
                std::memcpy(out + made, coded + run.bytes, fit);
            } else {
                std::memset(out + made, run.kind == kZeros ? 0 : coded[run.bytes], fit);
            }
        }
        made += run.length;
    }
    return static_cast<long>(made);
}

namespace {

// A run no longer than a piece is written as one whole piece where the
// record (and, for literal bytes, the coding) has room for it: a fixed
// size, so a few stores of the processor's own instead of a call. The
// record starts as zeros, so a zero run writes its first piece only.
constexpr std::size_t kPiece = 32;

void put_word(uint8_t* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

// Copies the `length` (1 to kPiece) bytes at `from` to `to` in two
// overlapping loads and stores of the largest width that fits: reads and
// writes those bytes only.
inline void copy_short(uint8_t* to, const uint8_t* from, std::size_t length) {
    if (length >= 16) {
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + length - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + length - 16, tail, 16);
    } else if (length >= 8) {
        uint64_t head = word_at(from);
        uint64_t tail = word_at(from + length - 8);
        put_word(to, head);
        put_word(to + length - 8, tail);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        uint8_t first = from[0], middle = from[length / 2], last = from[length - 1];
        to[0] = first;
        to[length / 2] = middle;
        to[length - 1] = last;
    }
}

} // namespace

// The first `made` bytes of out are the record's; past them, up to a piece
// less a byte may hold what the last piece wrote beyond its run, and every
// run writes at least that far (a piece, or exactly its bytes where less
// room or coding is left), so those bytes are written over before the
// record is done. The rest of out is still zero.
long decode_whole_record(const uint8_t* coded, std::size_t coded_length, uint8_t* out,
                         std::size_t length) {
    const uint8_t* const end = coded + coded_length;
    if (length > kMaxDecodedLength) length = kMaxDecodedLength; // no record is longer
    if (length > 0) std::memset(out, 0, length);
    std::size_t made = 0;
    while (coded < end) {
        const uint8_t* control_at = coded;
        uint8_t control = *coded++;
        std::size_t run = control & ~kKindMask;
        if (run < kByteLength) {
            run += 1;
        } else if (run == kByteLength) {
            if (coded == end) return kCodingDamaged;
            run = kByteRunBase + *coded++;
        } else {
            if (end - coded < 2) return kCodingDamaged;
            run = static_cast<std::size_t>(coded[0]) | static_cast<std::size_t>(coded[1]) << 8;
            coded += 2;
            if (run == 0) return kCodingDamaged;
        }
        uint8_t kind = control & kKindMask;
        std::size_t left = static_cast<std::size_t>(end - coded);
        if ((kind == kLiteral && run > left) || (kind == kRepeat && left == 0) ||
            kind == kKindMask) {
            return kCodingDamaged;
        }
        std::size_t room = length - made;
        uint8_t* to = out + made;
        if (run > room) {
            // Longer than expected: the rest as decode_record gives it, out
            // already full up to `length`.
            if (room > 0) {
                if (kind == kLiteral) {
                    std::memcpy(to, coded, room);
                } else {
                    std::memset(to, kind == kZeros ? 0 : *coded, room);
                }
            }
            long rest = decode_record(control_at, static_cast<std::size_t>(end - control_at),
                                      nullptr, 0);
            if (rest == kCodingDamaged || static_cast<std::size_t>(rest) > kMaxDecodedLength - made) {
                return kCodingDamaged;
            }
            return static_cast<long>(made) + rest;
        }
        switch (kind) {
        case kLiteral:
            if (run <= kPiece && room >= kPiece && left >= kPiece) {
                std::memcpy(to, coded, kPiece);
            } else if (run <= kPiece) {
                copy_short(to, coded, run);
            } else {
                std::memcpy(to, coded, run);
            }
            coded += run;
            break;
        case kZeros:
            if (room >= kPiece) {
                std::memset(to, 0, kPiece);
            } else {
                std::memset(to, 0, run);
            }
            break;
        default:
            if (run <= kPiece && room >= kPiece) {
                std::memset(to, coded[0], kPiece);
            } else {
                std::memset(to, coded[0], run);
            }
            ++coded;
            break;
        }
        made += run;
    }
    return static_cast<long>(made);
}

long decoded_length(const uint8_t* coded, std::size_t coded_length) {
    // The same walk over the runs as a decode into no room.
    return decode_record(coded, coded_length, nullptr, 0);
}

long coded_offset(const uint8_t* coded, std::size_t coded_length, std::size_t offset) {
    std::size_t at = 0;
    std::size_t made = 0;
    Run run;
    while (at < coded_length) {
        std::size_t control = at;
        if (made == offset) return static_cast<long>(control);
        if (!read_run(coded, coded_length, &at, &run)) return kCodingDamaged;
        if (offset < made + run.length) {
            return static_cast<long>(run.kind == kLiteral ? run.bytes + (offset - made) : control);
        }
        made += run.length;
    }
    return made == offset ? static_cast<long>(at) : kCodingDamaged;
}
