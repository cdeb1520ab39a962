// The output file of either command (the distribution list or the class
// report): a DOS file opened for writing in binary, with a buffer that the
// writers build their lines in, written to the file 64 KB at a time. Every
// piece is exactly 64 KB but the last, so each lands at a multiple of 64 KB
// in the file, which the page cache takes in whole pieces (pieces of odd
// sizes took half as long again); the line that runs past a piece's end
// waits in the buffer's spare room and begins the next. The writers end
// every line with CR LF themselves and carry each "\n" of a text they copy
// (an id, an argument) as CR LF, so the file holds the bytes a DOS text
// stream would have written.
//
// Module state:
//   output_file      the one output file; closed (stream null) at load and
//                    after close_output_file
//   exit_flush_set   the process end writes out what the buffer still holds
//                    (a catastrophe ends the program in the middle of a
//                    scan, and the lines written so far stay in the file)
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "utility/utility.h"

namespace {

OutputFile output_file = {};
bool exit_flush_set = false;

// Writes `size` bytes of the buffer's start to the stream; a short write is
// a failure, and the bytes are gone from the buffer either way.
void write_front(OutputFile* output, std::size_t size) {
    if (std::fwrite(output->buffer, 1, size, output->stream) != size) output->failed = true;
    output->used -= size;
    std::memmove(output->buffer, output->buffer + size, output->used);
}

// Writes out all the buffer holds.
void write_out(OutputFile* output) {
    if (output->used > 0) write_front(output, output->used);
}

void flush_at_exit() {
    if (output_file.stream != nullptr) write_out(&output_file);
}

} // namespace

OutputFile* open_output_file(const char* path) {
    std::FILE* stream = dos_fopen(path, "wb");
    if (stream == nullptr) return nullptr;
    // The buffer is ours: the stream passes each piece straight to the file.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    if (!exit_flush_set) exit_flush_set = std::atexit(flush_at_exit) == 0;
    output_file.stream = stream;
    output_file.used = 0;
    output_file.failed = false;
    return &output_file;
}

char* output_room(OutputFile* output, std::size_t size) {
    // Below a full piece, the spare room past it holds any request.
    if (output->used >= kOutputBufferSize) write_front(output, kOutputBufferSize);
    if (sizeof output->buffer - output->used < size) write_out(output);
    return output->buffer + output->used;
}

void output_commit(OutputFile* output, const char* end) {
    output->used = static_cast<std::size_t>(end - output->buffer);
}

char* put_dos_text(char* out, const char* text, std::size_t length) {
    // Byte by byte: the texts are short (ids, arguments).
    for (const char* end = text + length; text < end; ++text) {
        if (*text == '\n') *out++ = '\r';
        *out++ = *text;
    }
    return out;
}

char* put_user_id(char* out, const UserAccount& account) {
    if (account.user_id_newline) return put_dos_text(out, account.user_id, account.user_id_length);
    // Pieces of a known size, as many as the id takes (the field is a whole
    // number of them); what follows the id is written over by the rest of
    // the line.
    constexpr std::size_t kPiece = 32;
    static_assert(kUserIdRoom % kPiece == 0);
    for (std::size_t at = 0; at < account.user_id_length; at += kPiece) {
        std::memcpy(out + at, account.user_id + at, kPiece);
    }
    return out + account.user_id_length;
}

void write_output_text(OutputFile* output, const char* text) {
    // Piece by piece, each at most half the buffer (its CR LF may double it).
    constexpr std::size_t kPiece = kOutputBufferSize / 2;
    for (std::size_t length = std::strlen(text); length > 0;) {
        std::size_t piece = length < kPiece ? length : kPiece;
        output_commit(output, put_dos_text(output_room(output, 2 * piece), text, piece));
        text += piece;
        length -= piece;
    }
}

bool close_output_file(OutputFile* output) {
    write_out(output);
    bool failed = output->failed || std::ferror(output->stream) != 0;
    if (std::fclose(output->stream) == EOF) failed = true;
    output->stream = nullptr;
    return !failed;
}
