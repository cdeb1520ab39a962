// CRC-32C for the record checksums: the processor's CRC32 instruction where
// it has one (x86-64 with SSE 4.2), else a byte-wise table; for batches of
// seals also carry-less multiplication (VPCLMULQDQ) folding three records
// while the instruction takes three more. All give the same value for the
// same bytes.
//
// Module state:
//   best_way  -1 until the first call asks the processor, then the fastest
//             SealWay it has (kTable when it has no CRC32 instruction)
#include "recman/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/byte_order.h"

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u; // Castagnoli, reflected

// kTable[b]: the CRC of byte b alone, for the byte-wise path.
// clang-format off
constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1)));
        table[b] = crc;
    }
    return table;
}();
// clang-format on

int best_way = -1;

// The inner CRC (no initial or final inversion) of `length` bytes, byte-wise.
uint32_t crc_bytes(uint32_t crc, const uint8_t* p, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

// The checksum in the seal of a stored record of `length` record bytes.
uint32_t stored_checksum(const uint8_t* stored, std::size_t length) {
    return get_u32(stored + length + kSealChecksumOffset);
}

// Bytes a seal covers before the position: the record and its counter.
std::size_t covered(const SealInput& r) { return r.length + 8; }

// The records fold_records takes side by side: kFolded by carry-less
// multiplication, kChained by CRC32 instruction chains beside them (the two
// run on different units, so the pair outruns either alone; bench_seal
// compares the splits). The bytes of each
// record one round takes (a 256-bit register, two 16-byte lanes), and the
// cache lines of the next records asked for each round (as many as the
// round takes).
constexpr int kFolded = 3;
constexpr int kChained = 3;
constexpr int kFoldRecords = kFolded + kChained;
constexpr std::size_t kFoldBlock = 32;
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kAheadLines = kFoldRecords * kFoldBlock / kCacheLine;

#if defined(__x86_64__)
// The same with the CRC32 instruction: eight bytes at a time, then the tail
// in four, two and one.
__attribute__((target("sse4.2"))) uint32_t crc_instruction(uint32_t crc, const uint8_t* p,
                                                           std::size_t length) {
    uint64_t wide = crc;
    for (; length >= 8; p += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
    }
    uint32_t narrow = static_cast<uint32_t>(wide);
    if (length >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        narrow = _mm_crc32_u32(narrow, word);
        p += 4;
        length -= 4;
    }
    if (length >= 2) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        narrow = _mm_crc32_u16(narrow, word);
        p += 2;
        length -= 2;
    }
    if (length > 0) narrow = _mm_crc32_u8(narrow, *p);
    return narrow;
}

// Three inner CRCs at once over their first `common` bytes (a multiple of
// 8): three independent chains keep the instruction's pipeline full.
__attribute__((target("sse4.2"))) void crc_instruction_three(uint32_t* crc,
                                                             const uint8_t* const* p,
                                                             std::size_t common) {
    uint64_t a = crc[0], b = crc[1], c = crc[2];
    // Unrolled: a record of a few hundred bytes takes dozens of rounds.
#pragma GCC unroll 4
    for (std::size_t at = 0; at < common; at += 8) {
        uint64_t wa, wb, wc;
        std::memcpy(&wa, p[0] + at, 8);
        std::memcpy(&wb, p[1] + at, 8);
        std::memcpy(&wc, p[2] + at, 8);
        a = _mm_crc32_u64(a, wa);
        b = _mm_crc32_u64(b, wb);
        c = _mm_crc32_u64(c, wc);
    }
    crc[0] = static_cast<uint32_t>(a);
    crc[1] = static_cast<uint32_t>(b);
    crc[2] = static_cast<uint32_t>(c);
}

// The inner CRC of a seal's last bytes from `crc`: `length` bytes at `p`,
// then the position (the instruction takes its 8 bytes low byte first, as
// the seal has them).
__attribute__((target("sse4.2"))) uint32_t crc_instruction_last(uint32_t crc, const uint8_t* p,
                                                                std::size_t length,
                                                                int64_t position) {
    uint32_t narrow = crc_instruction(crc, p, length);
    return static_cast<uint32_t>(_mm_crc32_u64(narrow, static_cast<uint64_t>(position)));
}

