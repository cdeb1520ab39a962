// The fair floor of a whole-file export: a bare loop over the record
// manager's own physical walk (the query a Step First / Step Next stream
// runs) on a user file, with SQLite's mutexes off, touching every record's
// bytes once. Prints the number of rows and a checksum of their bytes.
//
//   scan_floor [--read-ahead] FILE
//
// With --read-ahead the file is read through the engine's read-ahead VFS,
// its pages fetched out of the pieces, as the engine reads it: the floor of
// the same walk with the same reads.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "recman/read_ahead.h"

int main(int argc, char** argv) {
    bool read_ahead = argc == 3 && std::strcmp(argv[1], "--read-ahead") == 0;
    if (argc != 2 && !read_ahead) {
        std::fprintf(stderr, "usage: scan_floor [--read-ahead] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    // One thread: no mutex anywhere, no memory statistics.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const char* vfs = read_ahead ? read_ahead_vfs() : nullptr;
    if (read_ahead && vfs == nullptr) {
        std::fprintf(stderr, "scan_floor: no read-ahead VFS\n");
        return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs) != SQLITE_OK) {
        std::fprintf(stderr, "scan_floor: %s: %s\n", path, sqlite3_errmsg(db));
        return 1;
    }
    if (read_ahead && !read_ahead_fetch(db)) {
        std::fprintf(stderr, "scan_floor: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_stmt* walk = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT position, data FROM records WHERE position > ?1 "
                           "ORDER BY position",
                           -1, &walk, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "scan_floor: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_bind_int64(walk, 1, INT64_MIN);
    long rows = 0;
    uint64_t sum = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
        sum += static_cast<uint64_t>(sqlite3_column_int64(walk, 0));
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(walk, 1));
        int bytes = sqlite3_column_bytes(walk, 1);
        if (data != nullptr && bytes > 0) sum += data[0] + data[bytes - 1];
        ++rows;
    }
    sqlite3_finalize(walk);
    sqlite3_close(db);
    std::printf("rows %ld sum %llu\n", rows, static_cast<unsigned long long>(sum));
    return 0;
}
