// Reading the records table straight from its pages (see table_pages.h).
#include "recman/table_pages.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace table_pages {

bool page_header(const uint8_t* page, long long number, const PageGeometry& g, PageHeader* header) {
    const std::size_t at = number == 1 ? kFileHeader : 0;
    const uint8_t type = page[at];
    if (type != kInteriorPage && type != kLeafPage) return false;
    header->interior = type == kInteriorPage;
    header->at = at;
    header->cells = be16(&page[at + 3]);
    header->pointers = at + (header->interior ? 12 : 8);
    return header->pointers + 2 * header->cells <= static_cast<std::size_t>(g.usable);
}

std::size_t cell_at(const uint8_t* page, const PageHeader& header, const PageGeometry& g,
                    std::size_t i) {
    std::size_t cell = be16(&page[header.pointers + 2 * i]);
    if (cell < header.pointers + 2 * header.cells || cell + 4 > static_cast<std::size_t>(g.usable)) {
        return 0;
    }
    return cell;
}

bool leaf_cell(const uint8_t* page, std::size_t cell, const PageGeometry& g, LeafCell* row) {
    const uint8_t* end = page + g.usable;
    const uint8_t* p = page + cell;
    uint64_t size = 0;
    uint64_t rowid = 0;
    int taken = varint(p, end, &size);
    p += taken;
    int more = taken > 0 ? varint(p, end, &rowid) : 0;
    p += more;
    if (more == 0 || size > static_cast<uint64_t>(g.pages * g.usable)) return false;
    const uint64_t local = local_bytes(g, size);
    const bool spilled = local < size;
    if (local + (spilled ? 4 : 0) > static_cast<uint64_t>(end - p)) return false;
    row->rowid = static_cast<int64_t>(rowid);
    row->size = size;
    row->local = local;
    row->payload = p;
    row->overflow = spilled ? be32(p + local) : 0;
    return true;
}

bool record_column(const uint8_t* payload, uint64_t size, int column, uint64_t* type,
                   const uint8_t** at, uint64_t* bytes) {
    // The record's header: its own length, then the columns' types.
    uint64_t header = 0;
    int taken = varint(payload, payload + size, &header);
    if (taken == 0 || header > size) return false;
    const uint8_t* types = payload + taken;
    uint64_t offset = header;
    bool found = false;
    for (int c = 0; types < payload + header && !found; ++c) {
        taken = varint(types, payload + header, type);
        if (taken == 0 || serial_bytes(*type) < 0) return false;
        types += taken;
        found = c == column;
        // Each value inside the payload (offset is): no sum of lengths wraps
        // around past 2^64 back into it.
        const auto length = static_cast<uint64_t>(serial_bytes(*type));
        if (length > size - offset) return false;
        if (found) {
            *bytes = length;
        } else {
            offset += length;
        }
    }
    if (!found) *bytes = 0;
    *at = found ? payload + offset : nullptr;
    return true;
}

long long records_root(sqlite3* db, int* data_column) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(
        db,
        "SELECT (SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = 'records' "
        "AND sql LIKE '%(position INTEGER PRIMARY KEY,%' AND sql NOT LIKE '%WITHOUT ROWID%'), "
        "(SELECT cid FROM pragma_table_info('records') WHERE name = 'data'), "
        "(SELECT count(*) FROM pragma_table_xinfo('records') WHERE hidden <> 0)",
        -1, &statement, nullptr);
    long long root = 0;
    if (rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
        sqlite3_column_type(statement, 0) == SQLITE_INTEGER &&
        sqlite3_column_type(statement, 1) == SQLITE_INTEGER && sqlite3_column_int(statement, 2) == 0) {
        root = sqlite3_column_int64(statement, 0);
        *data_column = sqlite3_column_int(statement, 1);
    }
    sqlite3_finalize(statement);
    return root;
}

bool geometry_of(const uint8_t* header, long long file_bytes, PageGeometry* g) {
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
    // Bytes 16-17: the page size, 1 standing for 65536; byte 20: the bytes
    // kept unused at the end of each page.
    long long page_size = be16(header + 16);
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return false;
    g->page_size = page_size;
    g->usable = page_size - header[20];
    g->pages = file_bytes / page_size;
    return g->usable >= 480; // SQLite's own least
}

