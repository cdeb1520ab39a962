// The seal every stored record carries. The file holds each record as its
// bytes followed by 12 bytes: its change counter (8) and its checksum (4),
// both little-endian. The checksum is CRC-32C (the Castagnoli polynomial,
// reflected 0x82F63B78, initial and final value all ones) of the record's
// bytes, its change counter and its position (8 bytes, little-endian): damage
// to any of them, or a record found at another position than its own, no
// longer matches. Only src/recman includes this.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes a stored record has after the record itself.
inline constexpr std::size_t kSealSize = 12;
inline constexpr std::size_t kSealVersionOffset = 0;  // 8: the change counter
inline constexpr std::size_t kSealChecksumOffset = 8; // 4: the checksum

// CRC-32C of `length` bytes at `data`, continuing from `crc` (0 to start).
// crc32c(crc32c(0, a), b) is the CRC of a followed by b.
uint32_t crc32c(uint32_t crc, const void* data, std::size_t length);

// Writes the seal of the `length` record bytes at `stored` after them
// (stored needs length + kSealSize bytes): change counter `version`, and the
// checksum for `position`.
void seal_record(uint8_t* stored, std::size_t length, int64_t position, int64_t version);

// The change counter in the seal of a stored record of `length` record bytes.
int64_t sealed_version(const uint8_t* stored, std::size_t length);

// True when the seal of a stored record (`length` record bytes, then the
// seal) matches its bytes at `position`.
bool seal_matches(const uint8_t* stored, std::size_t length, int64_t position);

// One stored record whose seal a batch checks.
struct SealInput {
    const uint8_t* stored; // the record bytes, then the seal
    std::size_t length;    // record bytes, without the seal
    int64_t position;
};

// Checks `count` seals at once, faster than one by one (the fastest way of
// SealWay this processor has, chosen once at the first call): the index of
// the first that does not match, or `count` when all do.
int first_broken_seal(const SealInput* records, int count);

// The ways a batch of seals can be checked; all give the same answers.
enum class SealWay {
    kTable,       // a byte at a time through a table (any processor)
    kInstruction, // the CRC32 instruction on three records at a time (SSE 4.2)
    kFolding,     // six records at a time: three folded 32 bytes a round by
                  // carry-less multiplication while the CRC32 instruction
                  // takes three more (SSE 4.2, AVX2 and VPCLMULQDQ)
};

// True when this processor has what `way` needs (kTable always).
bool seal_way_available(SealWay way);

// first_broken_seal through `way`, which must be available: for the tests
// and the benchmark, which compare the ways.
int first_broken_seal_by(SealWay way, const SealInput* records, int count);
