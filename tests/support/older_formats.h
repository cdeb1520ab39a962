// A record file as an older version of the record manager left it, made
// from one this version made with plain SQLite calls: format 3 keeps every
// key's bytes kN and insertion sequence sN in the records row, with an index
// records_keyN on the non-null ones, instead of a table per key; format 2
// has that layout without the tables of an End over several files. The
// records' bytes stay as they are (whole, or coded in a file asking for
// compression: a format-2 file stores them whole, so make such a file of
// one without the flag, and set the flag afterwards).
#pragma once

#include <sqlite3.h>

#include <string>

namespace support {

// Rewrites the record file at `path` (format 4) into `format` (2 or 3):
// every record, key entry and sequence kept. True when done.
inline bool make_older_format(const std::string& path, int format) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    int keys = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key_count FROM file_specification", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        keys = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    std::string table = "CREATE TABLE records (position INTEGER PRIMARY KEY, data BLOB NOT NULL";
    std::string copy = "INSERT INTO records SELECT r.position, r.data";
    std::string joins;
    std::string rest;
    for (int key = 0; key < keys; ++key) {
        std::string n = std::to_string(key);
        table += ", k" + n + " BLOB, s" + n + " INTEGER";
        copy += ", e" + n + ".k, e" + n + ".s";
        joins += " LEFT JOIN key" + n + " AS e" + n + " ON e" + n + ".position = r.position";
        rest += "DROP TABLE key" + n + "; CREATE INDEX records_key" + n + " ON records (k" + n +
                ", s" + n + ") WHERE k" + n + " IS NOT NULL; ";
    }
    std::string sql = "BEGIN; ALTER TABLE records RENAME TO records_now; " + table + "); " + copy +
                      " FROM records_now AS r" + joins + " ORDER BY r.position; " +
                      "DROP TABLE records_now; " + rest;
    if (format < 3) sql += "DROP TABLE end_markers; DROP TABLE end_redo; DROP TABLE end_members; ";
    sql += "UPDATE file_specification SET format = " + std::to_string(format) + "; COMMIT";
    bool ok = keys >= 0 && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace support
