// Short names of long host paths (see long_names.h). No module state.
#include "recman/long_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

const char* short_name_of(const char* name, std::size_t limit, ShortName* shortened) {
    *shortened = kNoShortName;
    std::size_t length = std::strlen(name);
    if (length < limit) return name;
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash[1] == '\0') {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::string folder(name, slash == name ? 1 : static_cast<std::size_t>(slash - name));
    // O_PATH: the folder is only looked through, so a folder that may be
    // searched but not read will do.
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int written = std::snprintf(shortened->text, sizeof shortened->text, "/proc/self/fd/%d/%s",
                                fd, slash + 1);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof shortened->text) {
        ::close(fd);
        shortened->text[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    shortened->folder = fd;
    return shortened->text;
}

void release_short_name(ShortName* shortened) {
    if (shortened->folder >= 0) ::close(shortened->folder);
    *shortened = kNoShortName;
}