// The log index's layout (SQLite's write-ahead-log format): two copies of
// a 48-byte header, then the checkpoint's 40 bytes; the first region then
// holds the page number of each of the log's first frames, 4 bytes each, and
// from byte 16384 on a hash table of 8192 two-byte slots, each the number of
// a frame (0: empty), found from the page number by (page * 383) mod 8192 and
// the slots after it. The index's numbers are in the machine's byte order.
namespace {

constexpr std::size_t kIndexHeaderBytes = 48;
constexpr std::size_t kFramePages = 136;   // the first frame's page number
constexpr std::size_t kHashSlots = 16384;  // the hash table
constexpr unsigned kHashSlotCount = 8192;
constexpr unsigned kHashMultiplier = 383;
// The log file's own header, and each frame's before its page: the page
// number, the database's size after a commit, the two salts, two checksums
// (big-endian).
constexpr long long kLogHeader = 32;
constexpr long long kFrameHeader = 24;

void copy_volatile(const volatile uint8_t* from, uint8_t* to, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) to[i] = from[i];
}

uint32_t native32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The index's header, both copies the same; false when torn or not made.
bool index_header(const volatile uint8_t* index, uint8_t* header) {
    uint8_t second[kIndexHeaderBytes];
    copy_volatile(index, header, kIndexHeaderBytes);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    copy_volatile(index + kIndexHeaderBytes, second, kIndexHeaderBytes);
    // Byte 12: the header was made.
    return std::memcmp(header, second, kIndexHeaderBytes) == 0 && header[12] != 0;
}

} // namespace

bool log_snapshot(const volatile uint8_t* index, sqlite3_file* log, LogSnapshot* out) {
    if (index == nullptr || log == nullptr || !index_header(index, out->header)) return false;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    out->index = index;
    out->log = log;
    // Bytes 14-15: the page size (1 for 65536); 16: the last committed
    // frame; 20: the database's pages; 32: the salts, as the log's bytes.
    uint16_t size;
    std::memcpy(&size, out->header + 14, sizeof size);
    out->page_size = size == 1 ? 65536u : size;
    out->max_frame = native32(out->header + 16);
    out->pages = native32(out->header + 20);
    std::memcpy(out->salt, out->header + 32, sizeof out->salt);
    return out->max_frame <= kFirstRegionFrames;
}

bool log_same_generation(const LogSnapshot& snapshot) {
    uint8_t header[kIndexHeaderBytes];
    // After every read of the frames and the index before it.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return index_header(snapshot.index, header) && native32(header + 16) >= snapshot.max_frame &&
           std::memcmp(header + 32, snapshot.salt, sizeof snapshot.salt) == 0;
}

long log_frame_of(const LogSnapshot& snapshot, uint32_t page) {
    const volatile uint8_t* frames = snapshot.index + kFramePages;
    const volatile uint8_t* slots = snapshot.index + kHashSlots;
    long found = 0;
    unsigned key = (page * kHashMultiplier) & (kHashSlotCount - 1);
    // Later frames of a page lie further along its chain of slots.
    for (unsigned probes = 0;; ++probes, key = (key + 1) & (kHashSlotCount - 1)) {
        if (probes == kHashSlotCount) return -1;
        uint16_t slot;
        uint8_t bytes[4];
        copy_volatile(slots + 2 * key, bytes, 2);
        std::memcpy(&slot, bytes, sizeof slot);
        if (slot == 0) return found;
        if (slot > kFirstRegionFrames) return -1;
        copy_volatile(frames + 4 * (slot - 1u), bytes, 4);
        if (slot <= snapshot.max_frame && native32(bytes) == page) found = slot;
    }
}

bool log_frames_miss(const LogSnapshot& snapshot, uint32_t since, const uint32_t* pages, int count,
                     bool* page_one) {
    const volatile uint8_t* frames = snapshot.index + kFramePages;
    *page_one = false;
    // Frames since + 1 to the last, by their place from 0 (so no `since`
    // wraps around), none past the first region.
    const uint32_t last = std::min(snapshot.max_frame, kFirstRegionFrames);
    for (uint32_t place = since; place < last; ++place) {
        uint8_t bytes[4];
        copy_volatile(frames + 4 * std::size_t{place}, bytes, 4);
        uint32_t page = native32(bytes);
        if (page == 1) *page_one = true;
        if (std::binary_search(pages, pages + count, page)) return false;
    }
    return true;
}

int PageReader::read(long long number, uint8_t* out) {
    long frame = log_ != nullptr ? log_frame_of(*log_, static_cast<uint32_t>(number)) : 0;
    if (frame < 0) return SQLITE_CORRUPT;
    if (frame == 0) {
        return file_->pMethods->xRead(file_, out, static_cast<int>(page_size_),
                                      (number - 1) * page_size_);
    }
    const long long at = kLogHeader + (frame - 1) * (page_size_ + kFrameHeader);
    frame_.resize(static_cast<std::size_t>(kFrameHeader + page_size_));
    int rc = log_->log->pMethods->xRead(log_->log, frame_.data(), static_cast<int>(frame_.size()), at);
    if (rc != SQLITE_OK) return rc;
    if (be32(frame_.data()) != static_cast<uint64_t>(number) ||
        std::memcmp(frame_.data() + 8, log_->salt, sizeof log_->salt) != 0) {
        return SQLITE_CORRUPT;
    }
    std::memcpy(out, frame_.data() + kFrameHeader, static_cast<std::size_t>(page_size_));
    return SQLITE_OK;
}

