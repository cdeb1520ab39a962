// The emulated PC: machine start and exit, interrupt vectors, the clock, video
// memory and the BIOS cursor, the interrupt flag, the allocator, and the test
// interface over them.
//
// Module state (all at file scope, plain data so it stays valid in the exit
// sequence):
// - vectors / handlers: the interrupt vector table, 0:0 and no code at load
//   (constant-initialised, so static constructors may install vectors);
// - machine: started flag, video mode (3, or 7 with DOS_VIDEO_MODE=7), both
//   video memories (blanks in 0x07 at start), cursor (0, 0) and cursor type,
//   counters for tests, the clock base and a test's allocation fault;
// - file_size_signal_ignored: set at load once SIGXFSZ is ignored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

// ------------------------------------------------------------ the vector table

constexpr int kVectorCount = 256;
FarAddress vectors[kVectorCount];        // as INT 21h AH=35h reports them
InterruptHandler handlers[kVectorCount]; // the code behind each vector

constexpr uint8_t kRecordManagerInterrupt = 0x7B;

// ---------------------------------------------------------------- the machine

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kNormalAttribute = 0x07;

// Cursor scan lines the BIOS sets with the video mode.
constexpr uint8_t kColourCursorStart = 6, kColourCursorEnd = 7;
constexpr uint8_t kMonochromeCursorStart = 11, kMonochromeCursorEnd = 12;

struct Machine {
    bool started;
    uint8_t video_mode;               // 3 colour, 7 monochrome
    Cell colour[kScreenCells];        // video memory at B800h
    Cell monochrome[kScreenCells];    // video memory at B000h
    CursorPosition cursor;            // BIOS cursor, page 0
    uint8_t cursor_start, cursor_end; // BIOS cursor type
    unsigned cursor_reads, cursor_writes;
    bool interrupts_enabled; // the processor's IF
    // Clock: local time = clock_base + (monotonic now - monotonic_base), or
    // clock_base alone when frozen.
    std::time_t clock_base;
    long clock_base_nanoseconds;
    timespec monotonic_base;
    bool clock_frozen;
    unsigned allocation_fault;             // fail the nth allocation from now; 0 off
    bool allocation_fault_persistent;      // and every one after it
    unsigned allocations_seen;             // allocations since the fault was set
    unsigned allocation_faults_injected;   // of them refused
    char screen_file[kHostPathSize];       // DOS_SCREEN_FILE, empty when unset
};

Machine machine;

// At load, before any file is written: a file that reaches the size limit
// (ulimit -f) makes the write fail with EFBIG, which the program reports as
// a full disk, instead of the signal ending it with half its work on disk.
bool ignore_file_size_signal() {
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

[[maybe_unused]] const bool file_size_signal_ignored = ignore_file_size_signal();

void blank_screen(Cell* cells) {
    for (int i = 0; i < kScreenCells; ++i) cells[i] = Cell{kBlank, kNormalAttribute};
}

// DOS_CLOCK=YYYY-MM-DD HH:MM:SS as a local time; false when it does not parse.
bool parse_clock(const char* text, std::time_t* out) {
    int year, month, day, hour, minute, second;
    char tail;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute, &second,
                    &tail) != 6)
        return false;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    std::time_t when = std::mktime(&fields);
    if (when == static_cast<std::time_t>(-1)) return false;
    *out = when;
    return true;
}

// Writes the displayed screen to DOS_SCREEN_FILE: 25 rows of UTF-8 glyphs, the
// cursor line, 25 rows of attributes in hex.
void write_screen_file() {
    if (machine.screen_file[0] == '\0') return;
    std::FILE* file = std::fopen(machine.screen_file, "wb");
    if (file == nullptr) return;
    std::span<const Cell> cells = machine_displayed_memory();
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            char glyph[4];
            std::size_t length = cp437_to_utf8(cells[row * kScreenColumns + column].character, glyph);
            std::fwrite(glyph, 1, length, file);
        }
        std::fputc('\n', file);
    }
    std::fprintf(file, "cursor %u %u\n", machine.cursor.column, machine.cursor.row);
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column)
            std::fprintf(file, "%02X", cells[row * kScreenColumns + column].attribute);
        std::fputc('\n', file);
    }
    std::fclose(file);
}


