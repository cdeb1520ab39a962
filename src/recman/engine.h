// The engine's inner interface, shared by the files that answer the calls of
// interrupt 7Bh and by them only: the slot of the open-file table with its
// currency and read stream, the helpers on the parameter block and on the
// rows of a record query, and the operations the dispatcher calls.
//   open_files.cpp   the open-file table, position blocks, Open, Close,
//                    Create, Stat, dispatch and installation at 7Bh
//   read_stream.cpp  read streams, rows and currency, what a call receives
//   reads.cpp        gets, steps, Get Position, Get Direct
//   writes.cpp       Insert, Update, Delete
//   bulk_load.cpp    many Inserts at once (bulk_load.h)
//   transactions.cpp Begin, End and Abort Transaction
//   file_lock.cpp    descriptors, advisory locks, the change counter (file_lock.h)
//   statistics.cpp   the counts Stat answers (statistics.h)
//   checksum.cpp     the record checksum (checksum.h)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/record_manager_interface.h"
#include "recman/file_lock.h"
#include "recman/recman_internal.h"
#include "recman/record_store.h"

// ---------------------------------------------------------------- an open file

// Physical currency: before the first record, on one, or where one was deleted.
enum class Physical { kBeforeFirst, kOnRecord, kGap };

// What a read stream runs: a physical walk or a walk along one key.
enum class StreamKind { kStreamNone, kStreamPhysicalForward, kStreamPhysicalBackward, kStreamKeyForward, kStreamKeyBackward };

struct Currency {
    Physical physical;
    int64_t position; // the record's position (on a record or in a gap)
    int64_t version;  // its change counter when this block read or wrote it
    bool updatable;   // Update and Delete may act (a full read or insert made it current)
    bool logical;     // a place on a key path is held
    int logical_key;
    uint8_t logical_value[kMaxKeyLength]; // the encoded key of that place
    int logical_length;                   // its length
    int64_t logical_sequence;
    int64_t logical_position; // the record that gave that place
};

// The keys of one record as its key entries hold them: per key null (no
// entry on that path) or its encoded value, and the insertion sequence that
// orders it among its duplicates.
struct RowKeys {
    bool null_key[kMaxKeys];
    uint8_t encoded[kMaxKeys][kMaxKeyLength];
    int length[kMaxKeys];
    int64_t sequence[kMaxKeys];
};

// One record as a read found it in the file, checked: its stored bytes
// match its checksum, in a compressed file they are a coding that gives a
// record of its length, and on a key path its key entry matches its bytes.
// A physical walk's coded rows are the exception: their coding is checked,
// and their length found, where they are delivered (their length is then
// kLengthAtDelivery), the one pass that decodes them.
struct Row {
    int64_t position;
    int64_t version;     // its change counter, from its seal
    const uint8_t* data; // the stored bytes (the record, or its coding), then the seal
    std::size_t stored;  // stored bytes, without the seal
    std::size_t length;  // the record's length (stored whole: the same), or
                         // kLengthAtDelivery
    const uint8_t* key;  // the encoded key on the path read (null on a step)
    int key_length;
    int64_t sequence; // its insertion sequence on that path
};

// The rows a walk read ahead under one short read lock, kept between calls
// so that a walk costs one SQLite read per batch; valid while the file's
// change counter and this process's writes are as they were at the read, or,
// for a batch read from the pages in the write-ahead log, while no commit
// since wrote one of the pages it came from.
struct Stream {
    StreamKind kind;
    int key;
    Row* rows;               // kStreamRows entries; null until the first walk
    uint8_t* bytes;          // kStreamBytes bytes the rows point into
    int count;               // rows held
    int next;                // the next row to give
    int16_t end_status;      // after the held rows: 0 more in the file, 9 the end, else the failure
    int batch;               // rows the next read takes
    uint64_t change_counter; // the file's change stamp before the read (store_change_stamp)
    uint64_t generation;     // this process's write generation at the read
    // Where the next read starts: after this place on the walk's path.
    uint8_t from_value[kMaxKeyLength];
    int from_length;
    int64_t from_sequence; // the sequence, or the position on a physical walk
    // The records table as a forward physical walk reads it from the file's
    // pages (table_pages.h), found for the file's schema cookie `layout_cookie`
    // when `layout_known`: its root page, 0 when it cannot be read that way,
    // and its data column.
    bool layout_known;
    uint32_t layout_cookie;
    long long records_root;
    int data_column;
    // A batch whose rows after the first came from the pages in the
    // write-ahead log (`from_log`): the last frame and the salts of the log's
    // snapshot it was read in, and the pages it was read from (`page_count`
    // of kStreamPages, sorted; the page size `page_size`). A commit since
    // that wrote none of those pages (and changed no schema) leaves its rows
    // current.
    bool from_log;
    uint32_t log_frame;
    uint8_t log_salt[8];
    uint32_t* pages;
    int page_count;
    long long page_size;
};

