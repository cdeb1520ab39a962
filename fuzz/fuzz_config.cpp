// fuzz-libs: msg runtime console text msg_context platform
// Fuzz target: arbitrary bytes as VARIDU.CFG. The table is loaded in a child
// process, since every fault in the configuration ends the program through
// catastrophe (exit status 90) by design; a loaded table is then searched by
// every name and abbreviation and every fallback sequence is walked. The child
// must end with status 0 or 90: any other end (a signal, a sanitizer report)
// aborts the parent, so the fuzzer keeps the input.
//
// Module state: work_directory - the private directory the inputs are written
// to (made at the first input); owner - the process that made it.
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
#include "text/strings.h"

namespace fuzz_config {

// The children skip the exploding window's frame waits.
bool skip_waits = false;
char work_directory[256] = "";
pid_t owner = 0;

void remove_work_directory() {
    if (getpid() != owner || work_directory[0] == '\0') return;
    std::string command = std::string("rm -rf '") + work_directory + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work_directory);
}

void enter_work_directory() {
    if (work_directory[0] != '\0') return;
    std::snprintf(work_directory, sizeof work_directory, "/tmp/fuzz_config_XXXXXX");
    if (mkdtemp(work_directory) == nullptr || chdir(work_directory) != 0) std::abort();
    owner = getpid();
    std::atexit(remove_work_directory);
}

// LeakSanitizer's switch, present only in sanitized builds. The child ends
// through exit with its streams open (a catastrophe does), which is no leak.
extern "C" void __lsan_disable() __attribute__((weak));

[[noreturn]] void run_child() {
    skip_waits = true;
    if (__lsan_disable != nullptr) __lsan_disable();
    setenv("DOS_DISPLAY", "off", 1);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(3);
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
        int16_t found = find_language(record->name);
        if (found < 0 || found >= count) {
            if (found != -1) std::abort();
        }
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
    enter_work_directory();
    std::FILE* file = std::fopen("VARIDU.CFG", "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) run_child();
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::abort();
    }
    std::remove("CATASTRO.TXT");
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 90)) std::abort();
    return 0;
}