// What fold_records and its callers need of the processor.
#define FOLDING_TARGET __attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq")))

// x^n modulo the polynomial, reflected as the CRC keeps it (bit 31 stands
// for x^0, bit 0 for x^31).
constexpr uint32_t power_of_x(int n) {
    uint32_t r = 0x80000000u;
    for (int i = 0; i < n; ++i) r = (r >> 1) ^ (kPolynomial & (0u - (r & 1)));
    return r;
}

// The factors that move 16 bytes `bits` further along the message. A lane's
// low 8 bytes come 64 bits before its high 8, so they move by x^(bits + 64)
// and the high ones by x^bits; each factor is that over x^32, kept one bit
// up, which the reflected product of a 64-bit half with it puts back: the
// product then stands where 16 message bytes `bits` further on would.
struct FoldFactor {
    uint64_t low, high;
};
constexpr FoldFactor fold_factor(int bits) {
    return {static_cast<uint64_t>(power_of_x(bits + 32)) << 1,
            static_cast<uint64_t>(power_of_x(bits - 32)) << 1};
}
constexpr FoldFactor kFoldLane = fold_factor(8 * kFoldBlock); // a lane to the next block's
constexpr FoldFactor kFoldHalf = fold_factor(8 * 16);         // the low lane onto the high

// acc's 32 bytes moved on by one block, with the block `next` added.
FOLDING_TARGET __m256i fold_block(__m256i acc, __m256i factor, __m256i next) {
    __m256i low = _mm256_clmulepi64_epi128(acc, factor, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(acc, factor, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// kFoldRecords inner CRCs at once over their first `common` bytes (a
// multiple of kFoldBlock, at least one block), continuing from `crc`. The
// first kFolded records' bytes are folded 32 at a time into one register
// each, whose two lanes are folded into 16 bytes at the end: folding keeps
// the remainder, so the CRC32 instruction over those 16 bytes from 0 gives
// the CRC of all. The other records take the CRC32 instruction 8 bytes at a
// time in the same rounds. Meanwhile each round asks for the next
// kAheadLines cache lines from address `ahead` (none when 0): as many bytes
// as the round takes, so that records laid one after another, as a
// whole-file walk reads them, are in the cache when their turn comes. A
// prefetch never faults, whatever the address.
FOLDING_TARGET void fold_records(uint32_t* crc, const uint8_t* const* p, std::size_t common,
                                 uintptr_t ahead) {
    const __m256i lane = _mm256_set_epi64x(static_cast<long long>(kFoldLane.high),
                                           static_cast<long long>(kFoldLane.low),
                                           static_cast<long long>(kFoldLane.high),
                                           static_cast<long long>(kFoldLane.low));
    const __m128i half = _mm_set_epi64x(static_cast<long long>(kFoldHalf.high),
                                        static_cast<long long>(kFoldHalf.low));
    // The loops over the records are unrolled so that registers stay
    // registers. The CRC so far goes into a folded record's first four
    // bytes, as into the first four of any message.
    __m256i acc[kFolded];
#pragma GCC unroll 8
    for (int k = 0; k < kFolded; ++k) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[k]));
        acc[k] = _mm256_xor_si256(first, _mm256_set_epi64x(0, 0, 0, crc[k]));
    }
    uint64_t chain[kChained];
#pragma GCC unroll 8
    for (int k = 0; k < kChained; ++k) chain[k] = crc[kFolded + k];
    for (std::size_t at = 0;; at += kFoldBlock) {
#pragma GCC unroll 8
        for (int k = 0; k < kChained; ++k) {
#pragma GCC unroll 4
            for (std::size_t word = 0; word < kFoldBlock; word += 8) {
                uint64_t bytes;
                std::memcpy(&bytes, p[kFolded + k] + at + word, 8);
                chain[k] = _mm_crc32_u64(chain[k], bytes);
            }
        }
        if (at + kFoldBlock >= common) break;
        if (ahead != 0) {
#pragma GCC unroll 8
            for (std::size_t line = 0; line < kAheadLines; ++line) {
                __builtin_prefetch(reinterpret_cast<const void*>(ahead + line * kCacheLine));
            }
            ahead += kAheadLines * kCacheLine;
        }
#pragma GCC unroll 8
        for (int k = 0; k < kFolded; ++k) {
            __m256i next = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(p[k] + at + kFoldBlock));
            acc[k] = fold_block(acc[k], lane, next);
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < kFolded; ++k) {
        __m128i low = _mm256_castsi256_si128(acc[k]);
        __m128i rest = _mm_xor_si128(_mm_clmulepi64_si128(low, half, 0x00),
                                     _mm_clmulepi64_si128(low, half, 0x11));
        rest = _mm_xor_si128(rest, _mm256_extracti128_si256(acc[k], 1));
        uint64_t wide = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(rest)));
        wide = _mm_crc32_u64(wide, static_cast<uint64_t>(_mm_extract_epi64(rest, 1)));
        crc[k] = static_cast<uint32_t>(wide);
    }
