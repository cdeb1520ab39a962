// fuzz-libs: recman
// Fuzz target of the records table read straight from its pages
// (recman/table_pages): the input is a file image, a write-ahead log's image
// and the first region of its index, laid out as
//   bytes 0-3   the file image's length F (little-endian, cut to what follows)
//   bytes 4-7   the log image's length L (likewise)
//   then F bytes of file, L bytes of log, and the rest the index's first
//   region (zero-filled to its 32768 bytes; none: the file is not in the log).
// A file whose header this layer does not read is given SQLite's magic, 512-byte
// pages and no reserved bytes, so that every input reaches the walk. The images
// are served through sqlite3_file handles of the target's own, reading as
// SQLite's unix files do (past the end: zero fill, SQLITE_IOERR_SHORT_READ).
// From each of the first pages as a root, and from several places in it, the
// walk must end (kEnd, kMalformed or kUnread, starting again after each
// spilled row as the engine does), rows rising, every page it names inside the
// file, every payload and column inside its page; the log's frame of a page
// must be one that holds it, and the frames missed must be the ones the
// index's page numbers give. Anything else aborts; a read outside a buffer is
// the sanitizers' to report.
// Module state: none.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_target.h"
#include "recman/table_pages.h"

namespace fuzz_table_pages {

using Bytes = std::vector<uint8_t>;
using table_pages::LeafWalk;
using Step = LeafWalk::Step;

constexpr std::size_t kIndexRegion = 32768;
constexpr std::size_t kIndexFramePages = 136; // the index's page number of frame 1
constexpr long long kMostRoots = 8;           // pages tried as a root
constexpr int kMostRestarts = 64;             // walks started again after a spilled row
constexpr long long kMostWalkPages = 4096;    // the walk's page bound, but for the tree's depth
constexpr uint64_t kMostGathered = 1 << 20;   // a spilled payload put together at most

// What a failed check does: abort (the fuzzer's crash), or first what the
// tests that run these checks set (a failure of theirs naming `what`).
inline void (*on_failure)(const char* what) = nullptr;
inline void check(bool condition, const char* what) {
    if (condition) return;
    if (on_failure != nullptr) on_failure(what);
    std::abort();
}

// An image read through SQLite's file handle; nothing writes to it.
struct MemoryFile {
    sqlite3_file base; // first: the handle is the file
    const uint8_t* bytes;
    std::size_t size;
};

inline MemoryFile* memory_file(sqlite3_file* file) { return reinterpret_cast<MemoryFile*>(file); }

inline int memory_read(sqlite3_file* handle, void* out, int amount, sqlite3_int64 offset) {
    const MemoryFile* file = memory_file(handle);
    check(amount > 0 && offset >= 0, "a read inside the image's bounds asked");
    const auto wanted = static_cast<std::size_t>(amount);
    const auto from = static_cast<uint64_t>(offset);
    const std::size_t have =
        from < file->size ? std::min(wanted, file->size - static_cast<std::size_t>(from)) : 0;
    auto* to = static_cast<uint8_t*>(out);
    if (have > 0) std::memcpy(to, file->bytes + from, have);
    std::memset(to + have, 0, wanted - have);
    return have == wanted ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}
inline int memory_size(sqlite3_file* handle, sqlite3_int64* size) {
    *size = static_cast<sqlite3_int64>(memory_file(handle)->size);
    return SQLITE_OK;
}
inline int memory_close(sqlite3_file*) { return SQLITE_OK; }
inline int memory_write(sqlite3_file*, const void*, int, sqlite3_int64) {
    check(false, "no write");
    return SQLITE_READONLY;
}
inline int memory_truncate(sqlite3_file*, sqlite3_int64) {
    check(false, "no truncation");
    return SQLITE_READONLY;
}
inline int memory_sync(sqlite3_file*, int) { return SQLITE_OK; }
inline int memory_lock(sqlite3_file*, int) { return SQLITE_OK; }
inline int memory_reserved(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
inline int memory_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
inline int memory_sector(sqlite3_file*) { return 512; }
inline int memory_characteristics(sqlite3_file*) { return 0; }

inline const sqlite3_io_methods kMemoryMethods = {
    1, memory_close, memory_read, memory_write, memory_truncate, memory_sync, memory_size,
    memory_lock, memory_lock, memory_reserved, memory_control, memory_sector,
    memory_characteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

inline MemoryFile serve(const Bytes& image) {
    return MemoryFile{{&kMemoryMethods}, image.data(), image.size()};
}

// The images one input stands for; an empty index: the file is not in the log.
struct Images {
    Bytes file;
    Bytes log;
    Bytes index;
};

inline uint32_t native32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads every byte of [p, p + bytes), so that the sanitizers see a read
// outside its buffer; the sum keeps the reads.
inline volatile unsigned touched = 0;
inline void touch(const uint8_t* p, uint64_t bytes) {
    unsigned sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum += p[i];
    touched = touched + sum;
}

// The walks over one file, through the log's snapshot or not.
class Walker {
public:
    Walker(sqlite3_file* file, const table_pages::LogSnapshot* log,
           const table_pages::PageGeometry& g)
        : file_(file), log_(log), g_(g) {}

    // Walks the tree from `root` from the first row after `after` to its
    // end, starting again after each spilled row, checking every row: the
    // ids given (into *ids), the pages read (added to *pages) and the step
    // that ended it.
    Step walk(long long root, int64_t after, std::vector<int64_t>* ids,
              std::vector<uint32_t>* pages) {
        const long long most =
            2 * std::min(g_.pages, kMostWalkPages) + 2 * table_pages::kMaxTreeDepth;
        std::vector<uint32_t> read(static_cast<std::size_t>(most));
        for (int restart = 0;; ++restart) {
            LeafWalk walk(table_pages::PageReader(file_, log_, g_.page_size), g_, most,
                          read.data());
            Step step = walk.seek(root, after);
            check(step == Step::kRow || step == Step::kMalformed || step == Step::kUnread,
                  "a seek ends on a row, malformed or unread");
            table_pages::LeafCell cell{};
            while (step == Step::kRow) {
                step = walk.next(&cell);
                if (step == Step::kRow || step == Step::kSpilled) {
                    check(cell.rowid > after, "rows rise");
                    row(cell, step == Step::kSpilled);
                }
                if (step == Step::kRow) {
                    after = cell.rowid;
                    ids->push_back(cell.rowid);
                }
            }
            check(walk.pages_read() >= 0 && walk.pages_read() <= most,
                  "no more pages read than allowed");
            for (long long i = 0; i < walk.pages_read(); ++i) {
                const uint32_t number = read[static_cast<std::size_t>(i)];
                check(number >= 1 && number <= g_.pages, "every page read inside the file");
                pages->push_back(number);
            }
            if (step != Step::kSpilled || restart == kMostRestarts) return step;
            after = cell.rowid;
        }
    }

private:
    // A row the walk gave: its payload on the page read whole, and its
    // first columns inside the payload; a spilled row's put together from
    // its overflow pages first, as the backup does.
    void row(const table_pages::LeafCell& cell, bool spilled) {
        check(spilled ? cell.local < cell.size : cell.local == cell.size,
              "a row whole on its leaf, a spilled one not");
        check(cell.size <= static_cast<uint64_t>(g_.pages * g_.usable),
              "a payload no larger than the file");
        touch(cell.payload, cell.local);
        columns(cell.payload, cell.local);
        if (!spilled || cell.size > kMostGathered) return;
        Bytes whole(cell.payload, cell.payload + cell.local);
        Bytes page(static_cast<std::size_t>(g_.page_size));
        table_pages::PageReader reader(file_, log_, g_.page_size);
        long long next = cell.overflow;
        const auto room = static_cast<std::size_t>(g_.usable - 4);
        for (long long visited = 0; whole.size() < cell.size; ++visited) {
            if (next < 1 || next > g_.pages || visited > g_.pages) return;
            if (reader.read(next, page.data()) != SQLITE_OK) return;
            next = table_pages::be32(page.data());
            const std::size_t bytes = std::min<std::size_t>(room, cell.size - whole.size());
            whole.insert(whole.end(), page.begin() + 4,
                         page.begin() + 4 + static_cast<std::ptrdiff_t>(bytes));
        }
        columns(whole.data(), whole.size());
    }

public:
    // The first columns of the record of `size` bytes at `payload`: each
    // found inside it.
    static void columns(const uint8_t* payload, uint64_t size) {
        for (int column = 0; column < 4; ++column) {
            uint64_t type = 0;
            const uint8_t* at = nullptr;
            uint64_t bytes = 0;
            if (!table_pages::record_column(payload, size, column, &type, &at, &bytes)) continue;
            if (at == nullptr) {
                check(bytes == 0, "no bytes for a column the record lacks");
                continue;
            }
            check(table_pages::serial_bytes(type) >= 0 &&
                      static_cast<uint64_t>(table_pages::serial_bytes(type)) == bytes,
                  "a column of its type's bytes");
            check(at >= payload && bytes <= size &&
                      static_cast<uint64_t>(at - payload) <= size - bytes,
                  "a column inside its record");
            touch(at, bytes);
        }
    }

private:
    sqlite3_file* file_;
    const table_pages::LogSnapshot* log_;
    table_pages::PageGeometry g_;
};

// The walks from the first pages as roots (or from `roots`), from the start
// and from places inside what the first walk gave; the pages they read.
inline std::vector<uint32_t> walk_from_roots(Walker& walker, const table_pages::PageGeometry& g,
                                             const std::vector<long long>& roots) {
    std::vector<long long> tried = roots;
    if (tried.empty()) {
        for (long long root = 0; root <= std::min(g.pages, kMostRoots); ++root) {
            tried.push_back(root);
        }
        tried.push_back(g.pages + 1);
    }
    std::vector<uint32_t> pages;
    for (long long root : tried) {
        std::vector<int64_t> ids;
        walker.walk(root, std::numeric_limits<int64_t>::min(), &ids, &pages);
        std::vector<int64_t> afters = {0, -1, std::numeric_limits<int64_t>::max()};
        if (!ids.empty()) {
            afters.push_back(ids[ids.size() / 2]);
            afters.push_back(ids.back() - 1);
        }
        for (int64_t after : afters) {
            std::vector<int64_t> more;
            walker.walk(root, after, &more, &pages);
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// The log's answers for the snapshot `snapshot` of `region` against the
// index's own page numbers, and the walks through it.
inline void check_log(const table_pages::LogSnapshot& snapshot, const uint8_t* region,
                      sqlite3_file* file, table_pages::PageGeometry g,
                      const std::vector<long long>& roots, std::vector<uint32_t> pages) {
    check(snapshot.max_frame <= table_pages::kFirstRegionFrames,
          "a snapshot within the first region");
    check(table_pages::log_same_generation(snapshot),
          "the same generation while the index stands");
    auto page_of_frame = [&](uint64_t frame) {
        return native32(region + kIndexFramePages + 4 * (frame - 1));
    };
    const uint32_t last_page = static_cast<uint32_t>(std::min<uint64_t>(
        std::max<uint64_t>(static_cast<uint64_t>(g.pages), snapshot.pages), 300));
    std::vector<uint32_t> asked;
    for (uint32_t page = 0; page <= last_page + 1; ++page) asked.push_back(page);
    asked.push_back(snapshot.pages);
    asked.push_back(std::numeric_limits<uint32_t>::max());
    for (uint32_t page : asked) {
        const long frame = table_pages::log_frame_of(snapshot, page);
        check(frame >= -1 && frame <= static_cast<long>(snapshot.max_frame),
              "a frame up to the snapshot's last");
        if (frame > 0) {
            check(page_of_frame(static_cast<uint64_t>(frame)) == page, "a frame that holds its page");
        }
    }
    // The frames after `since` hold none of the pages read exactly when the
    // index's page numbers of those frames say so.
    if (pages.empty()) pages.push_back(1);
    const uint32_t max_frame = snapshot.max_frame;
    const uint32_t sinces[] = {0, 1, max_frame / 2, max_frame - 1, max_frame, max_frame + 1,
                               std::numeric_limits<uint32_t>::max()};
    for (uint32_t since : sinces) {
        bool expected_one = false;
        bool expected_miss = true;
        for (uint64_t frame = uint64_t{since} + 1; frame <= max_frame; ++frame) {
            const uint32_t page = page_of_frame(frame);
            if (page == 1) expected_one = true;
            if (std::binary_search(pages.begin(), pages.end(), page)) {
                expected_miss = false;
                break;
            }
        }
        bool one = false;
        const bool miss = table_pages::log_frames_miss(snapshot, since, pages.data(),
                                                       static_cast<int>(pages.size()), &one);
        check(miss == expected_miss, "the frames missed as the index gives them");
        if (miss) check(one == expected_one, "page 1 told as the index gives it");
    }
    // The pages as the engine reads them: the database as large as the
    // snapshot says.
    if (snapshot.pages > g.pages) g.pages = snapshot.pages;
    Walker walker(file, &snapshot, g);
    walk_from_roots(walker, g, roots);
    table_pages::PageReader reader(file, &snapshot, g.page_size);
    Bytes page(static_cast<std::size_t>(g.page_size));
    for (long long number = 1; number <= std::min<long long>(g.pages, kMostRoots); ++number) {
        const int rc = reader.read(number, page.data());
        check(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_IOERR_SHORT_READ,
              "a page read, corrupt or cut short");
    }
}

// Every check over one set of images; `roots` empty: the first pages.
inline void run(const Images& images, const std::vector<long long>& roots = {}) {
    Bytes file = images.file;
    if (file.size() < table_pages::kFileHeader) file.resize(table_pages::kFileHeader);
    table_pages::PageGeometry g{};
    if (!table_pages::geometry_of(file.data(), static_cast<long long>(images.file.size()), &g)) {
        std::memcpy(file.data(), "SQLite format 3", 16);
        uint32_t size = table_pages::be16(file.data() + 16);
        if (size != 1 && (size < 512 || (size & (size - 1)) != 0)) {
            file[16] = 0x02;
            file[17] = 0x00;
            size = 512;
        }
        if ((size == 1 ? 65536u : size) - file[20] < 480) file[20] = 0;
        check(table_pages::geometry_of(file.data(), static_cast<long long>(images.file.size()), &g),
              "a header this layer reads");
    }
    file.resize(images.file.size());
    MemoryFile served = serve(file);
    Walker walker(&served.base, nullptr, g);
    std::vector<uint32_t> pages = walk_from_roots(walker, g, roots);

    if (images.index.empty()) return;
    Bytes region(kIndexRegion, 0);
    std::memcpy(region.data(), images.index.data(), std::min(images.index.size(), kIndexRegion));
    MemoryFile log = serve(images.log);
    table_pages::LogSnapshot snapshot{};
    if (table_pages::log_snapshot(region.data(), &log.base, &snapshot)) {
        check_log(snapshot, region.data(), &served.base, g, roots, pages);
    }
}

// The input laid out as the target takes it.
inline Bytes encode(const Images& images) {
    Bytes out;
    for (std::size_t length : {images.file.size(), images.log.size()}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(length >> shift));
        }
    }
    out.insert(out.end(), images.file.begin(), images.file.end());
    out.insert(out.end(), images.log.begin(), images.log.end());
    out.insert(out.end(), images.index.begin(), images.index.end());
    return out;
}

inline Images decode(const uint8_t* data, std::size_t size) {
    Images images;
    if (size < 8) return images;
    auto length = [&](std::size_t at) {
        return static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8 |
               static_cast<std::size_t>(data[at + 2]) << 16 |
               static_cast<std::size_t>(data[at + 3]) << 24;
    };
    const uint8_t* p = data + 8;
    std::size_t left = size - 8;
    const std::size_t file = std::min(length(0), left);
    images.file.assign(p, p + file);
    p += file;
    left -= file;
    const std::size_t log = std::min(length(4), left);
    images.log.assign(p, p + log);
    p += log;
    left -= log;
    images.index.assign(p, p + std::min(left, kIndexRegion));
    return images;
}

} // namespace fuzz_table_pages

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A record's header read from the input's own bytes too.
    fuzz_table_pages::Walker::columns(data, std::min<std::size_t>(size, 300));
    fuzz_table_pages::run(fuzz_table_pages::decode(data, size));
    return 0;
}