void elapsed_since_base(timespec* out) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long seconds = now.tv_sec - machine.monotonic_base.tv_sec;
    long nanoseconds = now.tv_nsec - machine.monotonic_base.tv_nsec;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000L;
        --seconds;
    }
    out->tv_sec = seconds;
    out->tv_nsec = nanoseconds;
}

// The local time now: fields and hundredths.
void local_now(std::tm* fields, uint8_t* hundredths) {
    machine_start();
    std::time_t seconds = machine.clock_base;
    long nanoseconds = machine.clock_base_nanoseconds;
    if (!machine.clock_frozen) {
        timespec elapsed;
        elapsed_since_base(&elapsed);
        seconds += elapsed.tv_sec;
        nanoseconds += elapsed.tv_nsec;
        if (nanoseconds >= 1000000000L) {
            nanoseconds -= 1000000000L;
            ++seconds;
        }
    }
    localtime_r(&seconds, fields);
    *hundredths = static_cast<uint8_t>(nanoseconds / 10000000L);
}

} // namespace

// ------------------------------------------------------------------- start

// The exit sequence's last step: once the machine has started, every exit of
// the process leaves the terminal and writes the screen file.
void machine_at_exit() {
    if (!machine.started) return;
    keyboard_at_exit();
    display_at_exit();
    write_screen_file();
}

void machine_start() {
    if (machine.started) return;
    machine.started = true;
    const char* mode = std::getenv("DOS_VIDEO_MODE");
    machine.video_mode = (mode != nullptr && std::strcmp(mode, "7") == 0) ? 7 : 3;
    blank_screen(machine.colour);
    blank_screen(machine.monochrome);
    machine.cursor = CursorPosition{0, 0};
    machine.cursor_start = machine.video_mode == 7 ? kMonochromeCursorStart : kColourCursorStart;
    machine.cursor_end = machine.video_mode == 7 ? kMonochromeCursorEnd : kColourCursorEnd;
    machine.interrupts_enabled = true;

    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    machine.clock_base = real.tv_sec;
    machine.clock_base_nanoseconds = real.tv_nsec;
    const char* clock = std::getenv("DOS_CLOCK");
    std::time_t fixed;
    if (clock != nullptr && parse_clock(clock, &fixed)) {
        machine.clock_base = fixed;
        machine.clock_base_nanoseconds = 0;
    }
    clock_gettime(CLOCK_MONOTONIC, &machine.monotonic_base);

    const char* screen_file = std::getenv("DOS_SCREEN_FILE");
    if (screen_file != nullptr && std::strlen(screen_file) < kHostPathSize)
        std::strcpy(machine.screen_file, screen_file);
    exit_sequence_arm();
}

std::span<const Cell> machine_displayed_memory() {
    machine_start();
    return std::span<const Cell>(machine.video_mode == 7 ? machine.monochrome : machine.colour,
                                 kScreenCells);
}

CursorPosition machine_cursor() {
    machine_start();
    return machine.cursor;
}

uint8_t machine_cursor_start_line() {
    machine_start();
    return machine.cursor_start;
}

uint8_t machine_cursor_end_line() {
    machine_start();
    return machine.cursor_end;
}

// -------------------------------------------------------------- interrupts

FarAddress dos_get_interrupt_vector(uint8_t number) {
    return vectors[number];
}

void dos_set_interrupt_vector(uint8_t number, FarAddress address, InterruptHandler handler) {
    vectors[number] = address;
    handlers[number] = handler;
}

void software_interrupt(uint8_t number, void* block) {
    InterruptHandler handler = handlers[number];
    if (handler != nullptr) handler(block);
}

void cpu_disable_interrupts() {
    machine_start();
    machine.interrupts_enabled = false;
}

void cpu_enable_interrupts() {
    machine_start();
    machine.interrupts_enabled = true;
}

bool cpu_interrupts_enabled() {
    machine_start();
    return machine.interrupts_enabled;
}

// --------------------------------------------------------------- date, time