// One slot of the open-file table: a file opened through one position block.
struct OpenFile {
    bool in_use;
    uint32_t generation; // stamp the position block carries
    uint64_t settled_at; // unsettling calls counted when its connection was last found
                         // settled (settle_connection)
    FileSpec spec;
    StoreFile store;
    Currency currency;
    Stream stream;
};

// Bounds of every key path, for First and Last: the empty value orders
// before every key, a key-long run of 0xFF after every one (keys are stored
// at most their key's length). Constant-initialised, so usable before main.
inline constexpr uint8_t kLowestKey[1] = {0};
// clang-format off
inline constexpr std::array<uint8_t, kMaxKeyLength> kHighestKey = [] {
    std::array<uint8_t, kMaxKeyLength> bytes{};
    for (uint8_t& b : bytes) b = 0xFF;
    return bytes;
}();
// clang-format on

// ------------------------------------------------------- open_files.cpp

// Every position block of the process lets go of its read-ahead rows.
void stop_all_streams();

// For a service beside the call interface (bulk_load.h) acting on the file
// of `position_block` as a call on it would: the call's wait for locks
// begun, its connection settled and its statements prepared. 0 and *file,
// or 3 (not an open file's block) or the status of settling or preparing.
// The service calls note_unsettling_call after anything that may run BEGIN,
// COMMIT or ROLLBACK.
int16_t service_file(const uint8_t* position_block, OpenFile** file);

// --------------------------------------------------------- read_stream.cpp

// Bytes the caller offers in the data buffer (0 without a buffer).
std::size_t data_room(const ParameterBlock* block);

// Delivers `length` record bytes cut to the offered buffer and sets the data
// length to what was delivered; 22 when cut, else 0.
int16_t deliver(ParameterBlock* block, const void* data, std::size_t length);

inline constexpr std::size_t kLengthAtDelivery = SIZE_MAX;

// Delivers the record of `row` as deliver does: a coded record is decoded
// straight into the offered buffer, in one pass, never past it. A row of
// length kLengthAtDelivery whose coding does not give a record of a length
// the file allows answers 2 (the data length as it was, the buffer's bytes
// within its room anything).
int16_t deliver_row(const OpenFile* file, ParameterBlock* block, const Row& row);

// The first `upto` bytes (at most the row's length) of the record of `row`:
// the stored bytes themselves, or for a coded record those bytes decoded
// into `scratch` (kMaxRecordLength bytes).
const uint8_t* row_bytes(const OpenFile* file, const Row& row, std::size_t upto,
                         uint8_t* scratch);

// The keys `record` (at least spec.key_end bytes of it) gives into *keys:
// null or the encoded value of each; the sequences left 0.
void record_keys(const FileSpec& spec, const uint8_t* record, RowKeys* keys);

// True when the key buffer can take (or holds) key `key` whole.
bool key_buffer_fits(const OpenFile* file, const ParameterBlock* block, int key);

// Writes key `key` of `record` into the key buffer (its own length, never more).
void return_key(const OpenFile* file, ParameterBlock* block, int key, const uint8_t* record);

// The same from the record of `row`.
void return_row_key(const OpenFile* file, ParameterBlock* block, int key, const Row& row);

// Reads and checks the row a record query stands on into *row; with `key`
// not kKeyNumberNone that key's entry is read and checked too. 0, or 2 when
// the row is damaged: not a record at least the fixed length long and its
// seal, a seal that does not match, or a key entry other than its bytes give.
// *row points into the statement: valid until it steps or resets.
int16_t read_row(const OpenFile* file, sqlite3_stmt* statement, int key, Row* row);

// Takes the current record from `row`: physical currency on it, its change
// counter, and logical currency on `key` (none for kKeyNumberNone).
void take_currency(OpenFile* file, const Row& row, int key, bool updatable);

// Binds a place on a key path as ?1 (value) and ?2 (sequence). The value is
// copied: the statement outlives the caller's buffer. 0, or the status of a
// copy that found no memory (the statement must not run then: an unbound
// place finds nothing).
int16_t bind_place(sqlite3_stmt* statement, const uint8_t* value, int length, int64_t sequence);

// Starts a walk of `kind` (on key `key`, or -1) after a place: an encoded key
// value and sequence, or (physical walks) the position in `sequence`.
void start_stream(OpenFile* file, StreamKind kind, int key, const uint8_t* value, int length,
                  int64_t sequence);

// True when the walk held can go on from the record at `from`: the same kind
// and key, it gave that record last, and neither another program nor this
// one changed the file since its rows were read.
bool stream_continues(OpenFile* file, StreamKind kind, int key, int64_t from);

// The next row of the walk into *row (valid until the next stream call):
// 0, 9 at the end, 2 for a damaged row, or the status of a failed read.
int16_t stream_next(OpenFile* file, const Row** row);

