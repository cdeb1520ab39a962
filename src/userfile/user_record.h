// The layout of one bbsusr.dat user record: where each field lies
// (little-endian numbers). Read and written through the codec of
// user_account.h.
#pragma once

#include <cstdint>

inline constexpr uint16_t kUserRecordLength = 338; // one bbsusr.dat record

inline constexpr int kUserIdOffset = 0; // zero-terminated, up to offset 255
inline constexpr int kUserIdRoom = 256;
inline constexpr int kUserIdKeyLength = kUserIdRoom - 1; // what key 0 holds of it
inline constexpr int kClassNameOffset = 256; // zero-terminated, at most 20 bytes
inline constexpr int kClassNameRoom = 20;
inline constexpr int kDaysLeftOffset = 276;         // signed 16 bits
inline constexpr int kCreditsAvailableOffset = 280; // signed 32 bits
inline constexpr int kTotalEverOffset = 284;        // signed 32 bits
inline constexpr int kTotalPaidOffset = 288;        // signed 32 bits
