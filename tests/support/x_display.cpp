/*
 * Starts a private Xvfb server as a child process and drives it through a separate Xlib
 * connection, which looks up windows, injects input through XTest and reads back the screen. The
 * name the server reports is what a client connects with, so the display must exist first and
 * outlive its clients. Window positions, pointer moves and screenshots share root coordinates, so
 * a rectangle from one serves the others. Calls that change something end in XSync: the server has
 * processed the request on return, but the program under test may not yet have reacted.
 */
#include "support/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::testing {

VirtualDisplay::VirtualDisplay(int width, int height)
{
    int ready[2];
    // Both ends close on exec, so the server inherits only the child's dup, which does not carry
    // the flag.
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Xvfb writes the display number it took to this descriptor once it accepts clients.
        int fd = dup(ready[1]);
        std::string fd_text = std::to_string(fd);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and ending the child closes the pipe, which the parent reads as
        // end of file.
        _exit(127);
    }
    // With the parent's write end still open, a child that died would never give end of file, and
    // the loop below would sit out its whole timeout.
    close(ready[1]);
    std::string number;
    pollfd waiting{ready[0], POLLIN, 0};
    // Generous: the server starts in well under a second, but a loaded machine may be slow.
    while (poll(&waiting, 1, 60000) > 0) {
        char c;
        // End of file, a read error or the newline ends the number: "99" and a newline make the
        // name ":99".
        if (read(ready[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        // A constructor that throws gets no destructor call, so the child has to be stopped and
        // reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Clips at the right and bottom edges only, so x and y must not be negative. On a 1600 wide shot,
// x = 1590 with w = 20 looks at columns 1590 to 1599; a rectangle wholly past the edge gives 0.
std::size_t Screenshot::distinct_colours(int x, int y, int w, int h) const
{
    std::set<std::uint32_t> colours;
    for (int row = y; row < y + h && row < height; ++row)
        for (int col = x; col < x + w && col < width; ++col)
            colours.insert(at(col, row));
    return colours.size();
}

void Screenshot::save_png(const std::filesystem::path& file) const
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Copied row by row because cairo chooses the stride, which may exceed width * 4. RGB24 keeps
    // each pixel in a native 32-bit word with the top byte unused, so the 0xRRGGBB values need no
    // conversion.
    for (int row = 0; row < height; ++row)
        std::memcpy(data + row * stride, &pixels[static_cast<std::size_t>(row) * width], width * 4);
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
}

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (!display_)
        throw std::runtime_error("cannot open display " + display);
}

XClient::~XClient() { XCloseDisplay(display_); }

void XClient::sync() { XSync(display_, False); }

namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME. A missing property still returns
// Success, hence the extra test of the value. The length 1024 counts 32-bit units, so up to 4096
// bytes are read.
std::optional<std::string> window_title(Display* display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &value) ==
            Success &&
        value) {
        std::string title(reinterpret_cast<char*>(value), count);
        XFree(value);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned long> XClient::find_window(std::string_view title)
{
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
        return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // Toolkits keep small override-redirect helper windows (drag and drop, clipboard) that may
        // carry the application's name; they are not what a user sees as the window.
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.override_redirect)
            continue;
        // An untitled window gives nullopt, which equals no string, not even an empty one.
        if (window_title(display_, children[i]) == std::string(title))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

WindowRect XClient::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child;
    // The attributes' own x and y are relative to the parent, so the window's origin is translated
    // to the root instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// Climbs parent by parent until the next one up is the root. No focus (0), PointerRoot and the
// root itself all give 0, since none of them lies in a top-level window.
unsigned long XClient::toplevel_of(unsigned long window)
{
    Window root = DefaultRootWindow(display_);
    while (window && window != root && window != PointerRoot) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, window, &root_return, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

unsigned long XClient::focused_toplevel()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return toplevel_of(focus);
}

void XClient::request_close(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

// Control goes down before the key and up after it. Shift is never pressed, so a keysym that needs
// it arrives as its key's unshifted symbol: XK_A types "a".
void XClient::press_key(unsigned long keysym, bool control)
{
    KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
    KeyCode key = XKeysymToKeycode(display_, keysym);
    if (control)
        XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XSync(display_, False);
}

void XClient::move_pointer(int x, int y)
{
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XClient::set_button(int button, bool pressed)
{
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), pressed, CurrentTime);
    XSync(display_, False);
}

// The window must be viewable, or the server answers XSetInputFocus with a BadMatch error.
void XClient::focus(unsigned long window)
{
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

// The window belongs to this connection, so it disappears when the client is destroyed.
unsigned long XClient::create_window(int x, int y, int width, int height)
{
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0,
                                        0x3366aa);
    XStoreName(display_, window, "other application");
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
}

Screenshot XClient::screenshot()
{
    Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root, &attributes);
    // An image of the root includes the visible windows on it, overlapped as on screen.
    XImage* image = XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    Screenshot shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            shot.pixels[static_cast<std::size_t>(y) * shot.width + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return shot;
}

}  // namespace kelvarin::testing