// What give_held_row and give_held_step answer when the stream holds no row
// they may give.
inline constexpr int16_t kNoHeldRow = -1;

// The short way of a walk on key `key` that goes on: when the stream
// continues from `from` (stream_continues) and still holds a row read, that
// row is given as a read that found it would (currency on it, logical on
// `key`, the key returned, the record delivered unless key-only) and its
// status answered; else kNoHeldRow and nothing changed.
int16_t give_held_row(OpenFile* file, ParameterBlock* block, StreamKind kind, int key,
                      int64_t from, bool key_only);
// The same for a physical walk of `kind` from the current record (the file
// on a record): currency on the row, the record delivered.
int16_t give_held_step(OpenFile* file, ParameterBlock* block, StreamKind kind);

// Gives `row`, the row stream_next last gave on a physical walk: the record
// delivered, then the currency on it. A coding found damaged at delivery
// answers 2 with the currency as it was and the row given back to the
// stream, so the next call meets it again.
int16_t give_step_row(OpenFile* file, ParameterBlock* block, const Row& row);

// Lets go of the walk's rows (kept allocated).
void stop_stream(OpenFile* file);

// Frees the walk's memory at Close.
void free_stream(OpenFile* file);

// A write of this process ended: no rows read before it are given again.
void note_write();

// --------------------------------------------------------------- reads.cpp

// Get Equal to Get Last (`operation` without the key-only bias).
int16_t op_get(OpenFile* file, ParameterBlock* block, uint16_t operation, bool key_only);
// Step Next, Previous, First and Last.
int16_t op_step(OpenFile* file, ParameterBlock* block, uint16_t operation);
int16_t op_get_position(OpenFile* file, ParameterBlock* block);
int16_t op_get_direct(OpenFile* file, ParameterBlock* block);

// -------------------------------------------------------------- writes.cpp

int16_t op_insert(OpenFile* file, ParameterBlock* block);
int16_t op_update(OpenFile* file, ParameterBlock* block);
int16_t op_delete(OpenFile* file, ParameterBlock* block);

// Takes the file's next change number (the insertion sequence of a new key
// and the change counter of a written record) and stores the one after it;
// inside a transaction keeps it, for End to store. 0 or the status.
int16_t take_sequence(OpenFile* file, int64_t* sequence);

// -------------------------------------------------------- transactions.cpp

// Begin Transaction (19 and 1019): 0, or 37 when one is active.
int16_t op_begin_transaction();
// End Transaction (20): commits every file written to since Begin, all or
// nothing (end_log.h). 0; 39 with no transaction; 36 when SQLite gave the
// transaction up earlier (nothing of it is stored), or when a later file's
// commit failed after the first file's decided it and the later file could
// not take it from the log at once either (it takes it at its next Open);
// the status of the failure (18, 2 ...) when it came before the first file's
// commit (nothing is stored). The transaction has ended whatever the answer.
int16_t op_end_transaction();
// Abort Transaction (21): undoes every write since Begin. 0; 39 with no
// transaction; 36 when a rollback failed (SQLite finishes it at the next open).
int16_t op_abort_transaction();
// True between Begin and End or Abort.
bool transaction_active();
// Before a write inside a transaction: the file joins it (its SQLite
// transaction begins with its first write). 0; 36 when the transaction was
// given up; 40 when it already holds kMaxTransactionFiles files; the status
// of beginning (85 while another program writes to the file).
int16_t transaction_join(OpenFile* file);
// True when `file` is the first file the active transaction wrote to (the
// one whose commit decides an End over several files).
bool transaction_first_file(const OpenFile* file);
// After a write of record `position` inside a transaction, its row stored
// with the key entries `keys` (null: the record deleted): a file after the
// first of the transaction notes it for End's log (end_log.h). 0 or the
// status of the failure (the write then counts as partly stored).
int16_t transaction_note_change(OpenFile* file, int64_t position, const RowKeys* keys);
// After a write inside a transaction: when SQLite gave the file's transaction
// up (a full disk or an I/O error may make it), or the write failed with part
// of it already stored (`partly_written`), everything the transaction wrote is
// rolled back and every later write in it, and End, answer 36.
void transaction_check(OpenFile* file, bool partly_written);
// Before a call on `file`: when its connection is still inside a
// transaction that is not the active one's (a rollback failed, for want of
// memory or on an I/O error), rolls it back, so nothing of it is read or kept
// by a later commit. 0, or the status of the rollback that fails again. Only a
// call that runs BEGIN, COMMIT or ROLLBACK can leave a connection so: the
// connection is looked at only when such a call (note_unsettling_call) came
// after the file was last found settled.
int16_t settle_connection(OpenFile* file);
// After a call that may have run BEGIN, COMMIT or ROLLBACK on any connection
// (every call but the reads): every file's connection is looked at again.
void note_unsettling_call();
// At program exit: an active transaction is aborted.
void abort_transaction_at_exit();
