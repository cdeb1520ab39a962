// The output file of either command (the distribution list or the class
// report): a DOS file opened for writing in binary, with buffers that the
// writers build their lines in, written to the file 64 KB at a time. Every
// piece is exactly 64 KB but the last, so each lands at a multiple of 64 KB
// in the file, which the page cache takes in whole pieces (pieces of odd
// sizes straddle its pages and cost more); the line that runs past a piece's
// end begins the next piece. The writers end every line with CR LF themselves
// and carry each "\n" of a text they copy (an id, an argument) as CR LF, so
// the file holds the bytes a DOS text stream would have written.
//
// Full pieces go to the file from the platform's background writer, which
// the first full piece starts, while the scan builds the next lines in
// another buffer: the file system's work on a large report then no longer
// holds up the scan. The pieces reach the file in order; the scan waits only
// when every buffer is waiting to be written. The writer ends at the close,
// or at the process end (a catastrophe), after writing every piece handed to
// it. Where it cannot be started, the pieces are written in place, as the
// last one always is.
//
// Module state:
//   output_file      the one output file; closed (stream null) at load and
//                    after close_output_file
//   pieces           the buffers, each page touched at the first open, so
//                    that the program takes the same memory for a list of a
//                    few lines as for a report of a million users
//   exit_flush_set   the process end writes out what the buffers still hold
//                    (a catastrophe ends the program in the middle of a
//                    scan, and the lines written so far stay in the file)
#include <cstdio>
#include <cstring>

#include "platform/background_writer.h"
#include "platform/host_limits.h"
#include "platform/platform.h"
#include "utility/utility.h"

namespace {

// Buffers in turn: one being built while up to seven wait to be written
// (enough to ride out the writer's late starts on a busy machine). Each has
// room for a piece and for the line that runs past its end.
constexpr int kPieces = 8;
constexpr std::size_t kBufferSize = 2 * kOutputBufferSize;

OutputFile output_file = {};
char pieces[kPieces][kBufferSize];
bool exit_flush_set = false;

// The index of the buffer that starts at `buffer`.
int piece_of(const char* buffer) { return static_cast<int>((buffer - pieces[0]) / kBufferSize); }

// Writes the first `size` bytes of the buffer to the stream in place; a
// short write is a failure, and the bytes are gone from the buffer either
// way.
void write_front(OutputFile* output, std::size_t size) {
    if (std::fwrite(output->buffer, 1, size, output->stream) != size) output->failed = true;
    output->used -= size;
    std::memmove(output->buffer, output->buffer + size, output->used);
}

// Hands the full piece at the buffer's start to the background writer and
// goes on in the next buffer, once that one is written out, with the bytes
// that ran past the piece. The writer starts at the first piece, and only
// once the process end is set to write out the buffers.
void hand_over_piece(OutputFile* output) {
    if (!background_writer_running() &&
        !(exit_flush_set && background_writer_start(output->stream, kPieces))) {
        write_front(output, kOutputBufferSize);
        return;
    }
    char* full = output->buffer;
    int next = (piece_of(full) + 1) % kPieces;
    background_writer_hand_over(full, kOutputBufferSize);
    output->used -= kOutputBufferSize;
    output->buffer = pieces[next];
    std::memcpy(output->buffer, full + kOutputBufferSize, output->used);
}

// Writes out all the buffers hold, the pieces handed over first; a failed
// write of any of them marks `output` failed.
void write_out(OutputFile* output) {
    if (!background_writer_stop()) output->failed = true;
    if (output->used > 0) write_front(output, output->used);
}

// The process end's step for output files: after the background writer has
// written the pieces handed to it, the rest of the buffer.
void flush_at_exit() {
    if (output_file.stream != nullptr) write_out(&output_file);
}

// Touches every page of the buffers once: they are in the program's memory
// from the first open on, whatever the output's size.
void touch_pieces() {
    static bool touched = false;
    if (touched) return;
    touched = true;
    constexpr std::size_t kPage = 4096;
    volatile char* bytes = pieces[0];
    for (std::size_t at = 0; at < sizeof pieces; at += kPage) bytes[at] = 0;
}

} // namespace

OutputFile* open_output_file(const char* path) {
    // One file at a time: what an earlier one still holds goes to it first.
    if (output_file.stream != nullptr) write_out(&output_file);
    std::FILE* stream = dos_fopen(path, "wb");
    if (stream == nullptr) return nullptr;
    touch_pieces();
    // The buffers are ours: the stream passes each piece straight to the file.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    if (!exit_flush_set) exit_flush_set = dos_at_exit(ExitStage::output_files, flush_at_exit);
    output_file.stream = stream;
    output_file.used = 0;
    output_file.failed = false;
    output_file.buffer = pieces[0];
    return &output_file;
}

char* output_room(OutputFile* output, std::size_t size) {
    // Below a full piece, the spare room past it holds any request.
    if (output->used >= kOutputBufferSize) hand_over_piece(output);
    if (kBufferSize - output->used < size) write_out(output);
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

bool is_user_file(const char* path) {
    char output_host[kHostPathSize];
    char user_host[kHostPathSize];
    return dos_resolve_path(path, output_host, sizeof output_host) &&
           dos_resolve_path(kUserFileName, user_host, sizeof user_host) &&
           host_same_file(output_host, user_host);
}

bool close_output_file(OutputFile* output) {
    write_out(output);
    bool failed = output->failed || std::ferror(output->stream) != 0;
    if (std::fclose(output->stream) == EOF) failed = true;
    output->stream = nullptr;
    return !failed;
}
