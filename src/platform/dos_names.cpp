// DOS names on the Linux file system: drive letters mapped by DOS_DRIVE_x, "\"
// and "/" as separators, and each name matched case-insensitively against the
// directory entries that exist (dos_resolve_path).
//
// Module state: none.
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/machine_internal.h"

namespace {

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (dos_upper(*a) != dos_upper(*b)) return false;
    return *a == *b;
}

// Appends `text` to the path in `out` (length *used, capacity size). False
// when it does not fit.
bool append_text(char* out, std::size_t size, std::size_t* used, const char* text, std::size_t length) {
    if (*used + length + 1 > size) return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Replaces the last component (starting at `start` in `out`) by the directory
// entry that matches it case-insensitively, if it does not exist as spelled.
bool match_component(char* out, std::size_t size, std::size_t* used, std::size_t start) {
    struct stat info;
    if (lstat(out, &info) == 0) return true;
    char component[kHostNameSize];
    std::size_t length = *used - start;
    if (length >= kHostNameSize) return true;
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

} // namespace

bool dos_resolve_path(const char* dos_path, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    if (dos_path == nullptr) return false;
    std::size_t used = 0;
    const char* rest = dos_path;
    if (((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) && rest[1] == ':') {
        char name[] = "DOS_DRIVE_X";
        name[sizeof name - 2] = dos_upper(rest[0]);
        const char* root = std::getenv(name);
        if (root == nullptr || root[0] == '\0') return false;
        std::size_t length = std::strlen(root);
        while (length > 1 && root[length - 1] == '/') --length;
        if (!append_text(out, size, &used, root, length)) return false;
        rest += 2;
        if (!(length == 1 && root[0] == '/') && !append_text(out, size, &used, "/", 1)) return false;
        while (dos_is_separator(*rest)) ++rest;
    } else if (dos_is_separator(rest[0])) {
        if (!append_text(out, size, &used, "/", 1)) return false;
        while (dos_is_separator(*rest)) ++rest;
    }
    while (*rest != '\0') {
        const char* end = rest;
        while (*end != '\0' && !dos_is_separator(*end)) ++end;
        std::size_t start = used;
        if (!append_text(out, size, &used, rest, static_cast<std::size_t>(end - rest))) return false;
        if (!match_component(out, size, &used, start)) return false;
        rest = end;
        if (*rest != '\0') {
            if (!append_text(out, size, &used, "/", 1)) return false;
            while (dos_is_separator(*rest)) ++rest;
        }
    }
    return true;
}
