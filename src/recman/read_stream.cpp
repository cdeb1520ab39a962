// Read streams and currency: the rows a walk reads ahead so that each Get
// Next or Step Next costs one row, the checks every row read from the file
// passes (its checksum, its key entry), the currency taken from it, and what
// a call receives back in its data and key buffers.
//
// A walk reads its rows in batches, each under one short read lock that it
// lets go before the call returns: a program standing in the middle of a walk
// never keeps another program from writing. A batch is given out only while
// SQLite's change counter in the file and this process's write generation are
// what they were before it was read; any commit, by any program, makes the
// next call read again from the record it stands on (but see still_current).
// Batches start at one row and double up to kStreamRows, so a single Get
// Equal reads one row.
//
// A forward physical walk (no transaction of this process open) takes its
// batch's first row from SQLite, whose statement then holds the read lock,
// and the rows after it straight from the records table's pages
// (table_pages.h), which costs a fraction of SQLite's stepping per row: at
// rest the file's pages, in the write-ahead log each page's latest committed
// frame in a snapshot of the log's index, else the file's. A row that the
// pages do not give plainly (one spilled into overflow pages, one that is no
// stored record, a page that does not hold together) ends the batch before
// it: the next batch starts with it, through SQLite, which answers for it as
// for every row it reads. A batch read from the log stays good across other
// programs' commits that wrote none of the pages it came from.
//
// Module state:
//   write_generation  counts the writes of this process; rows read before a
//                     write are not given after it (starts at 0)
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recman/checksum.h"
#include "recman/engine.h"
#include "recman/record_coding.h"
#include "recman/table_pages.h"

namespace {

// Most rows one batch reads, and the bytes it may hold: stored records with
// their seals and keys. Room for at least one record of the longest length (the
// data length is 16 bits) and its key, so every batch holds a row. Each
// batch pays a read lock, a reset and a seek, so a long walk wants large
// batches, while a batch's memory is held for the walk: the row count is
// where the walk of a large user file stops getting faster (bench/).
constexpr int kStreamRows = 2048;
constexpr std::size_t kStreamBytes = 1024 * 1024;
// Pages a batch read from the pages may have read (read_pages' bound).
constexpr int kStreamPages = 2 * kStreamRows + 2 * table_pages::kMaxTreeDepth;
static_assert(kStreamBytes >= coded_room(kRecordRoom) + kSealSize + kMaxKeyLength);

uint64_t write_generation = 0;

// Reads the columns of the row a record query stands on into *row and checks
// all but its checksum (read_row's contract otherwise). With `at_delivery`
// (a physical walk's row) a coded record's length is left to its delivery
// (kLengthAtDelivery).
int16_t read_columns(const OpenFile* file, sqlite3_stmt* statement, int key, bool at_delivery,
                     Row* row);

// Whether a record `length` long (kCodingDamaged: none) may be in the file.
bool length_allowed(const FileSpec& spec, long length) {
    return length >= spec.record_length &&
           ((spec.file_flags & kFileFlagVariableLength) != 0 || length == spec.record_length);
}

// A physical walk's row from the `bytes` stored bytes at `data` (null: no
// data) of the record at `position`, as read_columns takes it.
int16_t physical_row(const FileSpec& spec, const void* data, std::size_t bytes, int64_t position,
                     bool at_delivery, Row* row) {
    if (data == nullptr || bytes < kSealSize) return kStatusIoError;
    row->data = static_cast<const uint8_t*>(data);
    row->stored = bytes - kSealSize;
    if (spec.coded && at_delivery) {
        row->length = kLengthAtDelivery;
    } else {
        long length = spec.coded ? decoded_length(row->data, row->stored)
                                 : static_cast<long>(row->stored);
        if (!length_allowed(spec, length)) return kStatusIoError;
        row->length = static_cast<std::size_t>(length);
    }
    row->position = position;
    row->version = sealed_version(row->data, row->stored);
    row->key = nullptr;
    row->key_length = 0;
    row->sequence = 0;
    return kStatusOk;
}

// The query a walk of `kind` runs.
sqlite3_stmt* statement_of(const OpenFile* file, StreamKind kind, int key) {
    const StoreFile& store = file->store;
    switch (kind) {
    case StreamKind::kStreamPhysicalForward: return store.physical_forward;
    case StreamKind::kStreamPhysicalBackward: return store.physical_backward;
    case StreamKind::kStreamKeyForward: return store.key_forward[key];
    case StreamKind::kStreamKeyBackward: return store.key_backward[key];
    default: return nullptr;
    }
}

bool physical(StreamKind kind) {
    return kind == StreamKind::kStreamPhysicalForward || kind == StreamKind::kStreamPhysicalBackward;
}

// SQLite's handle of the main file of `db` (through which its pages are
// read, never a descriptor of the engine's own), or null.
sqlite3_file* main_file(sqlite3* db) {
    sqlite3_file* handle = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK ||
        handle == nullptr || handle->pMethods == nullptr) {
        return nullptr;
    }
    return handle;
}

