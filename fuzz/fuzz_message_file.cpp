// fuzz-libs: msg runtime console text msg_context platform
// Fuzz target: arbitrary bytes as a message file. The first byte chooses the
// set-up (language table or none, the language in use, the message buffer
// size); the rest is the file, opened and read message by message in a child
// process, since every fault in a file ends the program through catastrophe
// (exit status 90) by design. The child must end with status 0 or 90: any
// other end (a signal, a sanitizer report) aborts the parent, so the fuzzer
// keeps the input. Code run in the child reports no coverage back, so the
// real runs start from a corpus of valid files (see the report in README).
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
#include "msg/message_file.h"

namespace fuzz_message_file {

// The children skip the exploding window's frame waits, so that a catastrophe
// costs no wall-clock time.
bool skip_waits = false;
char work_directory[256] = "";
pid_t owner = 0;

constexpr const char* kConfig = "NLingo=3\nLNG=English/ANSI\nLNG=French/ANSI\nLNG=French/RIP\n";
constexpr uint16_t kBufferSizes[4] = {1, 16, 200, 4096};
constexpr int16_t kMostMessagesRead = 256;

void remove_work_directory() {
    if (getpid() != owner || work_directory[0] == '\0') return;
    std::string command = std::string("rm -rf '") + work_directory + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work_directory);
}

bool write_bytes(const char* name, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

void enter_work_directory() {
    if (work_directory[0] != '\0') return;
    std::snprintf(work_directory, sizeof work_directory, "/tmp/fuzz_message_file_XXXXXX");
    if (mkdtemp(work_directory) == nullptr || chdir(work_directory) != 0) std::abort();
    owner = getpid();
    std::atexit(remove_work_directory);
    if (!write_bytes("VARIDU.CFG", reinterpret_cast<const uint8_t*>(kConfig), std::strlen(kConfig))) {
        std::abort();
    }
}

// LeakSanitizer's switch, present only in sanitized builds. The child ends
// through exit with its streams open (a catastrophe does), which is no leak.
extern "C" void __lsan_disable() __attribute__((weak));

[[noreturn]] void run_child(uint8_t setup) {
    skip_waits = true;
    if (__lsan_disable != nullptr) __lsan_disable();
    setenv("DOS_DISPLAY", "off", 1);
    unsetenv("ZORUDUR");
    if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(3);
    if (setup & 0x10) load_language_table();
    set_current_language(static_cast<int16_t>(setup & 0x03));
    INIMSG(kBufferSizes[(setup >> 2) & 0x03]);
    MessageFile* file = open_message_file("FUZZ.BIN");
    int16_t messages = file->trailer.message_count;
    for (int16_t n = 0; n < messages && n < kMostMessagesRead; ++n) {
        const char* text = read_message(n);
        if (std::strlen(text) >= message_buffer_size()) std::abort();
    }
    close_message_file(file);
    std::exit(0);
}

} // namespace fuzz_message_file

// Frame waits return at once in the children; elsewhere they sleep as usual.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (fuzz_message_file::skip_waits) return 0;
    int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fuzz_message_file;
    if (size == 0) return 0;
    enter_work_directory();
    if (!write_bytes("FUZZ.BIN", data + 1, size - 1)) std::abort();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) run_child(data[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::abort();
    }
    std::remove("CATASTRO.TXT");
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 90)) std::abort();
    return 0;
}
