// The record file as the operating system holds it for this process: one
// descriptor per file (however many position blocks have it open), the
// advisory lock that makes an exclusive open hold across processes, SQLite's
// header page mapped so that a call can see in one memory read whether any
// program changed the file, and the header's size check. Only src/recman
// includes this.
//
// Every open takes a shared advisory lock (flock) on the file, an exclusive
// open (-4) an exclusive one, never waiting: an open that meets the other kind
// answers 85. The lock lives as long as the descriptor: Close of the last
// position block on the file, or the end of the process, releases it. It
// stands beside SQLite's own byte-range locks and does not touch them; like
// them it holds on local file systems.
#pragma once

#include <cstdint>

struct FileHold;

// Takes hold of the record file at host path `path` (an existing regular
// file) for one more position block: exclusive for mode -4. 0 and *hold, or
// 85 when this process or another holds it in a way that excludes the open,
// 46 when it cannot be read, 12 when it is gone, 86 when the table is full,
// 2 when its header cannot be mapped.
int16_t hold_file(const char* path, bool exclusive, FileHold** hold);

// Lets go of one position block's hold; the last one closes the descriptor
// and with it the lock. Must come after that block's SQLite connection is
// closed: closing a descriptor of a file drops every byte-range lock the
// process holds on it.
void release_file(FileHold* hold);

// SQLite's file change counter (header offset 24) as it stands in the file
// now. In rollback-journal mode every committed write changes it, so an
// unchanged counter means no program changed the file since it was read (in
// write-ahead-log mode the log's index counts the commits instead).
uint32_t file_change_counter(const FileHold* hold);

// Checks what SQLite's header says the file is, before SQLite opens it:
// SQLite's mark, and the rollback journal, or the write-ahead log with the
// record manager's mark (any other file in write-ahead-log mode is not one
// of ours, and SQLite would make its log beside it). 0, or 30, or 2 when the
// header cannot be read (errno set: an I/O error is no sign of another kind
// of file).
int16_t check_file_kind(const FileHold* hold);

// True when the header says the file is in write-ahead-log mode (its size
// then is the log's business, not the header's page count).
bool file_in_log_mode(const FileHold* hold);

// The figures the size check compares.
struct FileFigures {
    uint64_t size;      // bytes in the file
    uint32_t pages;     // the header's page count
    uint32_t page_size; // the header's page size
    bool count_valid;   // the count is valid for the current change counter
};

// Checks the file's size against its header: exactly the header's page count
// times its page size, the count valid for the current change counter. 0, or
// 2 for a file cut short or grown, or a header whose count is not valid; the
// figures into *figures when given. Call it with a read lock held, so that no
// writer is between its pages.
int16_t check_file_size(const FileHold* hold, FileFigures* figures = nullptr);

// Before Create replaces the file at `path`: 0 when no program of this
// process or of another holds it, else 85.
int16_t check_file_unheld(const char* path);
