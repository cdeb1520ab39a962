// The whole-file check of a record file, behind `userfile check`: it reads
// the file beside the call interface (as a record manager's maintenance
// utility does) and reports every problem it finds, one line each, naming the
// physical place: the file, a page, a record's position, a key.
#pragma once

// Receives one problem: `line` has no line end.
using CheckReport = void (*)(const char* line, void* context);

struct CheckSummary {
    bool readable; // false when the file could not be checked at all (told too)
    long records;  // records read
    long problems; // lines reported
    int format;      // the file's format (record_store.h), 0 when unknown
    bool compressed; // its records are stored coded (a file of format 3 on asking for compression)
};

// Checks the record file at host path `path`: its size against SQLite's
// header, its specification, SQLite's integrity check (pages, indexes),
// every record's length and seal, every key's entries (its table, or in
// formats 2 and 3 its index) against the records: each entry pointing at a
// record whose bytes give its key and whose row keeps its sequence, every
// record's non-null keys with their entry, the counts the same; and the
// stored statistics (records, each key's distinct values) against their
// counts.
// Opens the file under a shared advisory lock (a file another program holds
// exclusively is told, not read) and reads it under one read lock, so that it
// sees one state of the file; it writes nothing, though SQLite first rolls
// back what a crashed writer left in the journal where the file may be
// written. Each problem goes to `report`.
CheckSummary check_record_file(const char* path, CheckReport report, void* context);
