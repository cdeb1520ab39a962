// What every file of src/recman that builds or runs SQL shares: the mark of
// a record file, the room of a generated statement, and appending to one,
// running and preparing SQL. Only src/recman includes this.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace store_sql {

// Marks a database as a record file (SQLite's application id, header offset 68).
inline constexpr int32_t kApplicationId = 0x52435246;
// Room for one generated statement. Each key of a file adds a few dozen
// bytes to the statements built for it; with the most keys a file may have,
// the longest (the statistics table's) takes well under a quarter of this.
inline constexpr std::size_t kSqlSize = 4096;

// Appends text to sql (kSqlSize bytes, always terminated).
inline void append(char* sql, const char* text) {
    std::size_t used = std::strlen(sql);
    std::snprintf(sql + used, kSqlSize - used, "%s", text);
}

// Runs statements of no result; the SQLite result code.
inline int run(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Prepares a statement kept for the connection's life; the SQLite result code.
inline int prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
}

} // namespace store_sql
