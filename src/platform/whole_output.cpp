// Whole outputs (see whole_output.h): the temporary beside the target, its
// lock, the sync and the rename, and the removal of stale temporaries.
//
// Module state: none.
#include "platform/whole_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

// The stream's buffer: the output reaches the file in pieces of this size.
constexpr std::size_t kStreamBufferSize = 65536;
// Letters and digits of a temporary's last six characters, and how many
// names are tried before giving up.
constexpr const char kNameLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomPart = 6;
constexpr int kNameTries = 100;

// Where the last part of `path` begins.
const char* last_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The folder of `path` into `folder` ("." for a bare name); false when it
// does not fit.
bool folder_of(const char* path, char* folder, std::size_t size) {
    const char* name = last_part(path);
    std::size_t length = static_cast<std::size_t>(name - path);
    if (length == 0) return std::snprintf(folder, size, ".") < static_cast<int>(size);
    if (length > 1) --length; // the slash before the name, unless it is the root
    if (length >= size) return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// The process id that the name `entry` of a temporary of the file named
// `base` carries, or 0 when `entry` is not one (exactly base, the infix,
// digits, "-" and six letters or digits).
long partial_writer(const char* entry, const char* base) {
    std::size_t base_length = std::strlen(base);
    std::size_t infix_length = std::strlen(kPartialInfix);
    if (std::strncmp(entry, base, base_length) != 0) return 0;
    const char* at = entry + base_length;
    if (std::strncmp(at, kPartialInfix, infix_length) != 0) return 0;
    at += infix_length;
    long pid = 0;
    const char* digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 10) pid = pid * 10 + (*at++ - '0');
    if (at == digits || *at != '-') return 0;
    ++at;
    if (std::strlen(at) != kRandomPart || std::strspn(at, kNameLetters) != kRandomPart) return 0;
    return pid;
}

// True when the process `pid` still runs (or runs under another user).
bool process_alive(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Makes a fresh temporary for `target` with `mode` (before the umask) and
// locks it; its name in `output->temporary`. The descriptor, or -1 with
// errno set.
int make_temporary(WholeOutput* output, mode_t mode) {
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        unsigned char random[kRandomPart];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            for (std::size_t i = 0; i < kRandomPart; ++i) {
                random[i] = static_cast<unsigned char>(std::rand());
            }
        }
        char letters[kRandomPart + 1];
        for (std::size_t i = 0; i < kRandomPart; ++i) {
            letters[i] = kNameLetters[random[i] % (sizeof kNameLetters - 1)];
        }
        letters[kRandomPart] = '\0';
        int length = std::snprintf(output->temporary, sizeof output->temporary, "%s%s%ld-%s",
                                   output->target, kPartialInfix, static_cast<long>(::getpid()),
                                   letters);
        if (length < 0 || static_cast<std::size_t>(length) >= kHostPathSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = ::open(output->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB); // a fresh file: no one else holds it
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void clear(WholeOutput* output) {
    output->stream = nullptr;
    output->direct = false;
    output->temporary[0] = '\0';
}

// Syncs the folder of `path`, as far as the host lets it: the rename is
// done either way, so a folder that cannot be synced changes nothing.
void sync_folder_of(const char* path) {
    char folder[kHostPathSize];
    if (!folder_of(path, folder, sizeof folder)) return;
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

int whole_output_remove_stale(const char* target) {
    char folder[kHostPathSize];
    if (!folder_of(target, folder, sizeof folder)) return 0;
    const char* base = last_part(target);
    DIR* directory = ::opendir(folder);
    if (directory == nullptr) return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(directory)) {
        long pid = partial_writer(entry->d_name, base);
        if (pid <= 0 || pid == ::getpid() || process_alive(pid)) continue;
        char path[kHostPathSize + kPartialNameRoom];
        if (std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >=
            static_cast<int>(sizeof path)) {
            continue;
        }
        // Only a regular file whose lock no one holds: a writer in another
        // process namespace shows no process here, but holds its lock.
        int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(directory);
    return removed;
}

bool whole_output_open(WholeOutput* output, const char* target) {
    machine_start();
    clear(output);
    // A link is followed to the file it names, which the rename then
    // replaces (a link that leads nowhere is replaced itself).
    struct stat info;
    const char* path = target;
    char resolved[kHostPathSize];
    if (::lstat(target, &info) == 0 && S_ISLNK(info.st_mode) &&
        ::realpath(target, resolved) != nullptr) {
        path = resolved;
    }
    if (std::snprintf(output->target, sizeof output->target, "%s", path) >=
        static_cast<int>(sizeof output->target)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (int error = files_injected_fault(FileOperation::kOpen, output->target)) {
        errno = error;
        return false;
    }
    bool exists = ::stat(output->target, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    int fd;
    if (exists && !S_ISREG(info.st_mode)) {
        fd = ::open(output->target, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        output->direct = true;
    } else {
        // An existing file that may not be written stays so: the rename
        // would replace it anyway.
        if (exists && ::access(output->target, W_OK) != 0) return false;
        whole_output_remove_stale(output->target);
        fd = make_temporary(output, exists ? info.st_mode & 07777 : 0666);
        if (fd < 0) {
            output->temporary[0] = '\0';
            return false;
        }
        // The umask does not apply to the existing file's bits.
        if (exists) ::fchmod(fd, info.st_mode & 07777);
    }
    output->stream = dos_stream_over(fd, output->target, "wb");
    if (output->stream == nullptr) {
        int saved = errno;
        ::close(fd);
        if (!output->direct) ::unlink(output->temporary);
        clear(output);
        errno = saved != 0 ? saved : ENOMEM;
        return false;
    }
    std::setvbuf(output->stream, nullptr, _IOFBF, kStreamBufferSize);
    return true;
}

bool whole_output_commit(WholeOutput* output) {
    if (output->stream == nullptr) {
        errno = EBADF;
        return false;
    }
    std::FILE* stream = output->stream;
    int error = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        error = dos_stream_error(stream) != 0 ? dos_stream_error(stream) : EIO;
    }
    if (error == 0) error = dos_stream_error(stream);
    int fd = dos_file_handle(stream);
    if (error == 0 && !output->direct && ::fsync(fd) != 0) error = errno;
    if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    output->stream = nullptr;
    if (error == 0 && !output->direct && ::rename(output->temporary, output->target) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (!output->direct) ::unlink(output->temporary);
        clear(output);
        errno = error;
        return false;
    }
    if (!output->direct) sync_folder_of(output->target);
    clear(output);
    return true;
}

void whole_output_abandon(WholeOutput* output) {
    if (output->stream == nullptr) return;
    std::fclose(output->stream);
    if (!output->direct) ::unlink(output->temporary);
    clear(output);
}