// A snapshot of the write-ahead log's index of `file` as it is now, into
// *log; false when the read-ahead layer keeps no region of the index, no log
// is open, or the snapshot cannot be taken (log_snapshot).
bool snapshot_of_log(const OpenFile* file, table_pages::LogSnapshot* log) {
    const volatile unsigned char* const* index = file->store.connection->wal_index;
    sqlite3_file* journal = nullptr;
    return index != nullptr &&
           sqlite3_file_control(file->store.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) ==
               SQLITE_OK &&
           journal != nullptr && journal->pMethods != nullptr &&
           table_pages::log_snapshot(*index, journal, log);
}

// The schema cookie (bytes 40-43 of page 1) as the snapshot `log` has it,
// page 1 perhaps in the log, into *cookie; false when page 1 cannot be read.
bool cookie_in_log(sqlite3_file* handle, const table_pages::LogSnapshot& log,
                   long long page_size, uint32_t* cookie) {
    std::vector<uint8_t> first(static_cast<std::size_t>(page_size));
    if (table_pages::PageReader(handle, &log, page_size).read(1, first.data()) != SQLITE_OK) {
        return false;
    }
    *cookie = table_pages::be32(first.data() + 40);
    return true;
}

// How the records table of `file`, open on `db` through `handle`, may be
// read from its pages now, into *g (and *log, with *in_log true, in the
// write-ahead log): the table laid out as table_pages reads it
// (found again after each change of the schema), and the file in the
// rollback journal, or in the write-ahead log with an index whose first
// region the read-ahead layer keeps. False when it may not.
bool pages_readable(OpenFile* file, sqlite3* db, sqlite3_file* handle,
                    table_pages::LogSnapshot* log, bool* in_log, table_pages::PageGeometry* g) {
    uint8_t header[table_pages::kFileHeader];
    sqlite3_int64 file_bytes = 0;
    if (handle->pMethods->xRead(handle, header, sizeof header, 0) != SQLITE_OK ||
        handle->pMethods->xFileSize(handle, &file_bytes) != SQLITE_OK ||
        !table_pages::geometry_of(header, file_bytes, g)) {
        return false;
    }
    *in_log = false;
    uint32_t cookie = table_pages::be32(header + 40); // the schema cookie
    // Bytes 18 and 19: the file's read and write versions, 1 in the
    // rollback journal, 2 in the write-ahead log.
    if (header[18] == 2 && header[19] == 2) {
        if (!snapshot_of_log(file, log) || log->page_size != g->page_size ||
            !cookie_in_log(handle, *log, g->page_size, &cookie)) {
            return false;
        }
        *in_log = true;
        // The database's size as the snapshot has it, the file perhaps
        // longer or shorter.
        if (log->pages > 0) g->pages = log->pages;
    } else if (header[18] != 1 || header[19] != 1) {
        return false;
    }
    Stream& s = file->stream;
    if (!s.layout_known || s.layout_cookie != cookie) {
        s.records_root = table_pages::records_root(db, &s.data_column);
        s.layout_cookie = cookie;
        s.layout_known = true;
    }
    return s.records_root > 0;
}

