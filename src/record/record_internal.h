// Private to the record layer: what its files share beyond record.h.
#pragma once

#include <cstdint>

// Reports `operation_name` as report_record_error does, but with `status`
// standing for the record manager's (used when a successful answer is refused
// by the layer itself, such as a STAT answer with more keys than it can hold).
[[noreturn]] void report_record_error_status(const char* operation_name, int16_t status);