#pragma GCC unroll 8
    for (int k = 0; k < kChained; ++k) crc[kFolded + k] = static_cast<uint32_t>(chain[k]);
}

bool processor_has_crc32() { return __builtin_cpu_supports("sse4.2"); }

bool processor_has_folding() {
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}
#else
void crc_instruction_three(uint32_t* crc, const uint8_t* const* p, std::size_t common) {
    for (int i = 0; i < 3; ++i) crc[i] = crc_bytes(crc[i], p[i], common);
}

uint32_t crc_instruction(uint32_t crc, const uint8_t* p, std::size_t length) {
    return crc_bytes(crc, p, length);
}

uint32_t crc_instruction_last(uint32_t crc, const uint8_t* p, std::size_t length,
                              int64_t position) {
    uint8_t place[8];
    put_u64(place, static_cast<uint64_t>(position));
    return crc_bytes(crc_bytes(crc, p, length), place, sizeof place);
}

void fold_records(uint32_t* crc, const uint8_t* const* p, std::size_t common, uintptr_t) {
    for (int i = 0; i < kFoldRecords; ++i) crc[i] = crc_bytes(crc[i], p[i], common);
}

bool processor_has_crc32() { return false; }
bool processor_has_folding() { return false; }

#define FOLDING_TARGET
#endif

// The first of the kFoldRecords records at `r` whose seal does not match, or
// kFoldRecords: fold_records over the bytes all cover, in whole blocks, then
// each record's own rest (in one function, so that the records' last steps
// overlap). `next` (or null) is where the bytes of the records checked
// after these start, to be fetched into the cache meanwhile.
FOLDING_TARGET int first_broken_folded(const SealInput* r, const uint8_t* next) {
    std::size_t common = covered(r[0]);
    for (int k = 1; k < kFoldRecords; ++k) common = covered(r[k]) < common ? covered(r[k]) : common;
    common -= common % kFoldBlock;
    uint32_t crc[kFoldRecords];
    const uint8_t* starts[kFoldRecords];
    for (int k = 0; k < kFoldRecords; ++k) {
        crc[k] = ~0u;
        starts[k] = r[k].stored;
    }
    uintptr_t ahead = next != nullptr ? reinterpret_cast<uintptr_t>(next) : 0;
    if (common > 0) fold_records(crc, starts, common, ahead);
    int broken = kFoldRecords;
#pragma GCC unroll 8
    for (int k = kFoldRecords - 1; k >= 0; --k) {
        uint32_t inner = crc_instruction_last(crc[k], r[k].stored + common,
                                              covered(r[k]) - common, r[k].position);
        if (~inner != stored_checksum(r[k].stored, r[k].length)) broken = k;
    }
    return broken;
}

// The fastest way this processor has, asked once.
SealWay fastest_way() {
    if (best_way < 0) {
        SealWay way = processor_has_folding() ? SealWay::kFolding
                      : processor_has_crc32() ? SealWay::kInstruction
                                              : SealWay::kTable;
        best_way = static_cast<int>(way);
    }
    return static_cast<SealWay>(best_way);
}

} // namespace

