// The record manager's call interface, as interrupt 7Bh carries it: the
// parameter block, the operation codes, every status the record manager
// answers, the open and create modes, and the byte layout of the file
// specification, the key specifications and the Stat answer with their flags
// and extended key types. The record layer (src/record) builds the calls, the
// engine (src/recman) answers them; both take every number from here.
// All numbers inside the buffers are little-endian.
#pragma once

#include <cstdint>

// ------------------------------------------------------- the parameter block

// What the caller hands in DS:DX. The block keeps the field order of the DOS
// wire format; its addresses are host pointers here (null where DOS passed 0:0).
struct ParameterBlock {
    void* data_buffer;         // 0:0 -> null
    uint16_t data_length;      // in: offered or sent; out: returned
    uint8_t* position_plus_38; // position block + kPositionBlockSecondOffset
    uint8_t* position_block;   // kPositionBlockSize bytes, the record manager's own
    uint16_t operation;        // one of kOp*, plus kOpKeyOnlyBias for a key-only get
    void* key_buffer;
    uint8_t key_length;    // always kSentKeyBufferLength from the record layer
    uint8_t key_number;    // low byte of the caller's key number (-1 arrives as 255)
    int16_t* status;       // where the record manager writes its status
    uint16_t interface_id; // kRecordManagerInterfaceId
};

inline constexpr uint8_t kRecordManagerInterrupt = 0x7B;
// Vector offset of the resident record manager: the presence check compares it.
inline constexpr uint16_t kRecordManagerVectorOffset = 0x33;
// Identifier of the interface the library speaks.
inline constexpr uint16_t kRecordManagerInterfaceId = 0x6176;
inline constexpr int kPositionBlockSize = 128;
// The block carries the position block's address twice, the second one this far in.
inline constexpr int kPositionBlockSecondOffset = 38;
// Key buffer length the record layer always sends: the record manager writes
// at most the key's own length into it. For Open and Create, whose key
// buffer holds a zero-terminated path, this length lets the path run to the
// host's limit (platform/host_limits.h); a shorter length bounds it.
inline constexpr uint8_t kSentKeyBufferLength = 255;
// Key number -1 as the block carries it: no key path (Insert, Update, Get Direct).
inline constexpr uint8_t kKeyNumberNone = 255;
// Bytes of a record position (Get Position answers it, Get Direct sends it).
inline constexpr uint16_t kRecordPositionSize = 4;

// ------------------------------------------------------------ operation codes

inline constexpr uint16_t
    kOpOpen = 0,                          // key buffer: path; key number: open mode
    kOpClose = 1,                         // releases the position block
    kOpInsert = 2,                        // data buffer: the new record
    kOpUpdate = 3,                        // rewrites the current record
    kOpDelete = 4,                        // removes the current record
    kOpGetEqual = 5,                      // first record whose key equals the key buffer
    kOpGetNext = 6,                       // next along the key path
    kOpGetPrevious = 7,                   // previous along the key path
    kOpGetGreater = 8,                    // first record with a greater key
    kOpGetGreaterOrEqual = 9,             // first with an equal, else greater key
    kOpGetLess = 10,                      // last record with a lesser key
    kOpGetLessOrEqual = 11,               // last with an equal, else lesser key
    kOpGetFirst = 12,                     // first record of the key path
    kOpGetLast = 13,                      // last record of the key path
    kOpCreate = 14,                       // data buffer: specifications; key buffer: path
    kOpStat = 15,                         // answers the specifications with counts
    kOpBeginTransaction = 19,             // later writes of this program take effect together
    kOpEndTransaction = 20,               // they take effect now
    kOpAbortTransaction = 21,             // they are undone
    kOpGetPosition = 22,                  // position of the current record
    kOpGetDirect = 23,                    // the record at a position
    kOpStepNext = 24,                     // physically next record
    kOpStepFirst = 33,                    // physically first record
    kOpStepLast = 34,                     // physically last record
    kOpStepPrevious = 35,                 // physically previous record
    kOpBeginConcurrentTransaction = 1019; // the concurrent form of Begin Transaction
// Added to a get (5-13): the key-only form, no record read, only the key returned.
inline constexpr uint16_t kOpKeyOnlyBias = 50;

// ------------------------------------------------------------------- statuses

