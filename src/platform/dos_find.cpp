// Find first / find next (INT 21h AH=4Eh / AH=4Fh) over host directories,
// with DOS wildcards matched against 8.3 names, and the disk transfer area
// that holds each search's state.
//
// Module state:
// - dta: the disk transfer area; at load the default area (as DOS gives a
//   program the 128 bytes at PSP:80h);
// - searches: directories of find first searches in progress, by slot; the
//   DTA holds the slot, the pattern and the position in the directory;
//   next_search: the slot the next new directory takes (round robin), 0 at
//   load; a slot's generation changes when it is taken over, so older
//   searches end there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeDirectory = 0x10;
constexpr uint16_t kAttributeArchive = 0x20;

constexpr int kFound = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kNoMoreFiles = 18;

// The search state in the DTA's first 21 bytes.
constexpr uint8_t kSearchMagic = 0xD5;
constexpr std::size_t kSearchMagicOffset = 0;       // kSearchMagic while a search runs
constexpr std::size_t kSearchSlotOffset = 1;        // slot of the directory
constexpr std::size_t kSearchPatternOffset = 2;     // 11 bytes: the pattern as a padded 8.3 name
constexpr std::size_t kSearchAttrOffset = 13;       // the attributes asked for
constexpr std::size_t kSearchIndexOffset = 14;      // 4 bytes: directory entries already passed
constexpr std::size_t kSearchGenerationOffset = 18; // the slot's generation
constexpr std::size_t kNameField = 11;              // 8 + 3

// The found entry's fields between its attribute and its name.
constexpr std::size_t kFindTimeOffset = 22; // 2 bytes: DOS time (hours, minutes, seconds / 2)
constexpr std::size_t kFindDateOffset = 24; // 2 bytes: DOS date (years from 1980, month, day)
constexpr std::size_t kFindSizeOffset = 26; // 4 bytes: the size, at most 0xFFFFFFFF

constexpr int kSearchSlots = 16;
struct Search {
    char directory[kHostPathSize]; // host directory, empty when the slot is free
    DIR* stream;                   // open on it, positioned after `position` entries
    uint32_t position;
    uint8_t generation; // changes each time the slot is taken over
};
Search searches[kSearchSlots];
int next_search;

constexpr std::size_t kDefaultDtaSize = 128;
unsigned char default_dta[kDefaultDtaSize];
void* dta = default_dta;