uint32_t crc32c(uint32_t crc, const void* data, std::size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t inner = ~crc;
    inner = fastest_way() != SealWay::kTable ? crc_instruction(inner, p, length)
                                             : crc_bytes(inner, p, length);
    return ~inner;
}

namespace {

// The checksum of a stored record: its bytes and change counter (`length` +
// 8 bytes at `stored`), then its position.
uint32_t checksum_of(const uint8_t* stored, std::size_t length, int64_t position) {
    uint8_t place[8];
    put_u64(place, static_cast<uint64_t>(position));
    return crc32c(crc32c(0, stored, length + 8), place, sizeof place);
}

} // namespace

void seal_record(uint8_t* stored, std::size_t length, int64_t position, int64_t version) {
    put_u64(stored + length + kSealVersionOffset, static_cast<uint64_t>(version));
    put_u32(stored + length + kSealChecksumOffset, checksum_of(stored, length, position));
}

int64_t sealed_version(const uint8_t* stored, std::size_t length) {
    return static_cast<int64_t>(get_u64(stored + length + kSealVersionOffset));
}

bool seal_matches(const uint8_t* stored, std::size_t length, int64_t position) {
    return checksum_of(stored, length, position) == stored_checksum(stored, length);
}

namespace {

// True when the seal of `r` matches, given the inner CRC `crc` of its first
// `done` covered bytes (the instruction, or the table where there is none).
bool rest_matches(const SealInput& r, uint32_t crc, std::size_t done) {
    uint32_t inner = crc_instruction_last(crc, r.stored + done, covered(r) - done, r.position);
    return ~inner == stored_checksum(r.stored, r.length);
}

// The same through the table alone, whatever the processor has.
bool table_matches(const SealInput& r) {
    uint8_t place[8];
    put_u64(place, static_cast<uint64_t>(r.position));
    uint32_t inner = crc_bytes(crc_bytes(~0u, r.stored, covered(r)), place, sizeof place);
    return ~inner == stored_checksum(r.stored, r.length);
}

// The first of the 3 records at `r` whose seal does not match, or 3:
// crc_instruction_three over the bytes all cover, in whole words, then each
// record's own rest alone.
int first_broken_three(const SealInput* r) {
    std::size_t common = covered(r[0]);
    if (covered(r[1]) < common) common = covered(r[1]);
    if (covered(r[2]) < common) common = covered(r[2]);
    common -= common % 8;
    uint32_t crc[3] = {~0u, ~0u, ~0u};
    const uint8_t* starts[3] = {r[0].stored, r[1].stored, r[2].stored};
    crc_instruction_three(crc, starts, common);
    for (int k = 0; k < 3; ++k) {
        if (!rest_matches(r[k], crc[k], common)) return k;
    }
    return 3;
}

} // namespace

bool seal_way_available(SealWay way) {
    switch (way) {
    case SealWay::kTable: return true;
    case SealWay::kInstruction: return processor_has_crc32();
    case SealWay::kFolding: return processor_has_folding();
    }
    return false;
}

int first_broken_seal_by(SealWay way, const SealInput* records, int count) {
    int i = 0;
    if (way == SealWay::kFolding) {
        for (; i + kFoldRecords <= count; i += kFoldRecords) {
            const uint8_t* next =
                i + 2 * kFoldRecords <= count ? records[i + kFoldRecords].stored : nullptr;
            int k = first_broken_folded(records + i, next);
            if (k < kFoldRecords) return i + k;
        }
    }
    if (way != SealWay::kTable) {
        for (; i + 3 <= count; i += 3) {
            int k = first_broken_three(records + i);
            if (k < 3) return i + k;
        }
        for (; i < count; ++i) {
            if (!rest_matches(records[i], ~0u, 0)) return i;
        }
    }
    for (; i < count; ++i) {
        if (!table_matches(records[i])) return i;
    }
    return count;
}

int first_broken_seal(const SealInput* records, int count) {
    return first_broken_seal_by(fastest_way(), records, count);
}