// Every status the record manager answers, and those of transactions and of
// many programs on one file that it is to answer.
inline constexpr int16_t
    kStatusOk = 0,                    // success
    kStatusInvalidOperation = 1,      // no such operation code
    kStatusIoError = 2,               // I/O error, also a damaged file
    kStatusFileNotOpen = 3,           // not open, or not one of our position blocks
    kStatusKeyNotFound = 4,           // no record with that key value
    kStatusDuplicateKey = 5,          // the value is taken on a unique key
    kStatusInvalidKeyNumber = 6,      // the file has no such key
    kStatusDifferentKeyNumber = 7,    // not the key path of the logical currency
    kStatusInvalidPositioning = 8,    // no current record (or no logical one)
    kStatusEndOfFile = 9,             // past either end of the path
    kStatusModifiableKey = 10,        // an update changed a non-modifiable key
    kStatusInvalidFileName = 11,      // missing, empty or unresolvable path
    kStatusFileNotFound = 12,         // no file at that path
    kStatusDiskFull = 18,             // no room left for the write
    kStatusKeyBufferTooShort = 21,    // the key buffer cannot take the key
    kStatusDataBufferLength = 22,     // data buffer too short (a read is cut to it)
    kStatusPageSize = 24,             // page size not a multiple of 512 in 512-4096
    kStatusCreateIoError = 25,        // the new file cannot be made
    kStatusKeyCount = 26,             // bad number of keys or segments
    kStatusInvalidKeyPosition = 27,   // a segment lies outside the record
    kStatusInvalidRecordLength = 28,  // record length 0 or too long
    kStatusInvalidKeyLength = 29,     // a key or segment length the type refuses
    kStatusNotRecordFile = 30,        // not a record-manager file
    kStatusTransactionError = 36,     // the transaction cannot go on
    kStatusTransactionActive = 37,    // Begin while a transaction is active
    kStatusTransactionFileError = 38, // transaction control file I/O error
    kStatusNoTransaction = 39,        // End or Abort with none active
    kStatusTransactionFileLimit = 40, // too many files in the transaction
    kStatusRefusedInTransaction = 41, // the operation is not allowed inside one
    kStatusInvalidRecordAddress = 43, // Get Direct: no record at that position
    kStatusNullKeyPath = 44,          // Get Direct: the record is not on that key
    kStatusInconsistentKeyFlags = 45, // segments of one key disagree on flags
    kStatusAccessDenied = 46,         // access denied (also a write on a read-only open)
    kStatusInvalidCollating = 48,     // missing or malformed collating sequence
    kStatusKeyType = 49,              // an extended key type we do not keep
    kStatusFileExists = 59,           // Create without overwrite on an existing file
    kStatusConflict = 80,             // the record changed since it was read
    kStatusRecordInUse = 84,          // another program holds the record
    kStatusFileInUse = 85,            // held exclusively, or locked by a writer
    kStatusFileTableFull = 86,        // no free slot in the open-file table (or no file handle)
    kStatusIncompatibleMode = 88,     // an open mode that does not exist
    kStatusOutOfMemory = 101;         // the record manager has no memory left

// What the record manager answers when the storage under it fails (its one
// table of SQLite's failures, src/recman/store_status.cpp). A write that
// answers any of these stored nothing; a transaction that meets one is undone.
//   disk full: no space, quota used up, file-size limit (ENOSPC, EDQUOT, EFBIG) 18
//   an I/O error reading, writing or syncing the file                          2
//   the file is damaged                                                         2
//   the file is not a database at all                                          30
//   another program holds the lock (after waiting for it)                      85
//   the file or its folder cannot be written                                   46
//   the file, its log or its index cannot be opened                            46
//     ... because it is gone                                                   12
//     ... because too many files are open                                      86
//     ... because the disk is full                                             18
//   memory exhausted (the record layer shows the out-of-memory screen)        101
//   a new file cannot be made (Create; 18 and 101 as above)                    25

// ------------------------------------------------------ open and create modes

// The key number of Open (the record manager reads its low byte as signed).
inline constexpr int16_t
    kOpenModeNormal = 0,
    kOpenModeAccelerated = -1, // no syncs: a power loss may lose writes
    kOpenModeReadOnly = -2,    // read access is enough
    kOpenModeVerify = -3,
    kOpenModeExclusive = -4; // every other open answers 85
// The key number of Create.
inline constexpr int16_t
    kCreateModeOverwrite = 0,    // an existing file is replaced
    kCreateModeNoOverwrite = -1; // an existing file answers 59

// ----------------------------------------------------- the file specification

