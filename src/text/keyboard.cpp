// Keyboard input through the BIOS keyboard service: a waiting-key test, a read
// that hands out an extended key (character code 0) as two results, the scan
// code of the last key read, a read that gives an extended key as one value,
// and the processor's interrupt flag.
//
// Module state (all zero at program load):
//   scan_code_pending - set while the second half of an extended key waits
//   pending_scan_code - that extended key's scan code
//   saved_scan_code   - scan code of the last key read by read_key/read_key_code
#include "text/keyboard.h"

#include "platform/platform.h"

namespace {

uint8_t scan_code_pending = 0;
uint8_t pending_scan_code = 0;
uint8_t saved_scan_code = 0;

uint8_t scan_code_of(uint16_t keystroke) { return static_cast<uint8_t>(keystroke >> 8); }
uint8_t character_of(uint16_t keystroke) { return static_cast<uint8_t>(keystroke & 0xFF); }

} // namespace

int16_t key_waiting() {
    if (scan_code_pending) return 1;
    return bios_key_check() ? 1 : 0;
}

int16_t read_key() {
    if (scan_code_pending) {
        scan_code_pending = 0;
        saved_scan_code = pending_scan_code;
        return pending_scan_code;
    }
    uint16_t keystroke = bios_key_read();
    if (character_of(keystroke) == 0) {
        pending_scan_code = scan_code_of(keystroke);
        scan_code_pending = 1;
    }
    saved_scan_code = scan_code_of(keystroke);
    return character_of(keystroke);
}

int16_t last_scan_code() { return saved_scan_code; }

// Leaves a pending second half of read_key alone.
uint16_t read_key_code() {
    uint16_t keystroke = bios_key_read();
    saved_scan_code = scan_code_of(keystroke);
    if (character_of(keystroke) != 0) return character_of(keystroke);
    return keystroke;
}

void disable_interrupts() { cpu_disable_interrupts(); }

void enable_interrupts() { cpu_enable_interrupts(); }
