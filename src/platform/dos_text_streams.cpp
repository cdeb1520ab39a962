// DOS text and binary streams over fopencookie (dos_fopen): CR LF on disk and
// "\n" in the program for text streams, Ctrl-Z as the end of a text file, the
// DOS handle of an open stream, and the faults a test injects into opens,
// reads, writes and closes (file_faults.cpp decides which fail).
//
// Module state:
// - open_streams: every stream still open, newest first, empty at load.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_internal.h"
#include "platform/machine_test.h"

namespace {

struct DosStream {
    int fd;
    bool text; // DOS text mode: CR LF on disk, "\n" in the program
    bool held; // a byte read ahead after a CR, not yet handed out
    char held_byte;
    bool ended;                 // Ctrl-Z seen: the end of the text
    bool failed;                // a write failed: fclose reports it even after a flush
    int error;                  // the errno of the first write that failed, 0 before
    std::FILE* file;            // the C library stream over this one
    DosStream* next;            // the list of open streams
    char name[kHostNameSize];   // the last part of its host path, for injected faults
};

// Every stream still open, newest first: its handle can be asked for, and a
// stream left open at exit stays reachable.
DosStream* open_streams = nullptr;

void forget_stream(DosStream* stream) {
    for (DosStream** link = &open_streams; *link != nullptr; link = &(*link)->next) {
        if (*link == stream) {
            *link = stream->next;
            return;
        }
    }
}

constexpr std::size_t kChunkSize = 4096;

bool write_all(int fd, const char* data, std::size_t size) {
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
bool write_translated(DosStream* stream, const char* data, std::size_t size) {
    if (int error = files_injected_fault(FileOperation::kWrite, stream->name)) {
        errno = error;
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

// A failure answers 0, as a cookie's write must (the C library takes a
// negative answer for a byte count on an unbuffered stream's direct write).
ssize_t stream_write(void* cookie, const char* data, size_t size) {
    DosStream* stream = static_cast<DosStream*>(cookie);
    if (write_translated(stream, data, size)) return static_cast<ssize_t>(size);
    if (!stream->failed) stream->error = errno;
    stream->failed = true;
    return 0;
}

ssize_t read_raw(int fd, char* data, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

ssize_t stream_read(void* cookie, char* data, size_t size) {
    DosStream* stream = static_cast<DosStream*>(cookie);
    if (int error = files_injected_fault(FileOperation::kRead, stream->name)) {
        errno = error;
        return -1;
    }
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

int stream_seek(void* cookie, off64_t* offset, int whence) {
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

int stream_close(void* cookie) {
    DosStream* stream = static_cast<DosStream*>(cookie);
    forget_stream(stream);
    int error = files_injected_fault(FileOperation::kClose, stream->name);
    int result = ::close(stream->fd);
    bool failed = stream->failed;
    std::free(stream);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return result == 0 && !failed ? 0 : -1;
}

} // namespace

std::FILE* dos_stream_over(int fd, const char* host_path, const char* mode) {
    DosStream* stream = static_cast<DosStream*>(std::calloc(1, sizeof(DosStream)));
    if (stream == nullptr) return nullptr;
    stream->fd = fd;
    const char* name = host_path;
    for (const char* p = host_path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    std::size_t length = std::strlen(name);
    if (length >= sizeof stream->name) length = sizeof stream->name - 1; // cut
    std::memcpy(stream->name, name, length);                             // calloc'd: terminated
    stream->text = std::strchr(mode, 'b') == nullptr;
    bool update = std::strchr(mode, '+') != nullptr;
    char cookie_mode[4] = {mode[0], update ? '+' : '\0', '\0', '\0'};
    cookie_io_functions_t functions{stream_read, stream_write, stream_seek, stream_close};
    std::FILE* file = fopencookie(stream, cookie_mode, functions);
    if (file == nullptr) {
        std::free(stream);
        return nullptr;
    }
    stream->file = file;
    stream->next = open_streams;
    open_streams = stream;
    return file;
}

std::FILE* dos_fopen(const char* dos_path, const char* mode) {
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
    if (int error = files_injected_fault(FileOperation::kOpen, host)) {
        errno = error;
        return nullptr;
    }
    int fd = ::open(host, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // A directory is no file to DOS: opening one fails, for reading too.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    std::FILE* file = dos_stream_over(fd, host, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

int dos_file_handle(std::FILE* file) {
    for (DosStream* stream = open_streams; stream != nullptr; stream = stream->next) {
        if (stream->file == file) return stream->fd;
    }
    return -1;
}

int dos_stream_error(std::FILE* file) {
    for (DosStream* stream = open_streams; stream != nullptr; stream = stream->next) {
        if (stream->file == file) return stream->error;
    }
    return 0;
}
