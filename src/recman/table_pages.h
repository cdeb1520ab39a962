// The records table read straight from the pages of its file, in SQLite's
// file format: the table is a B-tree whose interior pages hold the numbers
// of their children, each with the highest row id below it, and whose
// leaves hold the rows, each its payload's length, its row id (the record's
// position: the table's INTEGER PRIMARY KEY) and the payload, the part past
// what fits on the page in a chain of overflow pages. The payload is a
// record of SQLite's: a header of serial types, one per column, then the
// columns' values. Every read is bounds-checked: a page or a cell that does
// not hold together is told as such, and nothing is read outside the pages.
//
// The backup checks the seals of its copy this way (backup.cpp), and a
// physical walk of a file at rest reads its batches this way (read_stream),
// both where SQLite's walk over every row would cost more than the rest of
// the work. The caller holds a read lock for the whole walk: in the rollback
// journal the file's bytes are then the database; in the write-ahead log a
// page is the log's latest frame of it within a snapshot of the log's index
// (LogSnapshot), or else the file's. Only src/recman includes this.
//
// No module state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct sqlite3;
struct sqlite3_file;

namespace table_pages {

// SQLite's own cursor goes no deeper.
inline constexpr int kMaxTreeDepth = 20;
// The page types of a table's tree.
inline constexpr uint8_t kInteriorPage = 0x05;
inline constexpr uint8_t kLeafPage = 0x0D;
// Bytes of the file's own header on page 1, before the page's.
inline constexpr std::size_t kFileHeader = 100;

inline uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// SQLite's variable-length integer at `p`, ending before `end`, into
// *value: the bytes it takes, 0 when it runs past `end`.
inline int varint(const uint8_t* p, const uint8_t* end, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < 9 && p + i < end; ++i) {
        if (i == 8) {
            *value = v << 8 | p[i];
            return 9;
        }
        v = v << 7 | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) {
            *value = v;
            return i + 1;
        }
    }
    return 0;
}

// Bytes of a column of serial type `type` (a blob's or a text's from 12
// on); -1 for the two kept for later.
inline long long serial_bytes(uint64_t type) {
    static constexpr int kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    return type < 12 ? kFixed[type] : static_cast<long long>((type - 12) / 2);
}

// The geometry of a file: `pages` pages of `page_size` bytes, the first
// `usable` of each used by the tree (the rest reserved).
struct PageGeometry {
    long long page_size;
    long long usable;
    long long pages;
};

// Bytes of a payload of `size` bytes kept on a leaf, as SQLite places them.
inline uint64_t local_bytes(const PageGeometry& g, uint64_t size) {
    const uint64_t most = static_cast<uint64_t>(g.usable - 35);
    if (size <= most) return size;
    const uint64_t least = static_cast<uint64_t>((g.usable - 12) * 32 / 255 - 23);
    const uint64_t bytes = least + (size - least) % static_cast<uint64_t>(g.usable - 4);
    return bytes <= most ? bytes : least;
}

// The header of tree page `number`, read into `page`: its type, its cells
// and where their pointers start. False when it is no page of a table's
// tree or its pointers do not fit.
struct PageHeader {
    bool interior;
    std::size_t cells;
    std::size_t pointers; // byte of the first cell pointer
    std::size_t at;       // byte of the page's header (100 on page 1)
};
bool page_header(const uint8_t* page, long long number, const PageGeometry& g, PageHeader* header);

// Cell `i` of a page whose header is `header`: its byte, or 0 when the cell
// lies where no cell may (in the header or pointers, or too near the end).
std::size_t cell_at(const uint8_t* page, const PageHeader& header, const PageGeometry& g,
                    std::size_t i);

// The row in the cell at byte `cell` of a leaf: its row id, its payload's
// size, and the part of it on the page (`local` bytes at `payload`, the rest
// from overflow page `overflow` on when `local` < `size`). False when the
// cell does not hold together.
struct LeafCell {
    int64_t rowid;
    uint64_t size;
    uint64_t local;
    const uint8_t* payload;
    uint32_t overflow;
};
bool leaf_cell(const uint8_t* page, std::size_t cell, const PageGeometry& g, LeafCell* row);

// Column `column` of the whole record payload of `size` bytes at `payload`:
// its serial type and its `bytes` bytes at *at (*at null when the record has
// fewer columns). False when the header does not hold together or the
// value runs past the payload.
bool record_column(const uint8_t* payload, uint64_t size, int column, uint64_t* type,
                   const uint8_t** at, uint64_t* bytes);