DosDate dos_get_date() {
    std::tm fields;
    uint8_t hundredths;
    local_now(&fields, &hundredths);
    return DosDate{static_cast<uint16_t>(fields.tm_year + 1900),
                   static_cast<uint8_t>(fields.tm_mon + 1), static_cast<uint8_t>(fields.tm_mday),
                   static_cast<uint8_t>(fields.tm_wday)};
}

DosTime dos_get_time() {
    std::tm fields;
    uint8_t hundredths;
    local_now(&fields, &hundredths);
    return DosTime{static_cast<uint8_t>(fields.tm_hour), static_cast<uint8_t>(fields.tm_min),
                   static_cast<uint8_t>(fields.tm_sec), hundredths};
}

// -------------------------------------------------------------------- video

uint8_t bios_get_video_mode() {
    machine_start();
    return machine.video_mode;
}

CursorPosition bios_read_cursor() {
    machine_start();
    ++machine.cursor_reads;
    return machine.cursor;
}

void bios_set_cursor(CursorPosition position) {
    machine_start();
    ++machine.cursor_writes;
    machine.cursor = position;
    display_engage();
    display_refresh();
}

void bios_set_cursor_type(uint8_t start_line, uint8_t end_line) {
    machine_start();
    machine.cursor_start = start_line;
    machine.cursor_end = end_line;
    display_engage();
}

std::span<Cell> video_memory(uint16_t segment) {
    machine_start();
    display_engage();
    return std::span<Cell>(segment == kMonochromeSegment ? machine.monochrome : machine.colour,
                           kScreenCells);
}

// ------------------------------------------------------------------- memory

void* dos_alloc(std::size_t size) {
    machine_start();
    if (size == 0) return nullptr;
    if (machine.allocation_fault != 0) {
        ++machine.allocations_seen;
        if (machine.allocations_seen == machine.allocation_fault ||
            (machine.allocation_fault_persistent && machine.allocations_seen > machine.allocation_fault)) {
            ++machine.allocation_faults_injected;
            faults_observe_injection();
            return nullptr;
        }
    }
    return std::malloc(size);
}

void dos_free(void* block) {
    std::free(block);
}

// --------------------------------------------------------------------- exit

void dos_exit(int status) {
    machine_start();
    std::fflush(nullptr);
    std::exit(status);
}

// ------------------------------------------------------------ test interface

void test_set_video_mode(uint8_t mode) {
    machine_start();
    machine.video_mode = mode;
}

void test_set_clock(int year, int month, int day, int hour, int minute, int second) {
    machine_start();
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    machine.clock_base = std::mktime(&fields);
    machine.clock_base_nanoseconds = 0;
    machine.clock_frozen = true;
}

std::span<const Cell> test_video_memory() {
    return machine_displayed_memory();
}

Cell test_cell(int column, int row) {
    if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows)
        return Cell{0, 0};
    return machine_displayed_memory()[row * kScreenColumns + column];
}

std::string test_row_text(int row) {
    std::string text;
    if (row < 0 || row >= kScreenRows) return text;
    std::span<const Cell> cells = machine_displayed_memory();
    for (int column = 0; column < kScreenColumns; ++column)
        text += static_cast<char>(cells[row * kScreenColumns + column].character);
    return text;
}

CursorPosition test_hardware_cursor() {
    return machine_cursor();
}

uint8_t test_cursor_start_line() {
    return machine_cursor_start_line();
}

uint8_t test_cursor_end_line() {
    return machine_cursor_end_line();
}

unsigned test_cursor_reads() {
    machine_start();
    return machine.cursor_reads;
}

unsigned test_cursor_writes() {
    machine_start();
    return machine.cursor_writes;
}

void test_remove_record_manager() {
    dos_set_interrupt_vector(kRecordManagerInterrupt, FarAddress{0, 0}, nullptr);
}

void test_fail_allocation(unsigned nth, bool persistent) {
    machine_start();
    machine.allocation_fault = nth;
    machine.allocation_fault_persistent = persistent;
    machine.allocations_seen = 0;
    machine.allocation_faults_injected = 0;
}

unsigned test_allocations_seen() {
    return machine.allocations_seen;
}

unsigned test_allocation_faults_injected() {
    return machine.allocation_faults_injected;
}