// Takes the rows after rows[*held - 1], the row the forward physical walk's
// statement stands on (so holding the file's read lock), straight from the
// records table's pages, while they fit in the batch (`most` rows and
// kStreamBytes, *used of them taken) and the pages give them plainly, into
// `rows` and `bytes`; their seals are checked with the batch's. True when
// the table has no row after them. In the write-ahead log the rows count
// only if the log was not restarted while they were read, which may have
// written over its frames: commits meanwhile only add frames past the ones
// read, whose pages no checkpoint copies into the file while this read
// lasts.
bool read_pages(OpenFile* file, int most, Row* rows, uint8_t* bytes, int* held,
                std::size_t* used) {
    sqlite3* db = file->store.db;
    table_pages::LogSnapshot log;
    bool in_log = false;
    table_pages::PageGeometry g;
    // Inside a transaction of this connection its own writes may lie in
    // SQLite's cache rather than in the file or the log.
    if (sqlite3_get_autocommit(db) == 0) return false;
    sqlite3_file* handle = main_file(db);
    if (handle == nullptr || !pages_readable(file, db, handle, &log, &in_log, &g)) return false;
    const int first_held = *held;
    const std::size_t first_used = *used;
    // Each row lies on a leaf read at most once, each leaf under a path of
    // interior pages: more pages than that is a loop in a damaged tree.
    Stream& s = file->stream;
    table_pages::LeafWalk walk(table_pages::PageReader(handle, in_log ? &log : nullptr, g.page_size),
                               g, 2 * static_cast<long long>(most) + 2 * table_pages::kMaxTreeDepth,
                               s.pages);
    using Step = table_pages::LeafWalk::Step;
    Step step = walk.seek(s.records_root, rows[*held - 1].position);
    while (step == Step::kRow && *held < most) {
        table_pages::LeafCell cell;
        step = walk.next(&cell);
        if (step != Step::kRow) break;
        uint64_t type = 0;
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        if (!table_pages::record_column(cell.payload, cell.size, s.data_column, &type, &data,
                                        &length) ||
            data == nullptr || type < 12) {
            break;
        }
        std::size_t need = static_cast<std::size_t>(length);
        if (*used + need > kStreamBytes) break;
        Row& row = rows[*held];
        uint8_t* at = bytes + *used;
        if (need > 0) std::memcpy(at, data, need);
        if (physical_row(file->spec, at, need, cell.rowid, true, &row) != kStatusOk) break;
        row.key = at + need;
        ++*held;
        *used += need;
    }
    if (in_log && !table_pages::log_same_generation(log)) {
        *held = first_held;
        *used = first_used;
        return false;
    }
    if (in_log && (*held > first_held || step == Step::kEnd)) {
        // The batch is its first row and these: what it was read from.
        s.from_log = true;
        s.log_frame = log.max_frame;
        std::memcpy(s.log_salt, log.salt, sizeof s.log_salt);
        s.page_count = static_cast<int>(walk.pages_read());
        std::sort(s.pages, s.pages + s.page_count);
        s.page_size = g.page_size;
    }
    return step == Step::kEnd;
}

