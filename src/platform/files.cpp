// DOS files on the Linux file system: path resolution (drive letters, "\",
// case-insensitive names), DOS text and binary streams over fopencookie, the
// disk transfer area and find first / find next.
//
// Module state:
// - fail_next_write: a test's injected fault for the next stream write;
// - dta: the disk transfer area; at load the default area (as DOS gives a
//   program the 128 bytes at PSP:80h);
// - searches: directories of find first searches in progress, by slot; the
//   DTA holds the slot, the pattern and the position in the directory;
//   next_search: the slot the next new directory takes (round robin); a slot's
//   generation changes when it is taken over, so older searches end there.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

constexpr std::size_t kHostPathSize = 4096;
constexpr std::size_t kComponentSize = 256;

bool fail_next_write;

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Appends `text` to the path in `out` (length *used, capacity size). False
// when it does not fit.
bool append_text(char* out, std::size_t size, std::size_t* used, const char* text, std::size_t length)
{
    if (*used + length + 1 > size) return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Replaces the last component (starting at `start` in `out`) by the directory
// entry that matches it case-insensitively, if it does not exist as spelled.
bool match_component(char* out, std::size_t size, std::size_t* used, std::size_t start)
{
    struct stat info;
    if (lstat(out, &info) == 0) return true;
    char component[kComponentSize];
    std::size_t length = *used - start;
    if (length >= kComponentSize) return true;
    std::memcpy(component, out + start, length);
    component[length] = '\0';
    // The directory holding the component.
    char saved = out[start];
    out[start] = '\0';
    DIR* directory = opendir(start == 0 ? "." : out);
    out[start] = saved;
    if (directory == nullptr) return true;
    bool fits = true;
    while (dirent* entry = readdir(directory)) {
        if (!same_name(entry->d_name, component)) continue;
        *used = start;
        out[start] = '\0';
        fits = append_text(out, size, used, entry->d_name, std::strlen(entry->d_name));
        break;
    }
    closedir(directory);
    return fits;
}

// ------------------------------------------------------------- DOS streams

struct DosStream {
    int fd;
    bool text;      // DOS text mode: CR LF on disk, "\n" in the program
    bool held;      // a byte read ahead after a CR, not yet handed out
    char held_byte;
    bool ended;     // Ctrl-Z seen: the end of the text
    bool failed;    // a write failed: fclose reports it even after a flush
    std::FILE* file;   // the C library stream over this one
    DosStream* next;   // the list of open streams
};

// Every stream still open, newest first: its handle can be asked for, and a
// stream left open at exit stays reachable.
DosStream* open_streams = nullptr;

void forget_stream(DosStream* stream)
{
    for (DosStream** link = &open_streams; *link != nullptr; link = &(*link)->next) {
        if (*link == stream) {
            *link = stream->next;
            return;
        }
    }
}

constexpr std::size_t kChunkSize = 4096;

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes `size` bytes, "\n" as CR LF in text mode; false when any of it failed.
bool write_translated(DosStream* stream, const char* data, std::size_t size)
{
    if (fail_next_write) {
        fail_next_write = false;
        errno = EIO;
        return false;
    }
    if (!stream->text) return write_all(stream->fd, data, size);
    char chunk[kChunkSize];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > kChunkSize) {
            if (!write_all(stream->fd, chunk, used)) return false;
            used = 0;
        }
        if (data[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = data[i];
    }
    return write_all(stream->fd, chunk, used);
}

ssize_t stream_write(void* cookie, const char* data, size_t size)
{
    DosStream* stream = static_cast<DosStream*>(cookie);
    if (write_translated(stream, data, size)) return static_cast<ssize_t>(size);
    stream->failed = true;
    return -1;
}

ssize_t read_raw(int fd, char* data, std::size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

ssize_t stream_read(void* cookie, char* data, size_t size)
{
    DosStream* stream = static_cast<DosStream*>(cookie);
    if (!stream->text) return read_raw(stream->fd, data, size);
    if (stream->ended || size == 0) return 0;
    std::size_t used = 0;
    if (stream->held) {
        data[used++] = stream->held_byte;
        stream->held = false;
    } else {
        ssize_t got = read_raw(stream->fd, data, size);
        if (got <= 0) return got;
        used = static_cast<std::size_t>(got);
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < used; ++i) {
        char c = data[i];
        if (c == 0x1A) { // Ctrl-Z ends a DOS text file
            stream->ended = true;
            break;
        }
        if (c == '\r') {
            char next;
            if (i + 1 < used) {
                next = data[i + 1];
            } else {
                if (read_raw(stream->fd, &next, 1) != 1) {
                    data[out++] = c;
                    break;
                }
                if (next != '\n') {
                    stream->held = true;
                    stream->held_byte = next;
                    data[out++] = c;
                    break;
                }
                data[out++] = '\n';
                break;
            }
            if (next == '\n') {
                data[out++] = '\n';
                ++i;
                continue;
            }
        }
        data[out++] = c;
    }
    return static_cast<ssize_t>(out);
}

int stream_seek(void* cookie, off64_t* offset, int whence)
{
    DosStream* stream = static_cast<DosStream*>(cookie);
    off64_t target = *offset;
    if (whence == SEEK_CUR && stream->held) target -= 1;
    off64_t position = lseek64(stream->fd, target, whence);
    if (position < 0) return -1;
    stream->held = false;
    stream->ended = false;
    *offset = position;
    return 0;
}

int stream_close(void* cookie)
{
    DosStream* stream = static_cast<DosStream*>(cookie);
    forget_stream(stream);
    int result = ::close(stream->fd);
    bool failed = stream->failed;
    std::free(stream);
    return result == 0 && !failed ? 0 : -1;
}

// ---------------------------------------------------------- find first/next

constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeDirectory = 0x10;
constexpr uint16_t kAttributeArchive = 0x20;

constexpr int kFound = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kNoMoreFiles = 18;

// The search state in the DTA's first 21 bytes.
constexpr uint8_t kSearchMagic = 0xD5;
constexpr std::size_t kSearchMagicOffset = 0;   // kSearchMagic while a search runs
constexpr std::size_t kSearchSlotOffset = 1;    // slot of the directory
constexpr std::size_t kSearchPatternOffset = 2; // 11 bytes: the pattern as a padded 8.3 name
constexpr std::size_t kSearchAttrOffset = 13;   // the attributes asked for
constexpr std::size_t kSearchIndexOffset = 14;  // 4 bytes: directory entries already passed
constexpr std::size_t kSearchGenerationOffset = 18; // the slot's generation
constexpr std::size_t kNameField = 11;          // 8 + 3

constexpr int kSearchSlots = 16;
struct Search {
    char directory[kHostPathSize]; // host directory, empty when the slot is free
    DIR* stream;                   // open on it, positioned after `position` entries
    uint32_t position;
    uint8_t generation;            // changes each time the slot is taken over
};
Search searches[kSearchSlots];
int next_search;

constexpr std::size_t kDefaultDtaSize = 128;
unsigned char default_dta[kDefaultDtaSize];
void* dta = default_dta;

bool valid_name_byte(unsigned char c)
{
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// A name as an 11-byte padded, upper-cased 8.3 field; false when the name is
// not a valid 8.3 name.
bool name_field(const char* name, char field[kNameField])
{
    std::memset(field, ' ', kNameField);
    const char* dot = std::strchr(name, '.');
    std::size_t base = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (base == 0 || base > 8) return false;
    for (std::size_t i = 0; i < base; ++i) {
        if (!valid_name_byte(static_cast<unsigned char>(name[i]))) return false;
        field[i] = upper(name[i]);
    }
    if (dot == nullptr) return true;
    std::size_t extension = std::strlen(dot + 1);
    if (extension > 3) return false;
    for (std::size_t i = 0; i < extension; ++i) {
        if (!valid_name_byte(static_cast<unsigned char>(dot[1 + i]))) return false;
        field[8 + i] = upper(dot[1 + i]);
    }
    return true;
}

// A pattern as DOS expands it: each part copied up to its width, `*` filling
// the rest of its part with `?`, anything after a `*` in the same part ignored.
void pattern_field(const char* pattern, char field[kNameField])
{
    std::memset(field, ' ', kNameField);
    const char* p = pattern;
    for (std::size_t i = 0; *p != '\0' && *p != '.'; ++p) {
        if (*p == '*') {
            while (i < 8) field[i++] = '?';
        } else if (i < 8) {
            field[i++] = upper(*p);
        }
    }
    if (*p == '.') ++p;
    for (std::size_t i = 8; *p != '\0' && *p != '.'; ++p) {
        if (*p == '*') {
            while (i < kNameField) field[i++] = '?';
        } else if (i < kNameField) {
            field[i++] = upper(*p);
        }
    }
}

bool fields_match(const char* pattern, const char* name)
{
    for (std::size_t i = 0; i < kNameField; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

void put16(unsigned char* at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Fills the find data of a found entry.
void fill_found(unsigned char* area, const char* name, const struct stat& info, uint8_t attribute)
{
    area[kFindAttributeOffset] = attribute;
    std::tm when;
    std::time_t modified = info.st_mtime;
    localtime_r(&modified, &when);
    uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1; // 1980-01-01 00:00 for older files
    if (when.tm_year >= 80) {
        time = static_cast<uint16_t>(when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec / 2);
        date = static_cast<uint16_t>((when.tm_year - 80) << 9 | (when.tm_mon + 1) << 5 | when.tm_mday);
    }
    put16(area + 22, time);
    put16(area + 24, date);
    uint64_t size = static_cast<uint64_t>(info.st_size);
    put32(area + 26, size > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(size));
    std::memset(area + kFindNameOffset, 0, kFindDataSize - kFindNameOffset);
    std::memcpy(area + kFindNameOffset, name, std::strlen(name)); // at most 12 bytes: 8.3
}

// Continues the search held in `area` from its position.
int continue_search(unsigned char* area)
{
    if (area[kSearchMagicOffset] != kSearchMagic) return kNoMoreFiles;
    int slot = area[kSearchSlotOffset];
    if (slot >= kSearchSlots || searches[slot].directory[0] == '\0') return kNoMoreFiles;
    Search& search = searches[slot];
    if (area[kSearchGenerationOffset] != search.generation) return kNoMoreFiles;
    uint32_t index = get32(area + kSearchIndexOffset);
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
        put32(area + kSearchIndexOffset, search.position);
        fill_found(area, entry->d_name, info, attribute);
        return kFound;
    }
    put32(area + kSearchIndexOffset, search.position);
    return kNoMoreFiles;
}

int search_slot(const char* directory)
{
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

void files_fail_next_write()
{
    fail_next_write = true;
}

bool dos_resolve_path(const char* dos_path, char* out, std::size_t size)
{
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    if (dos_path == nullptr) return false;
    std::size_t used = 0;
    const char* rest = dos_path;
    if (((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) && rest[1] == ':') {
        char name[] = "DOS_DRIVE_X";
        name[sizeof name - 2] = upper(rest[0]);
        const char* root = std::getenv(name);
        if (root == nullptr || root[0] == '\0') return false;
        std::size_t length = std::strlen(root);
        while (length > 1 && root[length - 1] == '/') --length;
        if (!append_text(out, size, &used, root, length)) return false;
        rest += 2;
        if (!(length == 1 && root[0] == '/') && !append_text(out, size, &used, "/", 1)) return false;
        while (is_separator(*rest)) ++rest;
    } else if (is_separator(rest[0])) {
        if (!append_text(out, size, &used, "/", 1)) return false;
        while (is_separator(*rest)) ++rest;
    }
    while (*rest != '\0') {
        const char* end = rest;
        while (*end != '\0' && !is_separator(*end)) ++end;
        std::size_t start = used;
        if (!append_text(out, size, &used, rest, static_cast<std::size_t>(end - rest))) return false;
        if (!match_component(out, size, &used, start)) return false;
        rest = end;
        if (*rest != '\0') {
            if (!append_text(out, size, &used, "/", 1)) return false;
            while (is_separator(*rest)) ++rest;
        }
    }
    return true;
}

std::FILE* dos_fopen(const char* dos_path, const char* mode)
{
    machine_start();
    char host[kHostPathSize];
    if (mode == nullptr || !dos_resolve_path(dos_path, host, sizeof host)) return nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    bool update = std::strchr(mode, '+') != nullptr;
    flags |= update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    int fd = ::open(host, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // A directory is no file to DOS: opening one fails, for reading too.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    DosStream* stream = static_cast<DosStream*>(std::calloc(1, sizeof(DosStream)));
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    stream->fd = fd;
    stream->text = std::strchr(mode, 'b') == nullptr;
    char cookie_mode[4] = {mode[0], update ? '+' : '\0', '\0', '\0'};
    cookie_io_functions_t functions{stream_read, stream_write, stream_seek, stream_close};
    std::FILE* file = fopencookie(stream, cookie_mode, functions);
    if (file == nullptr) {
        ::close(fd);
        std::free(stream);
        return nullptr;
    }
    stream->file = file;
    stream->next = open_streams;
    open_streams = stream;
    return file;
}

int dos_file_handle(std::FILE* file)
{
    for (DosStream* stream = open_streams; stream != nullptr; stream = stream->next) {
        if (stream->file == file) return stream->fd;
    }
    return -1;
}

void* dos_get_dta()
{
    return dta;
}

void dos_set_dta(void* area)
{
    dta = area;
}

int dos_find_first(const char* pattern, uint16_t attributes)
{
    machine_start();
    if (dta == nullptr || pattern == nullptr) return kFileNotFound;
    unsigned char* area = static_cast<unsigned char*>(dta);
    area[kSearchMagicOffset] = 0;
    const char* name = pattern;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (is_separator(*p) || (p == pattern + 1 && *p == ':')) name = p + 1;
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
    put32(area + kSearchIndexOffset, 0);
    return continue_search(area);
}

int dos_find_next()
{
    machine_start();
    if (dta == nullptr) return kNoMoreFiles;
    return continue_search(static_cast<unsigned char*>(dta));
}
