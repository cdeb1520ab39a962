// The specifications of a user file (see user_file_spec.h).
#include "userfile/user_file_spec.h"

#include <cstring>

#include "platform/byte_order.h"
#include "userfile/user_record.h"

namespace {

constexpr uint16_t kSmallestUserPage = 1024; // a user file's pages are never smaller
constexpr uint16_t kPageOverhead = 8;        // page header room beside a record

struct KeyLayout {
    uint16_t position; // counted from 1
    uint16_t length;
    uint16_t flags;
    uint8_t type;
};

// The keys of a user file, by key number.
// clang-format off
constexpr KeyLayout kUserKeys[kUserFileKeys] = {
    // user id: 255 bytes, unique
    {kUserIdOffset + 1, kUserIdRoom - 1, kKeyFlagExtendedType | kKeyFlagCaseInsensitive,
     kKeyTypeZstring},
    // class: the whole 20-byte field a host record may fill, duplicates
    {kClassNameOffset + 1, kClassNameRoom,
     kKeyFlagDuplicates | kKeyFlagModifiable | kKeyFlagExtendedType | kKeyFlagCaseInsensitive,
     kKeyTypeZstring},
};
// clang-format on

} // namespace

uint16_t user_file_page_size(uint16_t record_length) {
    uint16_t page = static_cast<uint16_t>((record_length + kPageOverhead + kPageSizeStep - 1) /
                                          kPageSizeStep * kPageSizeStep);
    if (page < kSmallestUserPage) page = kSmallestUserPage;
    if (page > kMaxPageSize) page = kMaxPageSize;
    return page;
}

void build_user_file_specification(uint8_t (&specification)[kUserFileSpecificationSize],
                                   uint16_t record_length, uint16_t page_size) {
    std::memset(specification, 0, sizeof specification);
    put_u16(specification + kFileSpecRecordLengthOffset, record_length);
    put_u16(specification + kFileSpecPageSizeOffset, page_size);
    put_u16(specification + kFileSpecKeyCountOffset, kUserFileKeys);
    // Most of a user record is the empty rest of its user id: the file
    // keeps its records compressed.
    put_u16(specification + kFileSpecFlagsOffset, kFileFlagCompression);
    for (int k = 0; k < kUserFileKeys; ++k) {
        uint8_t* key = specification + kFileSpecificationSize + k * kKeySpecificationSize;
        put_u16(key + kKeySpecPositionOffset, kUserKeys[k].position);
        put_u16(key + kKeySpecLengthOffset, kUserKeys[k].length);
        put_u16(key + kKeySpecFlagsOffset, kUserKeys[k].flags);
        key[kKeySpecTypeOffset] = kUserKeys[k].type;
    }
}