// The records table of the file open on `db` when it is laid out as these
// reads take it (the table the engine makes: position as its INTEGER PRIMARY
// KEY, so each row's id; no hidden columns): its root page, and its data
// column into *data_column; else 0.
long long records_root(sqlite3* db, int* data_column);

// The file's geometry from its header (the first 100 bytes of page 1) and
// its size in bytes; false for a header that is not of a file this layer
// reads.
bool geometry_of(const uint8_t* header, long long file_bytes, PageGeometry* g);

// What the write-ahead log's index said at one moment, from its header (the
// two copies the same, so not torn by a writer): the log's last committed
// frame, its salts and the database's pages then. Only a log whose frames
// all lie in the index's first region (the one the read-ahead layer keeps) is
// taken: kFirstRegionFrames frames.
inline constexpr uint32_t kFirstRegionFrames = 4062;
struct LogSnapshot {
    const volatile uint8_t* index; // the index's first region
    sqlite3_file* log;             // the log, read through SQLite's handle
    uint32_t max_frame;
    uint8_t salt[8]; // as each frame's header carries them
    uint32_t pages;     // the database's size in pages at max_frame
    uint32_t page_size; // as the index gives it
    uint8_t header[48]; // the header as read, to tell a later change
};
// Takes the snapshot of the index whose first region is at `index`; false
// when the header is torn, not yet made, or the log has more frames than
// the first region holds.
bool log_snapshot(const volatile uint8_t* index, sqlite3_file* log, LogSnapshot* out);
// Whether the log is still the one the snapshot took: not restarted since
// (its salts the same, its last frame no earlier), so that every frame up to
// the snapshot's last still holds what it held. Commits since leave it so.
bool log_same_generation(const LogSnapshot& snapshot);
// The latest frame up to the snapshot's last that holds page `page`, 0 for
// none, -1 when the index's hash table does not hold together.
long log_frame_of(const LogSnapshot& snapshot, uint32_t page);
// Whether none of the frames after frame `since` up to the snapshot's last
// holds one of the `count` pages, sorted, at `pages`; *page_one tells
// whether one of them holds page 1.
bool log_frames_miss(const LogSnapshot& snapshot, uint32_t since, const uint32_t* pages, int count,
                     bool* page_one);

// Reads the pages of a file: from the log's latest frame of each within
// `log` when there is one (non-null), else from the file. SQLITE_OK or the
// failure; a frame whose own header does not name the page or carry the
// log's salts is SQLITE_CORRUPT.
class PageReader {
public:
    PageReader(sqlite3_file* file, const LogSnapshot* log, long long page_size)
        : file_(file), log_(log), page_size_(page_size) {}
    int read(long long number, uint8_t* out);

private:
    sqlite3_file* file_;
    const LogSnapshot* log_;
    long long page_size_;
    std::vector<uint8_t> frame_; // a frame of the log, its header and its page read at once
};

// A walk forward over the rows of a table's tree, from the first row after
// a given row id, reading each page through the file's own handles (never a
// descriptor of its own: closing one would drop the process's locks on it).
class LeafWalk {
public:
    enum class Step {
        kRow,       // *row is the next row, its row id above the one before
        kEnd,       // no row follows
        kSpilled,   // the next row's payload goes on in overflow pages
        kMalformed, // a page does not hold together, or the rows are out of order
        kUnread,    // a page could not be read
    };

    // `most_pages` bounds the pages read before the walk stops as malformed
    // (a loop in a damaged tree). With `pages` (room for `most_pages`), the
    // number of each page read is kept there, in the order read.
    LeafWalk(PageReader reader, const PageGeometry& g, long long most_pages,
             uint32_t* pages = nullptr);
    // Pages read so far.
    long long pages_read() const { return read_; }

    // Stands before the first row whose id is above `after` in the tree
    // whose root is page `root`.
    Step seek(long long root, int64_t after);
    // The next row, at `row` while the leaf it lies on is the walk's.
    Step next(LeafCell* row);

private:
    struct Level {
        std::vector<uint8_t> page;
        PageHeader header;
        std::size_t next; // the next cell (a leaf's) or child (an interior page's; cells: the right-most)
    };
    Step read(long long number, int depth, int64_t after);
    Step descend(long long number, int depth, int64_t after);

    PageReader reader_;
    PageGeometry g_;
    long long most_pages_;
    uint32_t* pages_;
    long long read_ = 0;
    int depth_ = -1; // the leaf's level, -1 before a seek
    int64_t last_ = 0;
    std::vector<Level> levels_;
};

} // namespace table_pages
