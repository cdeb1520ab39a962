// The BIOS keyboard: a waiting-key test, reads that deliver an extended key as
// two results or as one value, the last scan code, and the interrupt flag.
#pragma once

#include <cstdint>

int16_t key_waiting();
int16_t read_key();
int16_t last_scan_code();
uint16_t read_key_code();
void disable_interrupts();
void enable_interrupts();
