// Formatted file output with the console's own directive rules, so that a text
// written to a log reads exactly as the same format and arguments read on the
// screen (16-bit %d/%u/%x, no leading zeros, 8-bit widths, given-up directives
// printed as text). Used by the catastrophe handler for CATASTRO.TXT.
#pragma once

#include <cstdarg>
#include <cstdio>

// Writes `format` with `arguments` to `stream` by screen_printf's rules; control
// characters are written as they are (the screen acts on them).
void log_vprintf(std::FILE* stream, const char* format, va_list arguments);