LeafWalk::LeafWalk(PageReader reader, const PageGeometry& g, long long most_pages,
                   uint32_t* pages)
    : reader_(std::move(reader)), g_(g), most_pages_(most_pages), pages_(pages) {}

LeafWalk::Step LeafWalk::read(long long number, int depth, int64_t after) {
    if (depth >= kMaxTreeDepth || number < 1 || number > g_.pages || read_ >= most_pages_) {
        return Step::kMalformed;
    }
    if (pages_ != nullptr) pages_[read_] = static_cast<uint32_t>(number);
    ++read_;
    if (static_cast<int>(levels_.size()) <= depth) levels_.resize(static_cast<std::size_t>(depth) + 1);
    Level& level = levels_[static_cast<std::size_t>(depth)];
    level.page.resize(static_cast<std::size_t>(g_.page_size));
    uint8_t* page = level.page.data();
    if (reader_.read(number, page) != SQLITE_OK) return Step::kUnread;
    if (!page_header(page, number, g_, &level.header)) return Step::kMalformed;
    // The first cell whose id (an interior cell's: the highest below it) is
    // above `after`; ids rise along the cells.
    std::size_t low = 0;
    std::size_t high = level.header.cells;
    const uint8_t* end = page + g_.usable;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        std::size_t cell = cell_at(page, level.header, g_, middle);
        if (cell == 0) return Step::kMalformed;
        uint64_t id = 0;
        if (level.header.interior) {
            if (varint(page + cell + 4, end, &id) == 0) return Step::kMalformed;
        } else {
            LeafCell row;
            if (!leaf_cell(page, cell, g_, &row)) return Step::kMalformed;
            id = static_cast<uint64_t>(row.rowid);
        }
        if (static_cast<int64_t>(id) > after) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    level.next = low;
    return Step::kRow;
}

LeafWalk::Step LeafWalk::descend(long long number, int depth, int64_t after) {
    for (;;) {
        Step step = read(number, depth, after);
        if (step != Step::kRow) return step;
        Level& level = levels_[static_cast<std::size_t>(depth)];
        if (!level.header.interior) {
            depth_ = depth;
            return Step::kRow;
        }
        const uint8_t* page = level.page.data();
        std::size_t child = level.next++;
        if (child < level.header.cells) {
            std::size_t cell = cell_at(page, level.header, g_, child);
            if (cell == 0) return Step::kMalformed;
            number = be32(page + cell);
        } else {
            number = be32(page + level.header.at + 8); // the right-most child
        }
        ++depth;
    }
}

LeafWalk::Step LeafWalk::seek(long long root, int64_t after) {
    depth_ = -1;
    last_ = after;
    return descend(root, 0, after);
}

LeafWalk::Step LeafWalk::next(LeafCell* row) {
    if (depth_ < 0) return Step::kMalformed;
    for (;;) {
        Level& leaf = levels_[static_cast<std::size_t>(depth_)];
        if (leaf.next < leaf.header.cells) {
            std::size_t cell = cell_at(leaf.page.data(), leaf.header, g_, leaf.next);
            if (cell == 0 || !leaf_cell(leaf.page.data(), cell, g_, row) || row->rowid <= last_) {
                return Step::kMalformed;
            }
            if (row->local < row->size) return Step::kSpilled;
            ++leaf.next;
            last_ = row->rowid;
            return Step::kRow;
        }
        // The leaf is done: up to the nearest level with a child left, and
        // down its next child to that child's first leaf.
        int depth = depth_ - 1;
        while (depth >= 0 && levels_[static_cast<std::size_t>(depth)].next >
                                 levels_[static_cast<std::size_t>(depth)].header.cells) {
            --depth;
        }
        if (depth < 0) return Step::kEnd;
        Level& parent = levels_[static_cast<std::size_t>(depth)];
        std::size_t child = parent.next++;
        long long number = 0;
        if (child < parent.header.cells) {
            std::size_t cell = cell_at(parent.page.data(), parent.header, g_, child);
            if (cell == 0) return Step::kMalformed;
            number = be32(parent.page.data() + cell);
        } else {
            number = be32(parent.page.data() + parent.header.at + 8);
        }
        depth_ = -1;
        Step step = descend(number, depth + 1, last_);
        if (step != Step::kRow) return step;
    }
}

} // namespace table_pages
