// The file and key specifications of a user file (bbsusr.dat), as Create takes
// them: what `userfile create` and the walk benchmark send to make one. Key 0
// is the user id (unique, case-insensitive, 255 bytes so the longest id is
// keyed whole); key 1 the class (duplicates, modifiable, case-insensitive).
// Both are zero-terminated strings at the places user_record.h gives. The
// file flags ask for compression (0x0008): the file holds each record coded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/record_manager_interface.h"

inline constexpr int kUserFileKeys = 2; // one segment each
inline constexpr std::size_t kUserFileSpecificationSize =
    kFileSpecificationSize + kUserFileKeys * kKeySpecificationSize;

// The page size userfile gives records of `record_length` bytes: the record and
// the page header rounded up to 512, from 1024 to 4096.
uint16_t user_file_page_size(uint16_t record_length);

// Fills `specification` for records of `record_length` bytes (338 to 4088) in
// pages of `page_size` bytes; every byte not named is zero.
void build_user_file_specification(uint8_t (&specification)[kUserFileSpecificationSize],
                                   uint16_t record_length, uint16_t page_size);
