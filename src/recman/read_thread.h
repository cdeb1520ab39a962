// The read thread: a second thread on which the engine reads the next batch
// of a walk while the program's own thread takes the rows of the batch before
// it. It runs one job at a time, handed to it between calls; a call that
// needs SQLite (every call but the next row of a held walk) first waits for
// the job to end (store_begin_call), so that no SQLite connection of the
// engine is ever used by two threads at once, and every byte the job wrote is
// the calling thread's to read once the wait returns. The thread takes no
// signals: they keep going to the program's own thread. Only src/recman
// includes this.
#pragma once

// Hands `job(argument)` to the read thread, which is idle (read_thread_wait
// returned since the last hand-over). The thread is made at the first
// hand-over. False when it cannot be made: the job has not run.
bool read_thread_run(void (*job)(void*), void* argument);

// Returns once no job runs (at once when none was handed over).
void read_thread_wait();
