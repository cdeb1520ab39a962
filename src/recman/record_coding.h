// The record coding of a compressed file (file flag 0x0008, stored in
// format 3, record_store.h): each record is kept as a series of runs, each
// run one control byte, then its length where the control byte has no room
// for it, then its bytes:
//   control bits 7-6  the kind: 00 literal (the run's bytes follow), 01 zeros
//                     (nothing follows), 10 one byte repeated (that byte
//                     follows), 11 not used (a damaged coding)
//   control bits 5-0  0 to 61: the run is that + 1 bytes long; 62: one byte
//                     follows, the run is 63 + it; 63: two bytes follow
//                     (little-endian), the run is that long (1 to 65535)
// A record's runs decode to its bytes one after another; the coding holds
// nothing else (the record's length is the sum of its runs). Zero runs make
// the empty rest of text fields and numbers small; repeats make blank
// padding small; everything else costs a control byte per run of up to 62
// literal bytes, at most 3 per longer one. Only src/recman includes this.
#pragma once

#include <cstddef>
#include <cstdint>

// Room the coding of a `length`-byte record may take at most.
inline constexpr std::size_t coded_room(std::size_t length) { return length + length / 16 + 8; }

// Codes the `length` bytes at `record` into `out` (coded_room(length) bytes
// of room); returns the coded length.
std::size_t encode_record(const uint8_t* record, std::size_t length, uint8_t* out);

// What decode_record answers for a coding that is not well formed: a run
// of kind 11, a run cut short by the end of the coding, or more bytes than
// a record can hold (kMaxDecodedLength).
inline constexpr long kCodingDamaged = -1;
inline constexpr std::size_t kMaxDecodedLength = 65535;

// Decodes the `coded_length` bytes at `coded` into `out`: writes the first
// min(room, decoded length) bytes of the record, never more, in one pass,
// and returns the record's whole length, or kCodingDamaged (out then holds
// what the runs before the damage gave, within `room`).
long decode_record(const uint8_t* coded, std::size_t coded_length, uint8_t* out,
                   std::size_t room);

// decode_record for a record expected `length` bytes long, into `out` with
// room for those `length` bytes: the same answer, checked the same way, and
// where it is `length` the same bytes; out[length] and past are never
// written, whatever the coding. out is zeroed first, then short runs are
// written in whole pieces of a fixed size, which may run past the run
// (never past `length`, nor read past the coding): the runs after it write
// over those bytes, and a zero run writes only what they may have covered.
long decode_whole_record(const uint8_t* coded, std::size_t coded_length, uint8_t* out,
                         std::size_t length);

// The length of the record the coding gives, or kCodingDamaged; reads the
// control bytes only.
long decoded_length(const uint8_t* coded, std::size_t coded_length);

// Where byte `offset` of the record lies in its coding: the index of that
// literal byte, or of the control byte of the run that gives it; with
// `offset` the record's length, the length of its coding (so a coding
// followed by other bytes, `coded_length` counting them, tells where it
// ends). kCodingDamaged when the coding ends or is damaged before.
long coded_offset(const uint8_t* coded, std::size_t coded_length, std::size_t offset);
