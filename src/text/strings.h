// String helpers over zero-terminated byte texts: case-insensitive comparison
// (letters A-Z only), a digits-only test, blank skipping and trimming, bounded
// copies and the file-name part of a path. No state, no allocation.
#pragma once

#include <cstdint>

int16_t same_text(const char* a, const char* b);
int16_t same_prefix(const char* prefix, const char* text);
int16_t all_digits(const char* text);
char* skip_spaces(char* text);
const char* skip_spaces(const char* text);
int16_t trimmed_length(const char* text);
int16_t strip_trailing_blanks(char* text);
char* copy_bounded(char* dest, const char* source, int16_t size);
char* append_bounded(char* dest, const char* source, int16_t size);
char* file_name_part(char* path);
const char* file_name_part(const char* path);
