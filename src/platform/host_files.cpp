// Facts about host paths that the layers above ask for without calling the
// OS themselves. No module state.
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"

HostFileKind host_file_kind(const char* host_path) {
    struct stat info;
    if (stat(host_path, &info) != 0) return HostFileKind::kMissing;
    if (S_ISREG(info.st_mode)) return HostFileKind::kRegular;
    if (S_ISDIR(info.st_mode)) return HostFileKind::kDirectory;
    if (S_ISFIFO(info.st_mode)) return HostFileKind::kFifo;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return HostFileKind::kDevice;
    if (S_ISSOCK(info.st_mode)) return HostFileKind::kSocket;
    return HostFileKind::kOther;
}

int host_path_error(const char* host_path) {
    struct stat info;
    return stat(host_path, &info) == 0 ? 0 : errno;
}

bool host_same_file(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
