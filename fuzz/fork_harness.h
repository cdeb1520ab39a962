// Fork-per-input harness shared by the fuzz targets whose code under test ends
// the program on purpose. Loading VARIDU.CFG and reading a message file end
// through catastrophe (exit status 90) at every fault in the input, so each
// input runs in a forked child: the fuzzer's process survives every input, and
// the module state the child changes (tables, open files, the catastrophe
// count) starts afresh for the next. The child must end with status 0 or 90;
// any other end (a signal, a sanitizer report) aborts the parent, so the
// fuzzer keeps the input. The child works in a private directory (made at the
// first input, removed at exit by the process that made it) with standard
// input on /dev/null and the display off, its frame waits return at once, and
// it hands its coverage counters back through shared memory, so the fuzzer is
// guided by the code the child ran.
//
// A program includes this header once: it defines nanosleep (the frame-wait
// override) as well as the harness.
//
// Module state: work_directory - the private directory the children work in
// (empty until the first input); owner - the process that made it (0 before);
// shared_counters - the children's coverage, null without coverage;
// skip_waits - false, set in the children.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/catastrophe.h"

// A build with coverage keeps its counters in the section __sancov_cntrs. Its
// bounds are taken by the assembler: naming them in C++ would stop the
// compiler from registering the counters with the fuzzer. (x86-64 only;
// elsewhere the children's coverage is not handed back.)
#if defined(__has_feature) && defined(__x86_64__)
#if __has_feature(coverage_sanitizer)
#define FUZZ_COVERAGE_COUNTERS 1
#endif
#endif
// LeakSanitizer's switch, absent in builds without it.
extern "C" void __lsan_disable() __attribute__((weak));

namespace fork_harness {

constexpr std::size_t kWorkDirectorySize = 256;

inline bool skip_waits = false;
inline char work_directory[kWorkDirectorySize] = "";
inline pid_t owner = 0;
inline uint8_t* shared_counters = nullptr;

#ifdef FUZZ_COVERAGE_COUNTERS
inline uint8_t* counters() {
    uint8_t* start;
    asm("leaq __start___sancov_cntrs(%%rip), %0" : "=r"(start));
    return start;
}
inline std::size_t counter_bytes() {
    uint8_t* stop;
    asm("leaq __stop___sancov_cntrs(%%rip), %0" : "=r"(stop));
    return static_cast<std::size_t>(stop - counters());
}
#else
inline uint8_t* counters() { return nullptr; }
inline std::size_t counter_bytes() { return 0; }
#endif

// Exit handler of the process that made the work directory; does nothing in
// the children, which share the handler list.
inline void remove_work_directory() {
    if (getpid() != owner || work_directory[0] == '\0') return;
    std::string command = std::string("rm -rf '") + work_directory + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work_directory);
}

inline std::string in_work_directory(const char* name) { return std::string(work_directory) + "/" + name; }

// Writes `size` bytes of `data` as the file `path`; false if any step failed.
inline bool write_bytes(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// At the first call, makes the work directory from `name_template` (a
// mkdtemp template ending in XXXXXX), registers its removal and maps the
// shared counters; true then, so the caller can put its fixed files there.
// Later calls do nothing and return false. Aborts if a step fails.
inline bool prepare(const char* name_template) {
    if (work_directory[0] != '\0') return false;
    std::snprintf(work_directory, sizeof work_directory, "%s", name_template);
    if (mkdtemp(work_directory) == nullptr) std::abort();
    owner = getpid();
    std::atexit(remove_work_directory);
    if (std::size_t bytes = counter_bytes()) {
        void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) std::abort();
        shared_counters = static_cast<uint8_t*>(area);
    }
    return true;
}

// The child's exit, run before every exit handler the parent registered (the
// fuzzer's own would take the child's exit for a crash): hands the coverage
// back, then ends with 90 after a catastrophe, as the handler does, else 0.
inline void end_child() {
    if (shared_counters != nullptr) std::memcpy(shared_counters, counters(), counter_bytes());
    _exit(catastrophe_count() > 0 ? 90 : 0);
}

// Runs `body` in a forked child inside the work directory (prepare must have
// run) and waits for it; the child ends through std::exit(0) after the body,
// or through catastrophe. Takes the child's coverage into the parent's
// counters, removes the catastrophe report the child may have left, and
// aborts unless the child ended with status 0 or 90.
template <typename Body>
void run_forked(Body&& body) {
    std::size_t bytes = counter_bytes();
    if (shared_counters != nullptr) std::memset(shared_counters, 0, bytes);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        skip_waits = true;
        if (__lsan_disable != nullptr) __lsan_disable(); // streams stay open at a catastrophe
        std::atexit(end_child);
        setenv("DOS_DISPLAY", "off", 1);
        if (chdir(work_directory) != 0 || std::freopen("/dev/null", "r", stdin) == nullptr) _exit(3);
        body();
        std::exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::abort();
    }
    for (std::size_t i = 0; shared_counters != nullptr && i < bytes; ++i) {
        if (shared_counters[i] > counters()[i]) counters()[i] = shared_counters[i];
    }
    std::remove(in_work_directory("CATASTRO.TXT").c_str());
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 90)) std::abort();
}

} // namespace fork_harness

// Frame waits return at once in the children; elsewhere they sleep as usual.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (fork_harness::skip_waits) return 0;
    int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}