// Steps `statement`, bound at the place the batch starts after, for up to
// `most` rows of the walk (on `key`, or kKeyNumberNone) into `rows` and
// `bytes`, lets go of the read lock, and checks the seals of the batch at
// once: the rows into *count, ending before the first whose seal does not
// match (which answers 2 when its turn comes), and what follows them into
// *end_status. Answers SQLite's last result: SQLITE_ROW when the batch
// ended full or on a damaged row, SQLITE_DONE at the end of the walk, else
// the failure.
int read_rows(OpenFile* file, sqlite3_stmt* statement, int key, int most, Row* rows,
              uint8_t* bytes, int* count, int16_t* end_status) {
    int held = 0;
    int16_t status = kStatusOk;
    int rc = SQLITE_ROW;
    std::size_t used = 0;
    while (held < most) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) {
            status = rc == SQLITE_DONE ? kStatusEndOfFile : store_status(file->store.db, rc);
            break;
        }
        // Read straight into the next slot, which counts once its bytes are in.
        Row& row = rows[held];
        if (int16_t damaged = read_columns(file, statement, key, key == kKeyNumberNone, &row)) {
            status = damaged;
            break;
        }
        std::size_t stored = row.stored + kSealSize;
        std::size_t need = stored + static_cast<std::size_t>(row.key_length);
        if (used + need > kStreamBytes) break; // the next batch starts with it
        uint8_t* at = bytes + used;
        std::memcpy(at, row.data, stored);
        row.data = at;
        if (row.key_length > 0) std::memcpy(at + stored, row.key, row.key_length);
        row.key = at + stored;
        ++held;
        used += need;
        if (held == 1 && most > 1 && statement == file->store.physical_forward) {
            if (read_pages(file, most, rows, bytes, &held, &used)) {
                rc = SQLITE_DONE;
                status = kStatusEndOfFile;
                break;
            }
            // The statement still stands on the first row: the batch ends
            // with the pages' last row, or goes on through SQLite.
            if (held > 1) break;
        }
    }
    sqlite3_reset(statement); // lets go of the read lock

    SealInput seals[kStreamRows];
    for (int i = 0; i < held; ++i) seals[i] = {rows[i].data, rows[i].stored, rows[i].position};
    int broken = first_broken_seal(seals, held);
    if (broken < held) {
        held = broken;
        status = kStatusIoError;
    }
    *count = held;
    *end_status = status;
    return rc;
}

// Reads the next batch after the stream's place (or after its last row).
// Leaves the rows in the stream and what follows them in end_status.
void read_batch(OpenFile* file) {
    Stream& s = file->stream;
    if (s.count > 0) {
        const Row& last = s.rows[s.count - 1];
        if (physical(s.kind)) {
            s.from_sequence = last.position;
        } else {
            s.from_length = last.key_length;
            if (last.key_length > 0) std::memcpy(s.from_value, last.key, last.key_length);
            s.from_sequence = last.sequence;
        }
    }
    s.count = 0;
    s.next = 0;
    s.end_status = kStatusOk;
    s.from_log = false;
    sqlite3_stmt* statement = statement_of(file, s.kind, s.key);
    if (physical(s.kind)) {
        sqlite3_bind_int64(statement, 1, s.from_sequence);
    } else if (int16_t status =
                   bind_place(statement, s.from_value, s.from_length, s.from_sequence)) {
        s.end_status = status;
        return;
    }
    // Taken before the read: a commit between the two only makes the next
    // call read again, never gives rows older than the counter says.
    s.change_counter = store_change_stamp(file->store.connection);
    s.generation = write_generation;
    int key = physical(s.kind) ? kKeyNumberNone : s.key;
    read_rows(file, statement, key, s.batch, s.rows, s.bytes, &s.count, &s.end_status);
    if (s.batch < kStreamRows) s.batch *= 2;
}

} // namespace

// ------------------------------------------------------ the caller's buffers

std::size_t data_room(const ParameterBlock* block) {
    return block->data_buffer != nullptr ? block->data_length : 0;
}

int16_t deliver(ParameterBlock* block, const void* data, std::size_t length) {
    std::size_t room = data_room(block);
    std::size_t count = length < room ? length : room;
    if (count > 0) std::memcpy(block->data_buffer, data, count);
    block->data_length = static_cast<uint16_t>(count);
    return length > room ? kStatusDataBufferLength : kStatusOk;
}

