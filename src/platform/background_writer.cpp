// The background writer (background_writer.h): one second thread that
// writes the pieces handed to it, in order, to one stream.
//
// Module state (plain data, constant-initialised: it stays valid in the exit
// sequence whatever the order in which the process's objects are destroyed):
//   writer   the thread, its lock and condition, and the pieces handed to
//            it: `waiting` of them from `oldest` on in the ring `queue`; not
//            running at load and after every stop
#include <csignal>
#include <cstdio>

#include <pthread.h>

#include "platform/background_writer.h"
#include "platform/machine_internal.h"

namespace {

struct Piece {
    const char* bytes;
    std::size_t size;
};

struct Writer {
    pthread_mutex_t lock;
    pthread_cond_t changed; // a piece was handed over or written, or closing
    pthread_t thread;
    bool running;  // the thread was started and not yet joined
    bool closing;  // no more pieces come: write the rest and end
    bool failed;   // a piece's write failed
    int buffers;   // the caller's buffers: the ring's length
    int oldest;    // the next piece to write
    int waiting;   // pieces handed over and not yet written
    std::FILE* stream;
    Piece queue[kBackgroundWriterMostBuffers];
};

Writer writer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, false, false, false,
                 0, 0, 0, nullptr, {}};

// The second thread: writes the pieces in order as they come, until the
// stop and the last of them.
void* write_pieces(void*) {
    pthread_mutex_lock(&writer.lock);
    for (;;) {
        while (writer.waiting == 0 && !writer.closing) pthread_cond_wait(&writer.changed, &writer.lock);
        if (writer.waiting == 0) break; // closing, and all written
        Piece piece = writer.queue[writer.oldest];
        pthread_mutex_unlock(&writer.lock);
        bool written = std::fwrite(piece.bytes, 1, piece.size, writer.stream) == piece.size;
        pthread_mutex_lock(&writer.lock);
        if (!written) writer.failed = true;
        writer.oldest = (writer.oldest + 1) % writer.buffers;
        --writer.waiting;
        pthread_cond_broadcast(&writer.changed);
    }
    pthread_mutex_unlock(&writer.lock);
    return nullptr;
}

} // namespace

bool background_writer_start(std::FILE* stream, int buffers) {
    if (writer.running || buffers < 2 || buffers > kBackgroundWriterMostBuffers) return false;
    if (!exit_sequence_arm()) return false;
    writer.stream = stream;
    writer.closing = false;
    writer.failed = false;
    writer.buffers = buffers;
    writer.oldest = 0;
    writer.waiting = 0;
    // Every signal blocked while the thread is made: it starts with them
    // blocked, and the program's own thread gets its mask back.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    writer.running = pthread_create(&writer.thread, nullptr, write_pieces, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return writer.running;
}

bool background_writer_running() {
    return writer.running;
}

void background_writer_hand_over(const char* piece, std::size_t size) {
    pthread_mutex_lock(&writer.lock);
    writer.queue[(writer.oldest + writer.waiting) % writer.buffers] = Piece{piece, size};
    ++writer.waiting;
    pthread_cond_broadcast(&writer.changed);
    // The caller's next buffer is free when it is not among those waiting.
    while (writer.waiting >= writer.buffers) pthread_cond_wait(&writer.changed, &writer.lock);
    pthread_mutex_unlock(&writer.lock);
}

bool background_writer_stop() {
    if (!writer.running) return true;
    pthread_mutex_lock(&writer.lock);
    writer.closing = true;
    pthread_mutex_unlock(&writer.lock);
    pthread_cond_broadcast(&writer.changed);
    pthread_join(writer.thread, nullptr);
    writer.running = false;
    return !writer.failed;
}

void background_writer_at_exit() {
    background_writer_stop();
}
