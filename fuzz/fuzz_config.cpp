// fuzz-libs: msg runtime console text msg_context platform
// Fuzz target: arbitrary bytes as VARIDU.CFG. The table is loaded in a child
// process, since every fault in the configuration ends the program through
// catastrophe (exit status 90) by design; a loaded table is then searched by
// every name and abbreviation and every fallback sequence is walked. The child
// must end with status 0 or 90: any other end (a signal, a sanitizer report)
// aborts the parent, so the fuzzer keeps the input. The child hands its
// coverage counters back through shared memory.
//
// Module state: work_directory - the private directory the children work in
// (made at the first input, removed at exit); owner - the process that made
// it; shared_counters - the children's coverage, null without coverage;
// skip_waits - set in the children.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "msg/language.h"
#include "runtime/catastrophe.h"
#include "text/strings.h"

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

namespace fuzz_config {

bool skip_waits = false;
char work_directory[256] = "";
pid_t owner = 0;
uint8_t* shared_counters = nullptr;

#ifdef FUZZ_COVERAGE_COUNTERS
uint8_t* counters() {
    uint8_t* start;
    asm("leaq __start___sancov_cntrs(%%rip), %0" : "=r"(start));
    return start;
}
std::size_t counter_bytes() {
    uint8_t* stop;
    asm("leaq __stop___sancov_cntrs(%%rip), %0" : "=r"(stop));
    return static_cast<std::size_t>(stop - counters());
}
#else
uint8_t* counters() { return nullptr; }
std::size_t counter_bytes() { return 0; }
#endif

void remove_work_directory() {
    if (getpid() != owner || work_directory[0] == '\0') return;
    std::string command = std::string("rm -rf '") + work_directory + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work_directory);
}

std::string in_work_directory(const char* name) { return std::string(work_directory) + "/" + name; }

void prepare() {
    if (work_directory[0] != '\0') return;
    std::snprintf(work_directory, sizeof work_directory, "/tmp/fuzz_config_XXXXXX");
    if (mkdtemp(work_directory) == nullptr) std::abort();
    owner = getpid();
    std::atexit(remove_work_directory);
    if (std::size_t bytes = counter_bytes()) {
        void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) std::abort();
        shared_counters = static_cast<uint8_t*>(area);
    }
}

// The child's exit, run before every exit handler the parent registered (the
// fuzzer's own would take the child's exit for a crash): hands the coverage
// back, then ends with 90 after a catastrophe, as the handler does, else 0.
void end_child() {
    if (shared_counters != nullptr) std::memcpy(shared_counters, counters(), counter_bytes());
    _exit(catastrophe_count() > 0 ? 90 : 0);
}

[[noreturn]] void run_child() {
    skip_waits = true;
    if (__lsan_disable != nullptr) __lsan_disable(); // streams stay open at a catastrophe
    std::atexit(end_child);
    setenv("DOS_DISPLAY", "off", 1);
    if (chdir(work_directory) != 0 || std::freopen("/dev/null", "r", stdin) == nullptr) _exit(3);
    load_language_table();
    int16_t count = language_count();
    LanguageRecord** table = language_table();
    for (int16_t i = 0; i < count; ++i) {
        const LanguageRecord* record = table[i];
        const struct {
            const char* text;
            std::size_t size;
        } fields[] = {{record->name, sizeof record->name},
                      {record->description, sizeof record->description},
                      {record->extension1, sizeof record->extension1},
                      {record->extension2, sizeof record->extension2},
                      {record->extension3, sizeof record->extension3},
                      {record->edt, sizeof record->edt},
                      {record->yes_word, sizeof record->yes_word},
                      {record->no_word, sizeof record->no_word}};
        for (const auto& field : fields) {
            if (strnlen(field.text, field.size) >= field.size) std::abort();
        }
        int16_t found = find_language(record->name); // its own name, or an earlier equal one
        if (found < 0 || found > i) std::abort();
        char abbreviation[4];
        copy_bounded(abbreviation, record->name, sizeof abbreviation);
        found = find_language(abbreviation);
        if (found < -1 || found >= count) std::abort();
        search_pattern(record->name, record->description);
        start_language_fallback(i);
        for (int step = 0; step < 4; ++step) {
            int16_t next = next_language_fallback();
            if (next < 0 || next >= count) std::abort();
        }
    }
    std::exit(0);
}

} // namespace fuzz_config

// Frame waits return at once in the children; elsewhere they sleep as usual.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (fuzz_config::skip_waits) return 0;
    int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fuzz_config;
    prepare();
    std::FILE* file = std::fopen(in_work_directory("VARIDU.CFG").c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
    std::size_t bytes = counter_bytes();
    if (shared_counters != nullptr) std::memset(shared_counters, 0, bytes);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) run_child();
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::abort();
    }
    for (std::size_t i = 0; shared_counters != nullptr && i < bytes; ++i) {
        if (shared_counters[i] > counters()[i]) counters()[i] = shared_counters[i];
    }
    std::remove(in_work_directory("CATASTRO.TXT").c_str());
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 90)) std::abort();
    return 0;
}
