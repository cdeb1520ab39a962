// Read-ahead under SQLite: a VFS over the one that is SQLite's default when
// it is first asked for, through which the engine opens its record files.
// A walk in file order asks SQLite for one page after another, each a read
// call of its own; this layer reads such runs 64 KB at a time and hands the
// pages out of that piece, which takes most of the system calls out of a
// whole-file walk. Every other read, and everything else, goes straight
// through. Only src/recman includes this.
//
// SQLite may also take pages out of a piece by pointer, with no copy, as it
// takes them from a memory-mapped file (read_ahead_fetch allows it on a
// connection): the layer maps nothing, and a piece whose pages are out is
// kept until they are given back; dropped meanwhile, it serves no more.
//
// A piece is read and used only while the connection holds at least a
// shared lock on the file, and dropped when it lets go of its lock, writes or
// truncates the file, or takes or lets go of a lock of the write-ahead log's
// index: in rollback-journal mode no program can change the file while
// another holds a shared lock on it, and in write-ahead-log mode no program
// changes a page of the file that a read in progress takes from the file
// rather than from the log; so a piece is never older than what a direct
// read would give. A piece whose read fails is not used: the page asked for
// is then read on its own, and its answer is SQLite's.
//
// The layer also keeps where SQLite mapped the first region of the log's
// index, whose header changes with every commit of any program.
//
// The VFS's last error (what SQLite records as a connection's system error,
// sqlite3_system_errno) is the errno taken right at the last call of the base
// VFS that failed with an I/O error or could not open a file, whatever calls
// ran after it.
//
// The VFS also keeps the last read, write, sync or truncate of a file that
// failed (a short read, the end of a file, is none): which file, where, and
// the system's error, so that a failure is told of the file it struck.
#pragma once

#include <cstdint>

#include "platform/host_limits.h"

struct sqlite3;

struct StorageFailure {
    unsigned number;          // failures kept so far, this one included (0: none yet)
    const char* action;       // "reading", "writing", "syncing" or "truncating"
    char path[kHostPathSize]; // the file's full path as SQLite names it (cut to fit)
    int64_t offset;           // the byte the call started at; -1 for a sync
    int error;                // the errno the call left
};

// The last failure kept, its number 0 before any.
const StorageFailure& last_storage_failure();

// Keeps a failure of a call the engine made on a record file itself
// (beside SQLite): `action` at `offset` of `path`, with the system's `error`.
void note_storage_failure(const char* action, const char* path, int64_t offset, int error);

// The name of the read-ahead VFS, registered (not as the default) at the
// first call over the default VFS of that moment; null when SQLite has no
// VFS or refuses the registration (the caller opens through the default).
const char* read_ahead_vfs();

// Lets SQLite on `db`, a connection opened through the read-ahead VFS, take
// pages out of the pieces by pointer (its memory-map size, which this layer
// takes as a switch). True when SQLite took the setting.
bool read_ahead_fetch(sqlite3* db);

// Where the layer keeps the address of the first region of the
// write-ahead-log index of `db`'s main file while SQLite has it mapped (null
// there otherwise); null when `db` was not opened through this layer. The
// place lives as long as the connection.
const volatile unsigned char* const* read_ahead_wal_index(sqlite3* db);
