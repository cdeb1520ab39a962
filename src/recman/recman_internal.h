// The record manager's specification layer, shared by the files of src/recman
// only: the engine's limits, the decoded file specification, its decoding and
// validation from the Create form, the key encoding that makes plain byte
// order the key's order, null-key detection and the Stat answer layout
// (key_specification.cpp). The wire numbers (statuses, offsets, flags, types)
// are those of platform/record_manager_interface.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"
#include "platform/record_manager_interface.h"

// ------------------------------------------------------------- limits

inline constexpr int kMaxSegments = 24;          // key segments in one file
inline constexpr int kMaxKeys = 24;              // keys in one file
inline constexpr int kMaxKeyLength = 255;        // bytes of one key, all segments
inline constexpr int kMaxCollatingSequences = 8; // alternate collating sequences in one file
inline constexpr int kMaxOpenFiles = 64;         // position blocks open at once
inline constexpr int kMaxTransactionFiles = 16;  // files one transaction writes to
// Room for the longest record a call can send or receive (its data length is
// 16 bits).
inline constexpr std::size_t kRecordRoom = 65536;
// Longest Create form and Stat answer: the file specification, every
// segment, every collating sequence.
inline constexpr std::size_t kMaxSpecificationSize =
    kFileSpecificationSize + kMaxSegments * kKeySpecificationSize +
    kMaxCollatingSequences * kCollatingSequenceSize;

// Flags every segment of one key must agree on.
inline constexpr uint16_t kKeyWholeKeyFlags =
    kKeyFlagDuplicates | kKeyFlagModifiable | kKeyFlagNull | kKeyFlagManual;

// ------------------------------------------- file and key specifications

struct SegmentSpec {
    uint16_t position; // counted from 1
    uint16_t length;
    uint16_t flags; // as created
    uint8_t type;   // extended type byte as created
    uint8_t kind;   // effective type: one of kKeyType* (binary flag -> unsigned)
    uint8_t null_value;
    uint8_t collating; // alternate collating sequence number
    uint8_t key_number;
};

struct FileSpec {
    uint16_t record_length; // the fixed part for variable-length files
    uint16_t page_size;     // recorded and reported, not used
    uint16_t file_flags;
    uint16_t preallocation;
    int key_count;
    int segment_count;
    SegmentSpec segments[kMaxSegments];
    int key_first[kMaxKeys];    // first segment of each key
    int key_segments[kMaxKeys]; // its number of segments
    uint16_t key_length[kMaxKeys];
    uint16_t key_flags[kMaxKeys]; // the flags of its first segment
    int collating_count;
    uint8_t collating[kMaxCollatingSequences][kCollatingSequenceSize];
    uint16_t key_end; // bytes of a record up to the last byte any key segment takes
    // The records are stored in the record coding (record_coding.h), not
    // whole: set from the file's format at Open, and at Create for a file
    // whose flags ask for compression.
    bool coded;
};

// Decodes and validates a Create data buffer (file specification, key
// specifications, collating sequences). 0 and *spec filled, or the status:
// 22 short buffer, 24 page size, 26 number of keys, 27 key position, 28 record
// length, 29 key length, 45 inconsistent flags, 48 collating sequence, 49 type.
int16_t parse_file_specification(const uint8_t* buffer, std::size_t length, FileSpec* spec);

// True when key `key` of `record` is null (left out of that key's index).
// `record` holds at least the fixed record length.
bool key_is_null(const FileSpec& spec, int key, const uint8_t* record);

// Copies key `key` of `record` as the caller sees it (segments one after the
// other) into out, spec.key_length[key] bytes.
void extract_key_value(const FileSpec& spec, int key, const uint8_t* record, uint8_t* out);

// Encodes a key value (segments one after the other, as extract_key_value
// gives them) into out (spec.key_length[key] bytes of room) so that byte order
// (memcmp, then the shorter first) is the key's order. Returns the encoded
// length: trailing zero bytes are left off, which keeps the order of
// equal-length encodings and keeps padded texts small in the file.
int encode_key_value(const FileSpec& spec, int key, const uint8_t* value, uint8_t* out);

// Writes the Stat answer into out (room bytes): file specification with
// `records`, every segment with `unique[key]`, then the collating sequences.
// Returns the full answer length; writes min(room, that) bytes.
std::size_t write_stat_answer(const FileSpec& spec, uint32_t records, const uint32_t* unique,
                              uint8_t* out, std::size_t room);
