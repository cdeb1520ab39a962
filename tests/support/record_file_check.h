// What a record file holds, seen from outside the engine: its integrity
// check and every row of every table, so a test can tell whether a file
// holds exactly what it held before an operation or exactly what the
// operation meant to store. The numbers a write takes (its record's change
// counter, in the record's seal, and its insertion sequences) stand apart: a
// transaction leaves the numbers it took taken however it ends, so a write
// done again after a failure takes others. The image keeps each record's
// bytes without its seal and each insertion sequence as its rank among the
// record's duplicates (what orders them), and the file's next number on its
// own. Opens the file with plain SQLite calls.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace support {

struct RecordFileImage {
    bool opened = false;   // SQLite could open it and read its tables
    std::string integrity; // "ok", or what PRAGMA integrity_check said
    std::string rows;      // every table by name, then its rows by row id
    long long next_number = -1; // the file specification's next_sequence
    bool ok() const { return opened && integrity == "ok"; }
};

namespace record_file_detail {

inline std::string column_text(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_BLOB: {
        const unsigned char* bytes =
            static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        int length = sqlite3_column_bytes(statement, column);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex(1 + 2 * static_cast<std::size_t>(length), 'x');
        for (int i = 0; i < length; ++i) {
            hex[1 + 2 * static_cast<std::size_t>(i)] = kDigits[bytes[i] >> 4];
            hex[2 + 2 * static_cast<std::size_t>(i)] = kDigits[bytes[i] & 0xF];
        }
        return hex;
    }
    default: {
        const unsigned char* text = sqlite3_column_text(statement, column);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "NULL";
    }
    }
}

// Every row of `sql`'s answer, one line each; false when the query failed.
inline bool append_rows(sqlite3* db, const std::string& sql, std::string* out) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            if (c > 0) *out += ' ';
            *out += column_text(statement, c);
        }
        *out += '\n';
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

// The query of the records table as the image shows it: the record bytes
// without their 12-byte seal, each key's sequence as its rank among the
// records of the same key value (the key bytes in the row before format 4,
// in the key's table, joined by position, from then on).
inline std::string records_query(sqlite3* db) {
    std::string names;
    if (!append_rows(db, "SELECT name FROM pragma_table_info('records') ORDER BY cid", &names)) {
        return "SELECT * FROM records ORDER BY rowid";
    }
    std::string tables;
    append_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'", &tables);
    std::string columns;
    std::string joins;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find('\n', start);
        std::string name = names.substr(start, end - start);
        start = end + 1;
        if (!columns.empty()) columns += ", ";
        if (name == "data") {
            columns += "substr(r.data, 1, length(r.data) - 12)";
        } else if (name.size() > 1 && name[0] == 's') {
            std::string number = name.substr(1);
            std::string table = "key" + number;
            std::string key = "r.k" + number;
            if (("\n" + tables).find("\n" + table + "\n") != std::string::npos) {
                std::string alias = "e" + number;
                joins += " LEFT JOIN " + table + " AS " + alias + " ON " + alias +
                         ".position = r.position";
                key = alias + ".k";
            }
            columns += "CASE WHEN r." + name + " IS NULL THEN NULL ELSE rank() OVER (PARTITION BY " +
                       key + " ORDER BY r." + name + ") END";
        } else {
            columns += "r." + name;
        }
    }
    return "SELECT " + columns + " FROM records AS r" + joins + " ORDER BY r.rowid";
}

} // namespace record_file_detail

// Opens the record file at `path` (its log replayed as after a crash when
// one lies beside it), checks it and reads every table. A file that is not
// there, or not a database, gives an image that is not ok.
inline RecordFileImage record_file_image(const std::string& path) {
    RecordFileImage image;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return image;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return image;
    }
    std::string integrity;
    bool checked = record_file_detail::append_rows(db, "PRAGMA integrity_check", &integrity);
    if (!integrity.empty() && integrity.back() == '\n') integrity.pop_back();
    image.integrity = checked ? integrity : "integrity check failed: " + std::string(sqlite3_errmsg(db));
    std::string tables;
    bool listed = record_file_detail::append_rows(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", &tables);
    image.opened = listed;
    std::size_t start = 0;
    while (listed && start < tables.size()) {
        std::size_t end = tables.find('\n', start);
        std::string name = tables.substr(start, end - start);
        start = end + 1;
        image.rows += "table " + name + "\n";
        std::string query = "SELECT * FROM \"" + name + "\" ORDER BY rowid";
        if (name == "file_specification") {
            query = "SELECT format, record_length, page_size, file_flags, preallocation, key_count "
                    "FROM file_specification ORDER BY rowid";
        } else if (name == "records") {
            query = record_file_detail::records_query(db);
        } else if (name.size() > 3 && name.compare(0, 3, "key") == 0 &&
                   name.find_first_not_of("0123456789", 3) == std::string::npos) {
            // A key's entries (no row id), each sequence as its rank among
            // the entries of the same key value.
            query = "SELECT k, rank() OVER (PARTITION BY k ORDER BY s), position FROM " + name +
                    " ORDER BY k, s";
        }
        if (!record_file_detail::append_rows(db, query, &image.rows)) image.opened = false;
    }
    std::string next;
    if (listed && record_file_detail::append_rows(
                      db, "SELECT next_sequence FROM file_specification", &next)) {
        image.next_number = std::atoll(next.c_str());
    }
    sqlite3_close(db);
    return image;
}

// Copies the record file at `from` with the log beside it (not its index:
// whoever opens the copy rebuilds that from the log, as after a crash) to
// `to`. False when the file cannot be copied.
inline bool copy_as_after_a_crash(const std::string& from, const std::string& to) {
    std::error_code error;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(to + suffix, error);
    }
    if (!std::filesystem::copy_file(from, to, error)) return false;
    for (const char* suffix : {"-wal", "-journal"}) {
        if (std::filesystem::exists(from + suffix, error)) {
            std::filesystem::copy_file(from + suffix, to + suffix, error);
            if (error) return false;
        }
    }
    return true;
}

} // namespace support