void record_keys(const FileSpec& spec, const uint8_t* record, RowKeys* keys) {
    uint8_t value[kMaxKeyLength];
    for (int k = 0; k < spec.key_count; ++k) {
        keys->null_key[k] = key_is_null(spec, k, record);
        keys->length[k] = 0;
        keys->sequence[k] = 0;
        if (keys->null_key[k]) continue;
        extract_key_value(spec, k, record, value);
        keys->length[k] = encode_key_value(spec, k, value, keys->encoded[k]);
    }
}

bool key_buffer_fits(const OpenFile* file, const ParameterBlock* block, int key) {
    return block->key_buffer != nullptr && block->key_length >= file->spec.key_length[key];
}

void return_key(const OpenFile* file, ParameterBlock* block, int key, const uint8_t* record) {
    extract_key_value(file->spec, key, record, static_cast<uint8_t*>(block->key_buffer));
}

int16_t deliver_row(const OpenFile* file, ParameterBlock* block, const Row& row) {
    const FileSpec& spec = file->spec;
    if (!spec.coded) return deliver(block, row.data, row.length);
    std::size_t room = data_room(block);
    uint8_t* out = room > 0 ? static_cast<uint8_t*>(block->data_buffer) : nullptr;
    std::size_t length = row.length;
    if (length == kLengthAtDelivery) {
        // The coding is checked here, in the pass that decodes it: into
        // room for the file's length when the buffer has it and the file
        // allows no other.
        bool fixed = (spec.file_flags & kFileFlagVariableLength) == 0;
        long found = fixed && room >= spec.record_length && room > 0
                         ? decode_whole_record(row.data, row.stored, out, spec.record_length)
                         : decode_record(row.data, row.stored, out, room);
        if (!length_allowed(spec, found)) return kStatusIoError;
        length = static_cast<std::size_t>(found);
    } else if (length <= room) {
        // Checked when the row was read: it gives `length` bytes.
        decode_whole_record(row.data, row.stored, out, length);
    } else {
        decode_record(row.data, row.stored, out, room);
    }
    block->data_length = static_cast<uint16_t>(length < room ? length : room);
    return length > room ? kStatusDataBufferLength : kStatusOk;
}

const uint8_t* row_bytes(const OpenFile* file, const Row& row, std::size_t upto,
                         uint8_t* scratch) {
    if (!file->spec.coded) return row.data;
    decode_record(row.data, row.stored, scratch, upto);
    return scratch;
}

void return_row_key(const OpenFile* file, ParameterBlock* block, int key, const Row& row) {
    uint8_t scratch[kMaxRecordLength];
    return_key(file, block, key, row_bytes(file, row, file->spec.key_end, scratch));
}

// ------------------------------------------------------------ rows, currency

int16_t read_row(const OpenFile* file, sqlite3_stmt* statement, int key, Row* row) {
    if (int16_t status = read_columns(file, statement, key, false, row)) return status;
    return seal_matches(row->data, row->stored, row->position) ? kStatusOk : kStatusIoError;
}

