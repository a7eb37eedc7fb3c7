/*
 * Asks the X server named by $DISPLAY for the _NET_ACTIVE_WINDOW property of the root window and
 * turns the answer into a state and a window id. The libxcb functions are bound at run time into
 * one table of pointers, and a single Connection keeps the server link, the root window and the
 * interned atom from call to call. A query drops a link that has failed or belongs to another
 * display, opens a new one when there is none, then makes one property round trip. A missing
 * library, a failed connection or a missing reply gives the default result, unreachable.
 */
#include "platform/x_active_window.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env.hpp"
#include "util/shared_library.hpp"

namespace vantrel::platform {

namespace {

constexpr const char* kXcbSoname = "libxcb.so.1";
constexpr std::string_view kActiveAtom = "_NET_ACTIVE_WINDOW";

// decltype does not evaluate its operand, so the pointer types follow xcb.h while nothing here
// needs libxcb at link time.
struct XcbApi {
    decltype(&::xcb_connect) connect;
    decltype(&::xcb_connection_has_error) has_error;
    decltype(&::xcb_disconnect) disconnect;
    decltype(&::xcb_get_setup) get_setup;
    decltype(&::xcb_setup_roots_iterator) roots;
    decltype(&::xcb_intern_atom) intern_atom;
    decltype(&::xcb_intern_atom_reply) intern_atom_reply;
    decltype(&::xcb_get_property) get_property;
    decltype(&::xcb_get_property_reply) get_property_reply;
    decltype(&::xcb_get_property_value) property_value;
    decltype(&::xcb_get_property_value_length) property_value_length;
};

Result<XcbApi> load_xcb() {
    // A table is returned only when the library opened and every lookup succeeded, so callers test
    // the table and not the single pointers.
    VANTREL_TRY(void* lib, util::open_system_library(kXcbSoname));
    XcbApi api{};
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.connect, "xcb_connect"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.has_error, "xcb_connection_has_error"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.disconnect, "xcb_disconnect"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.get_setup, "xcb_get_setup"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.roots, "xcb_setup_roots_iterator"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.intern_atom, "xcb_intern_atom"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.intern_atom_reply, "xcb_intern_atom_reply"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.get_property, "xcb_get_property"));
    VANTREL_TRY_STATUS(
        util::bind_library_function(lib, kXcbSoname, api.get_property_reply, "xcb_get_property_reply"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.property_value, "xcb_get_property_value"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kXcbSoname, api.property_value_length,
                                                   "xcb_get_property_value_length"));
    return api;
}

const XcbApi* xcb_api() {
    // Initialised once, even with several threads arriving together. A failed load is kept as
    // well, so it is not tried again while the process runs.
    static const Result<XcbApi> loaded = load_xcb();
    return loaded ? &*loaded : nullptr;
}

// Replies are malloc'd by libxcb.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};

// One connection for the process, made again when $DISPLAY changes or the
// server went away.
class Connection {
public:
    ActiveXWindow query(const XcbApi& x, const std::string& display) {
        std::lock_guard lock(mutex_);
        // An xcb connection that has entered the error state stays in it, so it has to be replaced
        // rather than reused.
        if (conn_ && (display != display_ || x.has_error(conn_))) close(x);
        if (!conn_ && !open(x, display)) return {};
        // Offset 0 and length 1 count 32-bit units, which is room for one window id. The 0 after
        // the connection leaves the property in place after reading.
        xcb_get_property_cookie_t cookie = x.get_property(conn_, 0, root_, active_atom_, XCB_ATOM_WINDOW, 0, 1);
        std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(x.get_property_reply(conn_, cookie, nullptr));
        if (!reply) {
            // Dropping the link here makes the next query connect afresh instead of asking again
            // on this one.
            close(x);
            return {};
        }
        ActiveXWindow out;
        out.state = ActiveXWindow::State::none;
        // A property that is not set comes back with type None and format 0, so it fails this test
        // and the state stays none. The length is in bytes: 4 is exactly one 32-bit id.
        if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && x.property_value_length(reply.get()) == 4) {
            std::uint32_t id = 0;
            std::memcpy(&id, x.property_value(reply.get()), sizeof id);
            // Window managers write id 0 when no window has the focus.
            if (id != 0) {
                out.state = ActiveXWindow::State::window;
                out.id = id;
            }
        }
        return out;
    }

private:
    // Called with conn_ null. The members are set only after every step has worked, so a failed
    // open leaves conn_ null, and each early return disconnects the local connection first.
    bool open(const XcbApi& x, const std::string& display) {
        int screen = 0;
        xcb_connection_t* conn = x.connect(display.c_str(), &screen);
        if (!conn) return false;
        // xcb_connect reports failure through the error state of the object it returns, and that
        // object still has to be disconnected.
        if (x.has_error(conn)) {
            x.disconnect(conn);
            return false;
        }
        xcb_screen_iterator_t it = x.roots(x.get_setup(conn));
        for (int i = 0; i < screen && it.rem > 0; ++i) {
            ++it.data;
            --it.rem;
        }
        if (it.rem <= 0 || !it.data) {
            x.disconnect(conn);
            return false;
        }
        // The 0 means "create the atom if it does not exist", so a valid atom comes back even
        // before a window manager has used the name.
        xcb_intern_atom_cookie_t cookie =
            x.intern_atom(conn, 0, static_cast<std::uint16_t>(kActiveAtom.size()), kActiveAtom.data());
        std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(x.intern_atom_reply(conn, cookie, nullptr));
        if (!atom) {
            x.disconnect(conn);
            return false;
        }
        conn_ = conn;
        display_ = display;
        root_ = it.data->root;
        active_atom_ = atom->atom;
        return true;
    }
    // Needs a non-null conn_. The other members keep old values, which are not read again until
    // open has replaced them.
    void close(const XcbApi& x) {
        x.disconnect(conn_);
        conn_ = nullptr;
    }

    // Held for the whole query, round trip included, so callers on several threads take turns and
    // the members below change together.
    std::mutex mutex_;
    xcb_connection_t* conn_ = nullptr;
    std::string display_;
    xcb_window_t root_ = 0;
    xcb_atom_t active_atom_ = XCB_ATOM_NONE;
};

}  // namespace

ActiveXWindow active_x_window() {
    auto display = env_var("DISPLAY");
    if (!display || display->empty()) return {};
    const XcbApi* x = xcb_api();
    if (!x) return {};
    // Never destroyed: a pool thread may still ask while the process exits.
    static auto* connection = new Connection;
    return connection->query(*x, *display);
}

}  // namespace vantrel::platform
