// What the files of the emulated machine share among themselves: the machine
// start, the code page 437 table, the terminal display and keyboard hooks, and
// what the files services (names, streams, find) have in common.
// Nothing outside src/platform includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host_limits.h"
#include "platform/platform.h"

// Starts the machine on first use (reads the DOS_ settings, sets the exit
// hook); later calls do nothing. Every service except the interrupt vectors
// calls it first.
void machine_start();

// The exit sequence (exit_sequence.cpp, dos_at_exit in platform.h). Sets the
// process's one exit hook once; true when it is set.
bool exit_sequence_arm();
// Its first step: stops a running background writer, every piece handed
// over written (background_writer.cpp).
void background_writer_at_exit();
// Its last step, once the machine has started: the keyboard's terminal mode,
// the display's last frame and DOS_SCREEN_FILE (machine.cpp).
void machine_at_exit();

// The buffer of the current video mode and the hardware cursor state.
std::span<const Cell> machine_displayed_memory();
CursorPosition machine_cursor();
uint8_t machine_cursor_start_line();
uint8_t machine_cursor_end_line();

// Terminal display (terminal.cpp). display_engage marks that the program uses
// the screen, so the exit sequence draws it; display_bell rings the terminal
// bell; display_at_exit draws the last frame and leaves the used rows visible.
void display_engage();
void display_bell();
void display_at_exit();

// The terminal file descriptor for the display, or -1 without one.
int display_terminal();

// Keyboard (keyboard.cpp): restores the terminal's mode if a key wait left it
// raw (called by the exit sequence).
void keyboard_at_exit();

// Files. Host paths are at most kHostPathSize bytes with their zero
// (host_limits.h); DOS names compare with a to z upper-cased only, and "\"
// or "/" separate them.

inline char dos_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool dos_is_separator(char c) {
    return c == '\\' || c == '/';
}

// Injected faults (file_faults.cpp): the errno the next `operation` on `path`
// (a host or DOS path; null for a search, which counts on any name) must fail with, or 0 when it goes ahead.
// Each call counts as one operation.
enum class FileOperation : uint8_t;
int files_injected_fault(FileOperation operation, const char* path);
// Tells the test's observer (test_set_fault_observer) that a fault was injected.
void faults_observe_injection();

// A DOS stream (as dos_fopen makes, `mode` as its) over the open descriptor
// `fd` of the host file `host_path`, whose last part names the stream for
// injected faults; the stream's close closes `fd`. Null when it cannot be
// made (`fd` is then still open).
std::FILE* dos_stream_over(int fd, const char* host_path, const char* mode);

// The errno of the first write that failed on the open DOS stream `file`;
// 0 when none failed (or `file` is no open DOS stream).
int dos_stream_error(std::FILE* file);