namespace {

int16_t read_columns(const OpenFile* file, sqlite3_stmt* statement, int key, bool at_delivery,
                     Row* row) {
    const FileSpec& spec = file->spec;
    const void* data = sqlite3_column_blob(statement, kColumnData);
    std::size_t stored = static_cast<std::size_t>(sqlite3_column_bytes(statement, kColumnData));
    if (key == kKeyNumberNone) {
        return physical_row(spec, data, stored, sqlite3_column_int64(statement, kColumnPosition),
                            at_delivery, row);
    }
    // A key path's row: a coded record decodes its keys' part anyway, in a
    // walk over its runs that goes on to the end of the coding and so gives
    // its length.
    if (data == nullptr || stored < kSealSize) return kStatusIoError;
    row->data = static_cast<const uint8_t*>(data);
    row->stored = stored - kSealSize;
    uint8_t scratch[kMaxRecordLength];
    const uint8_t* record = row->data;
    long length = static_cast<long>(row->stored);
    if (spec.coded) {
        length = decode_record(row->data, row->stored, scratch, spec.key_end);
        record = scratch;
    }
    if (!length_allowed(spec, length)) return kStatusIoError;
    row->length = static_cast<std::size_t>(length);
    row->position = sqlite3_column_int64(statement, kColumnPosition);
    row->version = sealed_version(row->data, row->stored);

    // The key entry the path holds must be the key the record's bytes give,
    // and its sequence the one the record's row keeps, where it keeps one.
    int key_length = sqlite3_column_bytes(statement, kColumnEntryKey);
    if (sqlite3_column_type(statement, kColumnEntryKey) != SQLITE_BLOB ||
        sqlite3_column_type(statement, kColumnEntrySequence) != SQLITE_INTEGER ||
        key_length > spec.key_length[key] || key_is_null(spec, key, record)) {
        return kStatusIoError;
    }
    int64_t sequence = sqlite3_column_int64(statement, kColumnEntrySequence);
    if (row_keeps_sequence(spec, key, file->store.connection->format) &&
        (sqlite3_column_type(statement, kColumnRowSequence) != SQLITE_INTEGER ||
         sqlite3_column_int64(statement, kColumnRowSequence) != sequence)) {
        return kStatusIoError;
    }
    uint8_t value[kMaxKeyLength];
    uint8_t encoded[kMaxKeyLength];
    extract_key_value(spec, key, record, value);
    const void* entry = sqlite3_column_blob(statement, kColumnEntryKey);
    if (encode_key_value(spec, key, value, encoded) != key_length ||
        (key_length > 0 && std::memcmp(entry, encoded, static_cast<std::size_t>(key_length)) != 0)) {
        return kStatusIoError;
    }
    row->key = static_cast<const uint8_t*>(entry);
    row->key_length = key_length;
    row->sequence = sequence;
    return kStatusOk;
}

} // namespace

void take_currency(OpenFile* file, const Row& row, int key, bool updatable) {
    Currency& c = file->currency;
    c.physical = Physical::kOnRecord;
    c.position = row.position;
    c.version = row.version;
    c.updatable = updatable;
    c.logical = key != kKeyNumberNone;
    if (!c.logical) return;
    c.logical_key = key;
    c.logical_length = row.key_length;
    if (row.key_length > 0) std::memcpy(c.logical_value, row.key, row.key_length);
    c.logical_sequence = row.sequence;
    c.logical_position = row.position;
}

int16_t bind_place(sqlite3_stmt* statement, const uint8_t* value, int length, int64_t sequence) {
    int rc = sqlite3_bind_blob(statement, 1, value, length, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 2, sequence);
    return rc == SQLITE_OK ? kStatusOk : store_status(sqlite3_db_handle(statement), rc);
}

// --------------------------------------------------------------- the stream

void start_stream(OpenFile* file, StreamKind kind, int key, const uint8_t* value, int length,
                  int64_t sequence) {
    Stream& s = file->stream;
    s.kind = kind;
    s.key = key;
    s.count = 0;
    s.next = 0;
    s.end_status = kStatusOk;
    s.batch = 1;
    s.from_length = length;
    if (length > 0) std::memcpy(s.from_value, value, length);
    s.from_sequence = sequence;
}

