// The PC and DOS as the library sees them: the one seam between the library and
// the machine. Every function is named after the BIOS, DOS or hardware service
// the original program called. Behind it runs one emulated machine per process,
// backed by Linux (machine.cpp and its siblings); nothing else under src/ except
// src/recman touches Linux directly. A service Linux gives that DOS did not has
// a header of its own beside this one (background_writer.h, whole_output.h).
//
// No function here needs an initialisation call: the machine starts on first use
// in the state of a PC just after CLS (both displays blank in attribute 0x07,
// cursor at (0, 0)). dos_get_interrupt_vector / dos_set_interrupt_vector work
// even before main (the record manager installs itself from a static
// constructor, as a resident program loaded before this one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// One text-screen cell: the code page 437 character, then its attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    uint8_t character;
    uint8_t attribute;
};
static_assert(sizeof(Cell) == 2, "a cell is one 16-bit word");

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// Segments of the two text displays' video memory.
inline constexpr uint16_t kMonochromeSegment = 0xB000;
inline constexpr uint16_t kColourSegment = 0xB800;

// ---------------------------------------------------------------- interrupts

// A real-mode far address: offset word first, segment word second.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

// A software interrupt's service routine; `block` is what the caller handed in
// DS:DX (for interrupt 7Bh, the record manager's parameter block).
using InterruptHandler = void (*)(void* block);

// INT 21h AH=35h: the vector of interrupt `number` (0:0 when nothing is installed).
FarAddress dos_get_interrupt_vector(uint8_t number);

// INT 21h AH=25h: installs `address` as the vector of `number`; `handler` is the
// code that runs when the interrupt is issued (null: the vector leads nowhere).
void dos_set_interrupt_vector(uint8_t number, FarAddress address, InterruptHandler handler);

// INT n with `block` in DS:DX. Runs the installed handler synchronously; with no
// handler installed nothing happens.
void software_interrupt(uint8_t number, void* block);

// --------------------------------------------------------------- date, time

struct DosDate {
    uint16_t year;   // 1980..2107
    uint8_t month;   // 1..12
    uint8_t day;     // 1..31
    uint8_t weekday; // 0 = Sunday .. 6 = Saturday
};

struct DosTime {
    uint8_t hour, minute, second, hundredths;
};

// INT 21h AH=2Ah / AH=2Ch: the local date and time (DOS_CLOCK may set the start).
DosDate dos_get_date();
DosTime dos_get_time();

// -------------------------------------------------------------------- video