// 16 bytes, the first part of Create's data buffer and of the Stat answer.
inline constexpr int
    kFileSpecificationSize = 16,
    kFileSpecRecordLengthOffset = 0,   // 2: the fixed part for variable-length files
    kFileSpecPageSizeOffset = 2,       // 2
    kFileSpecKeyCountOffset = 4,       // 2 (low byte: the number of keys)
    kFileSpecRecordCountOffset = 6,    // 4: Stat only, 0 on Create
    kFileSpecFlagsOffset = 10,         // 2: kFileFlag*
    kFileSpecReservedOffset = 12,      // 2
    kFileSpecPreallocationOffset = 14; // 2

// Limits of a file specification.
inline constexpr uint16_t
    kMaxRecordLength = 4088, // the fixed part of a record
    kMinPageSize = 512,
    kMaxPageSize = 4096,
    kPageSizeStep = 512; // page sizes are multiples of this

// File flags.
inline constexpr uint16_t
    kFileFlagVariableLength = 0x0001, // records may be longer than the fixed part
    kFileFlagBlankTruncation = 0x0002,
    kFileFlagPreallocation = 0x0004,
    kFileFlagCompression = 0x0008,
    kFileFlagKeyOnly = 0x0010,
    kFileFlagKeyNumbers = 0x0400; // key numbers given at offset 14 of each segment

// ------------------------------------------------------ the key specification

// 16 bytes per key segment, after the file specification.
inline constexpr int
    kKeySpecificationSize = 16,
    kKeySpecPositionOffset = 0,    // 2: position in the record, counted from 1
    kKeySpecLengthOffset = 2,      // 2: segment length
    kKeySpecFlagsOffset = 4,       // 2: kKeyFlag*
    kKeySpecUniqueCountOffset = 6, // 4: number of unique values, Stat only
    kKeySpecTypeOffset = 10,       // 1: extended type, with kKeyFlagExtendedType
    kKeySpecNullValueOffset = 11,  // 1: the null byte of a null or manual key
    kKeySpecReservedOffset = 12,   // 2
    kKeySpecKeyNumberOffset = 14,  // 1: the key this segment belongs to
    kKeySpecCollatingOffset = 15;  // 1: alternate collating sequence number

// Key flags.
inline constexpr uint16_t
    kKeyFlagDuplicates = 0x0001, // duplicates allowed
    kKeyFlagModifiable = 0x0002, // an update may change the key
    kKeyFlagBinary = 0x0004,     // unsigned, compared as a little-endian number
    kKeyFlagNull = 0x0008,       // left out when every segment is all null bytes
    kKeyFlagSegmented = 0x0010,  // another segment of this key follows
    kKeyFlagAlternate = 0x0020,  // sorted by the alternate collating sequence
    kKeyFlagDescending = 0x0040,
    kKeyFlagExtendedType = 0x0100,    // the extended type byte is in use
    kKeyFlagManual = 0x0200,          // left out when any segment is all null bytes
    kKeyFlagCaseInsensitive = 0x0400; // a-z compare as A-Z

// Extended key types (the type byte at kKeySpecTypeOffset).
inline constexpr uint8_t
    kKeyTypeString = 0,         // bytes compared left to right
    kKeyTypeInteger = 1,        // signed little-endian, length 1, 2, 4 or 8
    kKeyTypeLstring = 10,       // the first byte is the length
    kKeyTypeZstring = 11,       // compared up to its zero byte
    kKeyTypeUnsigned = 14,      // unsigned little-endian, length 1, 2, 4 or 8
    kKeyTypeAutoincrement = 15; // 2 or 4 bytes; inserting 0 assigns highest + 1

// ------------------------------------------- alternate collating sequences

// 265 bytes each, after the key specifications.
inline constexpr int
    kCollatingSequenceSize = 265,
    kCollatingSignatureOffset = 0, // 1: kCollatingSignature
    kCollatingNameOffset = 1,      // 8: the sequence's name
    kCollatingNameSize = 8,
    kCollatingWeightsOffset = 9; // 256: the weight of each byte value
inline constexpr uint8_t kCollatingSignature = 0xAC;

// ----------------------------------------------------------- the Stat answer

// The file specification with the number of records, every key segment's
// specification with its number of unique values from here on, then the
// collating sequences; the data length returned is the bytes written.
inline constexpr int kStatKeySpecsOffset = kFileSpecificationSize;
