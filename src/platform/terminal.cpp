// The terminal display: shows the video memory of the current mode on the
// controlling terminal (never through stdout or stderr).
//
// Module state:
// - engaged: the program has used the screen (video memory, cursor), so the
//   display draws it; false at load, so programs that never touch the screen
//   leave the terminal alone;
// - terminal: /dev/tty opened for writing, -1 while unknown or absent;
//   probed: the terminal was looked for (once);
// - shown: what the terminal shows (the renderer's state), with the
//   terminal's size, read before every frame (the user may resize it), and
//   whether it takes colour: not under TERM=dumb or with NO_COLOR set (to
//   any value).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/machine_internal.h"
#include "platform/renderer.h"

namespace {

bool engaged;
bool probed;
int terminal = -1;
RendererState shown;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The terminal's rows and columns into `shown`; 0 (the whole screen) when it
// does not tell.
void read_terminal_size() {
    winsize size{};
    if (::ioctl(terminal, TIOCGWINSZ, &size) != 0) size = winsize{};
    shown.rows = size.ws_row;
    shown.columns = size.ws_col;
}

} // namespace

int display_terminal() {
    if (!probed) {
        probed = true;
        const char* setting = std::getenv("DOS_DISPLAY");
        if (setting == nullptr || std::strcmp(setting, "off") != 0)
            terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        const char* type = std::getenv("TERM");
        shown.no_colour = std::getenv("NO_COLOR") != nullptr ||
                          (type != nullptr && std::strcmp(type, "dumb") == 0);
    }
    return terminal;
}

void display_engage() {
    engaged = true;
}

void display_refresh() {
    machine_start();
    if (!engaged || display_terminal() < 0) return;
    read_terminal_size();
    std::string out;
    render_frame(shown, machine_displayed_memory(), machine_cursor(), machine_cursor_start_line(),
                 machine_cursor_end_line(), out);
    write_all(terminal, out.data(), out.size());
}

void display_bell() {
    if (display_terminal() < 0) return;
    write_all(terminal, "\a", 1);
}

void display_at_exit() {
    if (!engaged || display_terminal() < 0) return;
    display_refresh();
    std::string out;
    render_exit(shown, out);
    write_all(terminal, out.data(), out.size());
}
