// The read thread (read_thread.h): one thread, made at the first hand-over
// and kept for the process, that waits for a job, runs it and waits again.
// In a child made by fork the thread does not exist: the child makes its own
// at its first hand-over.
//
// Module state (plain data, constant-initialised):
//   reader   the thread's lock and condition, whether it was made, and the
//            job handed to it (null: none waiting or running); idle and not
//            made at load
#include "recman/read_thread.h"

#include <pthread.h>

#include <csignal>

namespace {

struct Reader {
    pthread_mutex_t lock;
    pthread_cond_t changed; // a job was handed over, or the one running ended
    bool made;              // the thread runs in this process
    bool fork_handlers_set; // a fork leaves its child without the thread
    void (*job)(void*);     // handed over and not yet ended; null when idle
    void* argument;
};

Reader reader = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, false, nullptr,
                 nullptr};

// The thread: runs each job handed over, then says so.
void* run_jobs(void*) {
    pthread_mutex_lock(&reader.lock);
    for (;;) {
        while (reader.job == nullptr) pthread_cond_wait(&reader.changed, &reader.lock);
        void (*job)(void*) = reader.job;
        void* argument = reader.argument;
        pthread_mutex_unlock(&reader.lock);
        job(argument);
        pthread_mutex_lock(&reader.lock);
        reader.job = nullptr;
        pthread_cond_broadcast(&reader.changed);
    }
}

// Around a fork: no job runs while the process is copied, and the child,
// which has the calling thread only, starts with no read thread.
void before_fork() { read_thread_wait(); }
void in_child() {
    reader.lock = PTHREAD_MUTEX_INITIALIZER;
    reader.changed = PTHREAD_COND_INITIALIZER;
    reader.made = false;
    reader.job = nullptr;
}

bool make_thread() {
    if (!reader.fork_handlers_set) {
        if (pthread_atfork(before_fork, nullptr, in_child) != 0) return false;
        reader.fork_handlers_set = true;
    }
    // Every signal blocked while the thread is made: it starts with them
    // blocked, and the program's own thread gets its mask back.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    bool made = pthread_create(&thread, nullptr, run_jobs, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (made) pthread_detach(thread);
    return made;
}

} // namespace

bool read_thread_run(void (*job)(void*), void* argument) {
    if (!reader.made) {
        if (!make_thread()) return false;
        reader.made = true;
    }
    pthread_mutex_lock(&reader.lock);
    reader.job = job;
    reader.argument = argument;
    pthread_cond_broadcast(&reader.changed);
    pthread_mutex_unlock(&reader.lock);
    return true;
}

void read_thread_wait() {
    // Only this thread hands jobs over: a thread never made has none.
    if (!reader.made) return;
    pthread_mutex_lock(&reader.lock);
    while (reader.job != nullptr) pthread_cond_wait(&reader.changed, &reader.lock);
    pthread_mutex_unlock(&reader.lock);
}
