// The background writer: a service Linux gives that DOS did not. It writes
// the pieces of one output stream from a second thread, in the order they
// are handed over, while the program builds the next pieces, so the file
// system's work no longer holds up the program. One writer at a time per
// process; the program's own thread alone calls these functions.
//
// The process end (any exit: the normal end, dos_exit, a catastrophe) stops
// a running writer before any other exit step runs: every piece handed over
// is written first (dos_at_exit in platform.h gives the whole order).
#pragma once

#include <cstddef>
#include <cstdio>

// Most buffers a caller may build its pieces in (background_writer_start).
inline constexpr int kBackgroundWriterMostBuffers = 16;

// Starts the writer for `stream` (open for writing, from dos_fopen, so a
// test's injected write faults reach it; the writer writes it with fwrite
// until background_writer_stop, and the caller leaves it alone meanwhile).
// The caller builds its pieces in `buffers` buffers in turn (2 up to
// kBackgroundWriterMostBuffers), so up to `buffers` - 1 pieces wait while it
// builds the next. The second thread takes no signals: they keep going to
// the program's own thread. False when it is not started: a writer already
// runs, `buffers` is out of range, the process end could not be set to stop
// it (a thread still running at the end would abort the program), or no
// thread can be made; the caller then writes its pieces itself.
bool background_writer_start(std::FILE* stream, int buffers);

// True from a start that answered true until background_writer_stop.
bool background_writer_running();

// Hands over the `size` bytes at `piece`, written after every piece handed
// over before. The bytes must stay as they are until they are written:
// returns once fewer than `buffers` pieces wait, so the caller's next buffer
// in turn is free. Requires a running writer.
void background_writer_hand_over(const char* piece, std::size_t size);

// Waits until every piece handed over is written and ends the thread. False
// when a write of any of them failed (a short write: disk full, an I/O
// error, an injected fault), never as success: the file then lacks that
// piece, while the pieces after it were still written. True, doing nothing,
// when no writer runs.
bool background_writer_stop();