namespace {

// Whether the rows of a batch read from the pages in the write-ahead log
// are still what the file holds, its change stamp now `stamp` (another
// program committed since the read): the log not restarted since, none of
// the frames committed since holding a page the batch was read from, and the
// schema as it was. The index is read without a lock, as SQLite's readers
// read it: its header before and after the frames are looked at, so that no
// restart of the log came between. The batch then counts as read at
// `stamp`.
bool still_current(OpenFile* file, uint64_t stamp) {
    Stream& s = file->stream;
    if (!s.from_log) return false;
    table_pages::LogSnapshot now;
    bool page_one = false;
    if (!snapshot_of_log(file, &now) || now.max_frame < s.log_frame ||
        std::memcmp(now.salt, s.log_salt, sizeof s.log_salt) != 0 ||
        !table_pages::log_frames_miss(now, s.log_frame, s.pages, s.page_count, &page_one)) {
        return false;
    }
    if (page_one) {
        // Page 1 holds the schema cookie: as the log has it now.
        sqlite3_file* handle = main_file(file->store.db);
        uint32_t cookie = 0;
        if (handle == nullptr || !cookie_in_log(handle, now, s.page_size, &cookie) ||
            cookie != s.layout_cookie) {
            return false;
        }
    }
    if (!table_pages::log_same_generation(now)) return false;
    s.change_counter = stamp;
    s.log_frame = now.max_frame;
    return true;
}

// stream_continues, inlined into the short way of every walk's call.
inline bool continues(OpenFile* file, StreamKind kind, int key, int64_t from) {
    Stream& s = file->stream;
    if (s.kind != kind || s.key != key || s.next == 0 || s.rows[s.next - 1].position != from ||
        s.generation != write_generation) {
        return false;
    }
    uint64_t stamp = store_change_stamp(file->store.connection);
    if (s.change_counter == stamp) return true;
    // With every row given and more to come, the next batch is read after
    // the row the walk stands on, as the file is now: the walk goes on with
    // its batch size.
    if (s.next == s.count && s.end_status == kStatusOk) return true;
    return still_current(file, stamp);
}

} // namespace

bool stream_continues(OpenFile* file, StreamKind kind, int key, int64_t from) {
    return continues(file, kind, key, from);
}

int16_t stream_next(OpenFile* file, const Row** row) {
    Stream& s = file->stream;
    if (s.rows == nullptr) {
        s.rows = static_cast<Row*>(std::malloc(kStreamRows * sizeof(Row)));
        s.bytes = static_cast<uint8_t*>(std::malloc(kStreamBytes));
        s.pages = static_cast<uint32_t*>(std::malloc(kStreamPages * sizeof(uint32_t)));
        if (s.rows == nullptr || s.bytes == nullptr || s.pages == nullptr) {
            free_stream(file);
            return kStatusOutOfMemory;
        }
    }
    if (s.next == s.count) {
        if (s.end_status == kStatusEndOfFile) return kStatusEndOfFile;
        if (s.end_status != kStatusOk) {
            // A failure is answered once; the next call reads again.
            int16_t status = s.end_status;
            s.end_status = kStatusOk;
            return status;
        }
        read_batch(file);
        if (s.count == 0) return stream_next(file, row);
    }
    *row = &s.rows[s.next++];
    return kStatusOk;
}

int16_t give_held_row(OpenFile* file, ParameterBlock* block, StreamKind kind, int key,
                      int64_t from, bool key_only) {
    Stream& s = file->stream;
    if (s.next >= s.count || !continues(file, kind, key, from)) return kNoHeldRow;
    const Row& row = s.rows[s.next++];
    take_currency(file, row, key, !key_only);
    return_row_key(file, block, key, row);
    return key_only ? kStatusOk : deliver_row(file, block, row);
}

int16_t give_held_step(OpenFile* file, ParameterBlock* block, StreamKind kind) {
    Stream& s = file->stream;
    if (s.next >= s.count || !continues(file, kind, -1, file->currency.position)) {
        return kNoHeldRow;
    }
    return give_step_row(file, block, s.rows[s.next++]);
}

int16_t give_step_row(OpenFile* file, ParameterBlock* block, const Row& row) {
    int16_t status = deliver_row(file, block, row);
    if (status == kStatusIoError) {
        --file->stream.next;
        return status;
    }
    take_currency(file, row, kKeyNumberNone, true);
    return status;
}

void stop_stream(OpenFile* file) {
    file->stream.kind = StreamKind::kStreamNone;
    file->stream.count = 0;
    file->stream.next = 0;
}

void free_stream(OpenFile* file) {
    std::free(file->stream.rows);
    std::free(file->stream.bytes);
    std::free(file->stream.pages);
    file->stream = Stream{};
}

void note_write() { ++write_generation; }