bool valid_name_byte(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// A name as an 11-byte padded, upper-cased 8.3 field; false when the name is
// not a valid 8.3 name.
bool name_field(const char* name, char field[kNameField]) {
    std::memset(field, ' ', kNameField);
    const char* dot = std::strchr(name, '.');
    std::size_t base = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (base == 0 || base > 8) return false;
    for (std::size_t i = 0; i < base; ++i) {
        if (!valid_name_byte(static_cast<unsigned char>(name[i]))) return false;
        field[i] = dos_upper(name[i]);
    }
    if (dot == nullptr) return true;
    std::size_t extension = std::strlen(dot + 1);
    if (extension > 3) return false;
    for (std::size_t i = 0; i < extension; ++i) {
        if (!valid_name_byte(static_cast<unsigned char>(dot[1 + i]))) return false;
        field[8 + i] = dos_upper(dot[1 + i]);
    }
    return true;
}

// A pattern as DOS expands it: each part copied up to its width, `*` filling
// the rest of its part with `?`, anything after a `*` in the same part ignored.
void pattern_field(const char* pattern, char field[kNameField]) {
    std::memset(field, ' ', kNameField);
    const char* p = pattern;
    for (std::size_t i = 0; *p != '\0' && *p != '.'; ++p) {
        if (*p == '*') {
            while (i < 8) field[i++] = '?';
        } else if (i < 8) {
            field[i++] = dos_upper(*p);
        }
    }
    if (*p == '.') ++p;
    for (std::size_t i = 8; *p != '\0' && *p != '.'; ++p) {
        if (*p == '*') {
            while (i < kNameField) field[i++] = '?';
        } else if (i < kNameField) {
            field[i++] = dos_upper(*p);
        }
    }
}

bool fields_match(const char* pattern, const char* name) {
    for (std::size_t i = 0; i < kNameField; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// Fills the find data of a found entry.
void fill_found(unsigned char* area, const char* name, const struct stat& info, uint8_t attribute) {
    area[kFindAttributeOffset] = attribute;
    std::tm when;
    std::time_t modified = info.st_mtime;
    localtime_r(&modified, &when);
    uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1; // 1980-01-01 00:00 for older files
    if (when.tm_year >= 80) {
        time = static_cast<uint16_t>(when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec / 2);
        date = static_cast<uint16_t>((when.tm_year - 80) << 9 | (when.tm_mon + 1) << 5 | when.tm_mday);
    }
    put_u16(area + kFindTimeOffset, time);
    put_u16(area + kFindDateOffset, date);
    uint64_t size = static_cast<uint64_t>(info.st_size);
    put_u32(area + kFindSizeOffset, size > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(size));
    std::memset(area + kFindNameOffset, 0, kFindDataSize - kFindNameOffset);
    std::memcpy(area + kFindNameOffset, name, std::strlen(name)); // at most 12 bytes: 8.3
}

// Continues the search held in `area` from its position.
int continue_search(unsigned char* area) {
    if (area[kSearchMagicOffset] != kSearchMagic) return kNoMoreFiles;
    int slot = area[kSearchSlotOffset];
    if (slot >= kSearchSlots || searches[slot].directory[0] == '\0') return kNoMoreFiles;
    Search& search = searches[slot];
    if (area[kSearchGenerationOffset] != search.generation) return kNoMoreFiles;
    uint32_t index = get_u32(area + kSearchIndexOffset);
    if (search.stream == nullptr || search.position > index) {
        if (search.stream != nullptr) closedir(search.stream);
        search.stream = opendir(search.directory);
        search.position = 0;
        if (search.stream == nullptr) return kNoMoreFiles;
    }
    while (search.position < index && readdir(search.stream) != nullptr) ++search.position;
    const char* pattern = reinterpret_cast<const char*>(area + kSearchPatternOffset);
    uint16_t attributes = area[kSearchAttrOffset];
    while (dirent* entry = readdir(search.stream)) {
        ++search.position;
        char field[kNameField];
        if (!name_field(entry->d_name, field) || !fields_match(pattern, field)) continue;
        char path[kHostPathSize];
        if (std::snprintf(path, sizeof path, "%s/%s", search.directory, entry->d_name) >=
            static_cast<int>(sizeof path))
            continue;
        struct stat info;
        if (stat(path, &info) != 0) continue;
        uint8_t attribute;
        if (S_ISDIR(info.st_mode)) {
            if (!(attributes & kAttributeDirectory)) continue;
            attribute = kAttributeDirectory;
        } else if (S_ISREG(info.st_mode)) {
            attribute = kAttributeArchive;
            if (access(path, W_OK) != 0) attribute |= kAttributeReadOnly;
        } else {
            continue;
        }
        put_u32(area + kSearchIndexOffset, search.position);
        fill_found(area, entry->d_name, info, attribute);
        return kFound;
    }
    put_u32(area + kSearchIndexOffset, search.position);
    return kNoMoreFiles;
}

int search_slot(const char* directory) {
    for (int slot = 0; slot < kSearchSlots; ++slot)
        if (std::strcmp(searches[slot].directory, directory) == 0) return slot;
    int slot = next_search;
    next_search = (next_search + 1) % kSearchSlots;
    if (searches[slot].stream != nullptr) closedir(searches[slot].stream);
    searches[slot].stream = nullptr;
    searches[slot].position = 0;
    ++searches[slot].generation;
    std::strcpy(searches[slot].directory, directory); // both kHostPathSize
    return slot;
}

} // namespace

void* dos_get_dta() {
    return dta;
}

void dos_set_dta(void* area) {
    dta = area;
}

int dos_find_first(const char* pattern, uint16_t attributes) {
    machine_start();
    if (dta == nullptr || pattern == nullptr) return kFileNotFound;
    unsigned char* area = static_cast<unsigned char*>(dta);
    area[kSearchMagicOffset] = 0;
    if (int error = files_injected_fault(FileOperation::kFind, nullptr)) {
        errno = error; // the directory could not be read
        return kNoMoreFiles;
    }
    const char* name = pattern;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (dos_is_separator(*p) || (p == pattern + 1 && *p == ':')) name = p + 1;
    if (*name == '\0') return kFileNotFound;
    char directory_path[kHostPathSize];
    std::size_t prefix = static_cast<std::size_t>(name - pattern);
    if (prefix >= sizeof directory_path) return kPathNotFound;
    std::memcpy(directory_path, pattern, prefix);
    directory_path[prefix] = '\0';
    if (prefix == 0) std::strcpy(directory_path, ".");
    char host[kHostPathSize];
    if (!dos_resolve_path(directory_path, host, sizeof host)) return kPathNotFound;
    if (host[0] == '\0') std::strcpy(host, ".");
    struct stat info;
    if (stat(host, &info) != 0 || !S_ISDIR(info.st_mode)) return kPathNotFound;
    int slot = search_slot(host);
    area[kSearchMagicOffset] = kSearchMagic;
    area[kSearchSlotOffset] = static_cast<unsigned char>(slot);
    pattern_field(name, reinterpret_cast<char*>(area + kSearchPatternOffset));
    area[kSearchAttrOffset] = static_cast<unsigned char>(attributes);
    area[kSearchGenerationOffset] = searches[slot].generation;
    put_u32(area + kSearchIndexOffset, 0);
    return continue_search(area);
}

int dos_find_next() {
    machine_start();
    if (dta == nullptr) return kNoMoreFiles;
    if (int error = files_injected_fault(FileOperation::kFind, nullptr)) {
        errno = error;
        return kNoMoreFiles;
    }
    return continue_search(static_cast<unsigned char*>(dta));
}
