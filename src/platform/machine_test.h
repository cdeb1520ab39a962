// The test interface of the emulated machine: what a test sets up and reads
// back instead of reaching into module state. Only tests and test programs
// include this header.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

// Video mode as BIOS reports it from now on (3 colour, 7 monochrome).
void test_set_video_mode(uint8_t mode);

// Keys for bios_key_read, in order (BIOS values: scan code high, character low).
// After the queue is used up the keyboard is at the end of its input.
void test_queue_key(uint16_t key);

// Freezes the clock at this local time (it no longer runs).
void test_set_clock(int year, int month, int day, int hour, int minute, int second);

// The displayed video memory (the buffer of the current video mode).
std::span<const Cell> test_video_memory();
Cell test_cell(int column, int row);
// Row `row` of the display as bytes (80 characters, code page 437).
std::string test_row_text(int row);

// Hardware cursor and cursor type as last set through the BIOS, and how often
// the BIOS cursor position services were called.
CursorPosition test_hardware_cursor();
uint8_t test_cursor_start_line();
uint8_t test_cursor_end_line();
unsigned test_cursor_reads();
unsigned test_cursor_writes();

// Removes the record manager (the vector of interrupt 7Bh becomes 0:0).
void test_remove_record_manager();

// Makes the nth allocation from now fail (1 = the next one), and with
// `persistent` every one after it too; 0 turns it off. How many allocations
// were asked for since, and how many were refused.
void test_fail_allocation(unsigned nth, bool persistent = false);
unsigned test_allocations_seen();
unsigned test_allocation_faults_injected();

// The file services a test can make fail: dos_fopen, a read or a write of a
// stream from it (one call of the stream's read or write function, which the
// C library makes per buffer), its close, and dos_find_first / dos_find_next.
enum class FileOperation : uint8_t { kOpen, kRead, kWrite, kClose, kFind };

// The file faults below are in the tree's own builds only: the installed
// library (libcorvane.a) leaves them out.
//
// Makes the nth `operation` from now fail with errno `error` (ENOSPC, EIO,
// EACCES, EMFILE ...), and with `persistent` every later one too. Only
// operations on files whose name (the last part of the path, case ignored)
// is `name` count, or on any file when `name` is null; every search counts,
// whatever its pattern. A failing open opens nothing and answers null; a failing read answers
// -1 (the stream's error indicator is set, as a read error sets it); a failing
// write writes nothing (the error indicator is set and fclose answers EOF); a
// failing close still closes the file but answers EOF; a failing search
// answers 18 (no more files), as a directory that cannot be read does. nth 0
// turns the fault off. One fault at a time: setting one replaces the last.
void test_fail_file_operation(FileOperation operation, unsigned nth, int error,
                              bool persistent = false, const char* name = nullptr);
// Operations that counted towards the fault since it was set, and how many of
// them failed.
unsigned test_file_operations_seen();
unsigned test_file_faults_injected();

// Makes the next write to a file opened with dos_fopen fail (with EIO).
void test_fail_next_file_write();

// Calls `observer` (null: none) each time an allocation or file fault of
// this interface is injected, as it is handed out.
void test_set_fault_observer(void (*observer)());

// With `skip` true, wait_milliseconds counts its wait and returns at once
// (the exploding window of a catastrophe costs no time in a fault loop).
void test_skip_waits(bool skip);

// Number of wait_milliseconds calls and their total, and bells that reached
// the terminal.
unsigned test_wait_count();
unsigned long test_waited_milliseconds();
unsigned test_bell_count();

// Reads of port 42h so far, and a channel 2 that stops counting (it stays at
// its reload value, so it never reloads) until started again.
unsigned test_timer_reads();
void test_stop_timer(bool stopped);

// Runs `hook` at every wait_milliseconds, before it sleeps (null: none).
void test_on_wait(void (*hook)());