struct CursorPosition {
    uint8_t column;
    uint8_t row;
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// INT 10h AH=0Fh: the current video mode, 3 (colour) unless DOS_VIDEO_MODE=7.
uint8_t bios_get_video_mode();

// INT 10h AH=03h / AH=02h, display page 0. Setting the cursor also refreshes
// the terminal display.
CursorPosition bios_read_cursor();
void bios_set_cursor(CursorPosition position);

// INT 10h AH=01h: cursor start and end scan lines; start bit 5 (0x20) hides it.
void bios_set_cursor_type(uint8_t start_line, uint8_t end_line);

// The video memory at `segment` (kMonochromeSegment or kColourSegment; any
// other value gives the colour display): exactly kScreenCells cells, row by row.
// The display shows the buffer of the current video mode.
std::span<Cell> video_memory(uint16_t segment);

// Shows video memory on the controlling terminal now (rows that changed only).
// Does nothing without a terminal or with DOS_DISPLAY=off.
void display_refresh();

// ----------------------------------------------------------------- keyboard

// INT 16h AH=01h: true when a keystroke is waiting (not removed); its value in
// *key when key is not null.
bool bios_key_check(uint16_t* key = nullptr);

// INT 16h AH=00h: waits for a keystroke and removes it: scan code in the high
// byte, character in the low byte (0 for function and cursor keys). At the end
// of input, or with no input at all, answers Esc (0x011B) so nothing hangs.
uint16_t bios_key_read();

// CLI / STI: the processor's interrupt-enable flag.
void cpu_disable_interrupts();
void cpu_enable_interrupts();
bool cpu_interrupts_enabled();

// ---------------------------------------------------------- ports and timer

// Port 61h (bit 0 gates timer channel 2, bit 1 drives the speaker) and port 42h
// (channel 2: writes load the reload value low byte then high byte; reads give
// the running count low byte then high byte, counting at 1,193,182 Hz). Other
// ports read 0xFF and ignore writes. A tone switched on with a non-zero reload
// value reaches the terminal as its bell.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

inline constexpr uint32_t kTimerHz = 1193182;

// Waits `milliseconds` ms; refreshes the display first.
void wait_milliseconds(unsigned milliseconds);

// -------------------------------------------------------------------- memory

// The run-time allocator. A request for 0 bytes gives no block (null); a test
// may make a chosen request fail. dos_free(null) does nothing.
void* dos_alloc(std::size_t size);
void dos_free(void* block);

// --------------------------------------------------------------------- files

// Turns a DOS path (backslashes, optional drive letter mapped by DOS_DRIVE_x,
// names matched case-insensitively against existing directory entries) into a
// host path in `out`. False when it does not fit in `size` bytes, or when it
// names a drive letter that no DOS_DRIVE_x maps (as a drive that is not there).
// Without a drive letter the path is a host path (relative to the working
// directory unless it starts with "\" or "/").
bool dos_resolve_path(const char* dos_path, char* out, std::size_t size);

// The glyph a PC text screen shows for the code page 437 character
// `character`, as UTF-8 in `out` (1 to 3 bytes, the count is returned): 00h
// a blank, 01h-1Fh and 7Fh the PC's graphic glyphs, never a control; every
// glyph is one terminal cell wide.
std::size_t cp437_to_utf8(uint8_t character, char out[4]);

// What a host path names, followed through symbolic links as opening it
// would. kMissing also when the path cannot be looked at (a component that is
// no folder, a loop of links, no right to search a folder).
enum class HostFileKind { kMissing,
                          kRegular,
                          kDirectory,
                          kFifo,
                          kDevice,
                          kSocket,
                          kOther };
HostFileKind host_file_kind(const char* host_path);

// Why a host path names nothing, as the system says when it is looked at
// through symbolic links: ENOENT, ENOTDIR, ELOOP (a loop of links),
// ENAMETOOLONG, EACCES ...; 0 when it names something.
int host_path_error(const char* host_path);

// True when the host paths `a` and `b` name one existing file (the same
// device and inode), whatever their spelling and whichever links lead there,
// both followed through symbolic links as opening them would. False when
// either is missing or cannot be looked at: a file that does not exist yet
// is no other file.
bool host_same_file(const char* a, const char* b);

// fopen over a DOS path. Modes as fopen's; without 'b' the stream is a DOS text
// stream: "\n" written becomes CR LF, CR LF read becomes "\n", and reading ends
// at the first Ctrl-Z (1Ah), as DOS text mode did: nothing after it is read. A
// write that fails (disk full, I/O error, or a test's injected fault) sets the
// stream's error indicator and makes fclose return EOF. Null when the file cannot be
// opened (a directory never can, as on DOS).
std::FILE* dos_fopen(const char* dos_path, const char* mode);

// The DOS handle of a stream from dos_fopen that is still open; -1 otherwise.
int dos_file_handle(std::FILE* file);

// Disk transfer area (INT 21h AH=2Fh / AH=1Ah): a 43-byte find data area.
inline constexpr std::size_t kFindDataSize = 43;
inline constexpr std::size_t kFindAttributeOffset = 21;
inline constexpr std::size_t kFindNameOffset = 30; // 13 bytes: 8.3 name and its zero
void* dos_get_dta();
void dos_set_dta(void* dta);

// INT 21h AH=4Eh / AH=4Fh on the current DTA: DOS wildcards `*` and `?` over
// 8.3 names, in the directory's own order; attributes 0 finds ordinary files
// only (0x10 adds directories). The search state lives in the DTA's first 21
// bytes. 0 when a file was found (its name as on disk at kFindNameOffset, with
// its attribute, time, date and size before it), 18 when no more files match,
// 3 when the directory does not exist, 2 when the pattern names no file. At
// load the DTA is a default 128-byte area.
int dos_find_first(const char* pattern, uint16_t attributes);
int dos_find_next();

// --------------------------------------------------------------------- exit

// The exit sequence: every exit of the process (returning from main, exit,
// dos_exit, a catastrophe, the out-of-memory screen, a test's child ending)
// runs one hook, which takes these steps in this order, whatever the order in
// which they were registered:
//   1. the background writer (background_writer.h) writes every piece handed
//      to it and ends its thread: the output comes first, and the rest of the
//      exit then runs on the program's thread alone;
//   2. the steps of ExitStage::output_files: what the program's output files
//      still hold goes to them (after the pieces of step 1, so in order);
//   3. the steps of ExitStage::record_files: the record manager aborts a
//      transaction still open and closes its files; after the output, which
//      needs nothing of them, so that a failing close cannot cost it;
//   4. the machine: the keyboard's terminal mode restored, the display's
//      last frame with the used rows left visible, DOS_SCREEN_FILE written;
//      last, so that the screen shown and saved is the final one, whatever a
//      step above put on it, and the terminal goes back to the shell only
//      when the program does nothing more.
// Steps of one stage run in the order they were registered. A step must not
// end the process.
enum class ExitStage : uint8_t {
    output_files,
    record_files,
};

// Registers `step` to run at the process end in `stage`; may be called from
// a static constructor. False when it will not run: `step` is null, the
// stage has no room left (a few steps each), or the hook could not be set
// with the C library (the process end then runs no step of this sequence).
bool dos_at_exit(ExitStage stage, void (*step)());

// INT 21h AH=4Ch: ends the process with `status` after the exit sequence ran
// and streams were flushed. Returning from main ends the same way.
[[noreturn]] void dos_exit(int status);
