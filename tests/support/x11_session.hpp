#pragma once
// A private X display (Xvfb on a free display number) and session bus
// (dbus-daemon) for window tests, and a small X client to look at windows,
// click into them, ask them to close and take screenshots. Nothing here
// touches the developer's own display or bus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// Xlib's macros would clash with the project's names (Status) and others.
#undef Status
#undef Bool
#undef True
#undef False
#undef None
#undef Success
#undef Always
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vantrel::testing {

// A child started with an argument vector and a pipe for one line of output.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    // Starts argv; `{fd}` in an argument is replaced by the write end of a
    // pipe the child writes its answer to (displayfd, print-address).
    bool start(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_fd_ = fds[0];
        int child_fd = fds[1] == 63 ? 62 : 63;  // dup2 to another number clears CLOEXEC
        for (auto& a : argv) {
            auto at = a.find("{fd}");
            if (at != std::string::npos) a.replace(at, 4, std::to_string(child_fd));
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], child_fd);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int rc = ::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }
    // The first line the child writes (without the line break), or nothing.
    std::optional<std::string> read_line(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::string line;
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            ssize_t n = ::read(read_fd_, &c, 1);
            if (n <= 0) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return std::nullopt;
    }
    void stop() {
        if (read_fd_ >= 0) ::close(read_fd_);
        read_fd_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
};

// Xvfb on the first free display number, and a session bus.
class PrivateSession {
public:
    PrivateSession() {
        if (xvfb_.start({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                         "-noreset"})) {
            if (auto n = xvfb_.read_line()) display_ = ":" + *n;
        }
        if (bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}))
            bus_address_ = bus_.read_line().value_or("");
    }
    bool ok() const { return !display_.empty() && !bus_address_.empty(); }
    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }

private:
    HelperProcess xvfb_;
    HelperProcess bus_;
    std::string display_;
    std::string bus_address_;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top left, alpha 255
    Rgb at(int x, int y) const {
        const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// A client of the private display.
class XClient {
public:
    explicit XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        // A window that went away is an answer here, not a reason to exit.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XClient() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The windows whose title is `title` (_NET_WM_NAME or WM_NAME), shown
    // ones first (GTK also names its hidden leader window after the app).
    std::vector<Window> find_windows(const std::string& title) {
        std::vector<Window> found;
        find_in(DefaultRootWindow(dpy_), title, 0, found);
        std::stable_partition(found.begin(), found.end(), [&](Window w) { return viewable(w); });
        return found;
    }
    bool wait_for_window(const std::string& title, Window& out, std::chrono::seconds deadline) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            auto found = find_windows(title);
            if (!found.empty() && viewable(found.front())) {
                out = found.front();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The window still exists (shown or not).
    bool exists(Window w) {
        XWindowAttributes a{};
        bool ok = XGetWindowAttributes(dpy_, w, &a) != 0;
        XSync(dpy_, 0);
        return ok;
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, w, &a)) return false;
        return a.map_state == IsViewable;
    }
    // Size, and position on the screen.
    bool geometry(Window w, int& x, int& y, int& width, int& height) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, w, &a)) return false;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        width = a.width;
        height = a.height;
        return true;
    }
    // What a window manager sends when the user closes a window.
    void request_close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", 0);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", 0));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, 0, NoEventMask, &ev);
        XFlush(dpy_);
    }
    // A left click at a point of the window, through the XTEST extension.
    void click(Window w, int x, int y) {
        int wx = 0, wy = 0, width = 0, height = 0;
        geometry(w, wx, wy, width, height);
        XTestFakeMotionEvent(dpy_, -1, wx + x, wy + y, CurrentTime);
        XSync(dpy_, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XTestFakeButtonEvent(dpy_, 1, 1, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, 0, CurrentTime);
        XSync(dpy_, 0);
    }
    // WM_CLASS: the instance and the class name.
    std::optional<std::pair<std::string, std::string>> wm_class(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(dpy_, w, &hint)) return std::nullopt;
        std::pair<std::string, std::string> names(hint.res_name ? hint.res_name : "",
                                                  hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return names;
    }
    // The sizes (width, height) of the pictures in _NET_WM_ICON.
    std::vector<std::pair<long, long>> icon_sizes(Window w) {
        std::vector<std::pair<long, long>> sizes;
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_ICON", 0), 0, 1L << 22, 0, XA_CARDINAL, &type,
                               &format, &n, &after, &data) != 0 || !data)
            return sizes;
        // Format 32 comes as longs: width, height, then width * height pixels.
        const auto* v = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; format == 32 && i + 2 <= n;) {
            const long width = v[i], height = v[i + 1];
            if (width <= 0 || height <= 0 || static_cast<unsigned long>(width * height) > n - i - 2) break;
            sizes.emplace_back(width, height);
            i += 2 + static_cast<unsigned long>(width * height);
        }
        XFree(data);
        return sizes;
    }
    std::optional<Screenshot> screenshot(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return std::nullopt;
        XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return std::nullopt;
        Screenshot shot;
        shot.width = a.width;
        shot.height = a.height;
        shot.rgba.resize(static_cast<std::size_t>(a.width) * a.height * 4);
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                unsigned long px = XGetPixel(img, x, y);
                auto* p = &shot.rgba[(static_cast<std::size_t>(y) * a.width + x) * 4];
                p[0] = static_cast<std::uint8_t>((px & img->red_mask) >> shift(img->red_mask));
                p[1] = static_cast<std::uint8_t>((px & img->green_mask) >> shift(img->green_mask));
                p[2] = static_cast<std::uint8_t>((px & img->blue_mask) >> shift(img->blue_mask));
                p[3] = 255;
            }
        }
        XDestroyImage(img);
        return shot;
    }

private:
    static int shift(unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }
    std::optional<std::string> title_of(Window w) {
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", 0);
        Atom net_name = XInternAtom(dpy_, "_NET_WM_NAME", 0);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, net_name, 0, 1024, 0, utf8, &type, &format, &n, &after, &data) == 0 &&
            data) {
            std::string t(reinterpret_cast<char*>(data), n);
            XFree(data);
            return t;
        }
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            std::string t(name);
            XFree(name);
            return t;
        }
        return std::nullopt;
    }
    void find_in(Window parent, const std::string& title, int depth, std::vector<Window>& found) {
        Window root, up, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy_, parent, &root, &up, &kids, &n)) return;
        for (unsigned int i = 0; i < n; ++i) {
            if (title_of(kids[i]) == title) found.push_back(kids[i]);
            if (depth < 2) find_in(kids[i], title, depth + 1, found);
        }
        if (kids) XFree(kids);
    }

    Display* dpy_;
};

}  // namespace vantrel::testing
