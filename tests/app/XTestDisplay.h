#pragma once

// A private X server (Xvfb) with a real window manager, and a small X client
// that looks at and handles the windows of another program the way a user
// and a window manager do: where each whole window (frame included) is,
// keys, the close button, moves, maximising, activation.

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xtest {

constexpr int PollMs = 20;
constexpr int GivingUpMs = 60000; // a safety net, not a time limit

// Polls until done returns true; false only when the safety net is reached.
// Measured on the clock: a done that itself waits (retyping a key, ringing
// again) would stretch a count of polls far beyond the net.
inline bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GivingUpMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    return done();
}

// The full path of a program on PATH; empty when there is none.
inline std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Starts argv with env as its whole environment; -1 when fork fails.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int keepFd = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the test has threads.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Ends a child process of ours and reaps it.
inline void Stop(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    bool gone = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

// The environment of this process, with the given entries replaced or added.
inline std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || c.substr(0, c.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

inline std::string ToString(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// An X client on the private display.
class TXClient {
public:
    explicit TXClient(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) == 0)
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~TXClient() { xcb_disconnect(c_); }
    TXClient(const TXClient&) = delete;
    TXClient& operator=(const TXClient&) = delete;

    bool Ok() const { return root_ != XCB_WINDOW_NONE; }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }

    std::vector<std::uint32_t> Property32(xcb_window_t w, const char* name, xcb_atom_t type) {
        std::vector<std::uint32_t> values;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, Atom(name), type, 0, 1024), nullptr);
        if (r != nullptr && r->format == 32 && r->type == type) {
            const auto* d = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            values.assign(d, d + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return values;
    }

    // True once a window manager runs on the display and says so.
    bool WindowManagerReady() {
        xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
            c_, xcb_get_selection_owner(c_, Atom("WM_S0")), nullptr);
        const bool owned = r != nullptr && r->owner != XCB_WINDOW_NONE;
        std::free(r);
        return owned && !Property32(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty();
    }

    // No window manager runs: the test itself moves and focuses windows,
    // and a window's frame is the window.
    void Unmanaged() { managed_ = false; }

    // The managed window whose title starts with title (with no window
    // manager, the top-level one).
    xcb_window_t Find(const std::string& title) {
        for (std::uint32_t w :
             managed_ ? Property32(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW) : TopLevels()) {
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
            std::string name;
            if (r != nullptr)
                name.assign(static_cast<const char*>(xcb_get_property_value(r)),
                            std::size_t(xcb_get_property_value_length(r)));
            std::free(r);
            if (name.rfind(title, 0) == 0)
                return w;
        }
        return XCB_WINDOW_NONE;
    }

    bool Viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool viewable = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return viewable;
    }

    // The whole window, frame included, once it is shown in a frame of the
    // window manager; nothing while it is not.
    std::optional<Rect> Frame(xcb_window_t w) {
        if (w == XCB_WINDOW_NONE || !Viewable(w))
            return std::nullopt;
        if (!managed_)
            return Geometry(w);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        const bool framed = tree != nullptr && tree->parent != tree->root;
        std::free(tree);
        const std::vector<std::uint32_t> e =
            Property32(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL); // left, right, top, bottom
        if (!framed || e.size() != 4)
            return std::nullopt;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        std::optional<Rect> frame;
        if (g != nullptr && t != nullptr)
            frame = Rect{t->dst_x - int(e[0]), t->dst_y - int(e[2]),
                         g->width + int(e[0] + e[1]), g->height + int(e[2] + e[3])};
        std::free(g);
        std::free(t);
        return frame;
    }

    // The window itself, without a frame, as its parent sees it.
    std::optional<Rect> Geometry(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        std::optional<Rect> rect;
        if (g != nullptr)
            rect = Rect{g->x, g->y, g->width, g->height};
        std::free(g);
        return rect;
    }

    bool Maximised(xcb_window_t w) {
        const xcb_atom_t vert = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
        const xcb_atom_t horz = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        int found = 0;
        for (std::uint32_t s : Property32(w, "_NET_WM_STATE", XCB_ATOM_ATOM))
            found += (s == vert || s == horz) ? 1 : 0;
        return found == 2;
    }

    Rect WorkArea() {
        const std::vector<std::uint32_t> a = Property32(root_, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
        if (a.size() < 4)
            return {};
        return {int(a[0]), int(a[1]), int(a[2]), int(a[3])};
    }

    xcb_window_t Active() {
        if (!managed_)
            return InputFocus();
        const std::vector<std::uint32_t> a =
            Property32(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return a.empty() ? xcb_window_t(XCB_WINDOW_NONE) : a[0];
    }

    xcb_window_t InputFocus() {
        xcb_get_input_focus_reply_t* r =
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = r != nullptr ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        return focus;
    }

    // A key typed into window w (which must have the focus), as the X
    // server would deliver it.
    void Type(xcb_window_t w, std::uint32_t keysym) {
        const xcb_keycode_t code = KeyCode(keysym);
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = code;
            e.time = XCB_CURRENT_TIME;
            e.root = root_;
            e.event = w;
            e.child = XCB_WINDOW_NONE;
            e.same_screen = 1;
            xcb_send_event(c_, 0, w, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(c_);
    }

    // The frame's close button.
    void Close(xcb_window_t w) {
        ClientMessage(w, w, "WM_PROTOCOLS", {Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME}, 0);
    }

    // The whole window's top-left corner to x, y, as a pager moves it for
    // the user.
    void Move(xcb_window_t w, int x, int y) {
        if (!managed_) {
            const std::uint32_t at[] = {std::uint32_t(x), std::uint32_t(y)};
            xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
            xcb_flush(c_);
            return;
        }
        const std::uint32_t northWest = 1;
        const std::uint32_t flags = northWest | (1U << 8) | (1U << 9) | (2U << 12);
        ClientMessage(root_, w, "_NET_MOVERESIZE_WINDOW",
                      {flags, std::uint32_t(x), std::uint32_t(y), 0, 0},
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // The window's client area to width x height, its frame's corner kept,
    // as a pager resizes it for the user; also moved when x, y are given.
    void Resize(xcb_window_t w, int width, int height, std::optional<int> x = {},
                std::optional<int> y = {}) {
        const std::uint32_t northWest = 1;
        const std::uint32_t flags = northWest | (x ? 1U << 8 : 0) | (y ? 1U << 9 : 0) | (1U << 10) |
                                    (1U << 11) | (2U << 12);
        ClientMessage(root_, w, "_NET_MOVERESIZE_WINDOW",
                      {flags, std::uint32_t(x.value_or(0)), std::uint32_t(y.value_or(0)),
                       std::uint32_t(width), std::uint32_t(height)},
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // The frame a window manager announces, set on the window as xprop sets it.
    void SetFrameExtents(xcb_window_t w, std::uint32_t left, std::uint32_t right, std::uint32_t top,
                         std::uint32_t bottom) {
        const std::uint32_t extents[] = {left, right, top, bottom};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, Atom("_NET_FRAME_EXTENTS"),
                            XCB_ATOM_CARDINAL, 32, 4, extents);
        xcb_flush(c_);
    }

    // A window manager's notice that the window's client area is at r on
    // the screen, as one is sent for each move and resize it makes.
    void Configured(xcb_window_t w, const Rect& r) {
        xcb_configure_notify_event_t e{};
        e.response_type = XCB_CONFIGURE_NOTIFY;
        e.event = w;
        e.window = w;
        e.above_sibling = XCB_WINDOW_NONE;
        e.x = std::int16_t(r.x);
        e.y = std::int16_t(r.y);
        e.width = std::uint16_t(r.width);
        e.height = std::uint16_t(r.height);
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    // Xft.dpi in the root window's resources, as xrdb sets it.
    void SetDpi(int dpi) {
        const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, XCB_ATOM_RESOURCE_MANAGER,
                            XCB_ATOM_STRING, 8, std::uint32_t(resources.size()), resources.data());
        xcb_flush(c_);
    }

    void Maximise(xcb_window_t w) {
        ClientMessage(
            root_, w, "_NET_WM_STATE",
            {1, Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2, 0},
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // Activates w as a pager does for the user, stamped with the server's
    // time: a window manager may take an activation stamped CurrentTime for
    // a buggy client's and ignore it.
    void Activate(xcb_window_t w) {
        const xcb_timestamp_t now = ServerTime();
        if (!managed_) {
            xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, now);
            xcb_flush(c_);
            return;
        }
        ClientMessage(root_, w, "_NET_ACTIVE_WINDOW", {2, now, 0, 0, 0},
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // The X server's time now: the notice of a change to a property of a
    // window of the test's own carries it. This connection asks for no
    // other events, so the next notice for that window is the one.
    xcb_timestamp_t ServerTime() {
        if (stamp_ == XCB_WINDOW_NONE) {
            stamp_ = xcb_generate_id(c_);
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, stamp_, root_, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                              &mask);
        }
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, stamp_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(c_);
        xcb_timestamp_t now = XCB_CURRENT_TIME;
        while (now == XCB_CURRENT_TIME) {
            xcb_generic_event_t* e = xcb_wait_for_event(c_);
            if (e == nullptr)
                break; // the connection is lost
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == stamp_)
                now = p->time;
            std::free(e);
        }
        return now;
    }

    // Splits the screen into monitors as RandR 1.5 tells them to clients
    // (Qt makes one screen of each); the first is the primary one and
    // takes over the server's own output. Sent by hand, since only the
    // core library's headers are at hand. The monitors last as long as a
    // client stays connected: Xvfb starts afresh when the last one leaves.
    bool SetMonitors(const std::vector<Rect>& monitors) {
        static xcb_extension_t randr = {"RANDR", 0};
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &randr);
        if (ext == nullptr || ext->present == 0)
            return false;
        const std::uint32_t output = ServerOutput(&randr);
        if (output == 0)
            return false;
        bool first = true;
        int number = 0;
        for (const Rect& m : monitors) {
            // RRSetMonitor: window, then one monitor: name, primary,
            // automatic, output count, x, y, width, height, millimetres,
            // outputs.
            struct [[gnu::packed]] {
                std::uint8_t major = 0, minor = 0;
                std::uint16_t length = 0;
                std::uint32_t window, name;
                std::uint8_t primary, automatic = 0;
                std::uint16_t outputs;
                std::int16_t x, y;
                std::uint16_t width, height;
                std::uint32_t widthMm, heightMm;
                std::uint32_t output;
            } request{};
            request.window = root_;
            request.name = Atom(("Monitor" + std::to_string(++number)).c_str());
            request.primary = first ? 1 : 0;
            request.outputs = first ? 1 : 0;
            request.x = std::int16_t(m.x);
            request.y = std::int16_t(m.y);
            request.width = std::uint16_t(m.width);
            request.height = std::uint16_t(m.height);
            request.widthMm = std::uint32_t(m.width / 4); // about 100 dpi
            request.heightMm = std::uint32_t(m.height / 4);
            request.output = output;
            const std::size_t size = first ? sizeof request : sizeof request - 4;
            if (!Checked(&randr, 43, &request, size))
                return false;
            first = false;
        }
        return true;
    }

private:
    std::vector<std::uint32_t> TopLevels() {
        std::vector<std::uint32_t> windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (tree != nullptr) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
        }
        std::free(tree);
        return windows;
    }

    // Sends one extension request and waits for its verdict; xcb wants two
    // spare vectors in front of the request's.
    bool Checked(xcb_extension_t* ext, std::uint8_t minor, void* request, std::size_t size) {
        iovec parts[3] = {};
        parts[2].iov_base = request;
        parts[2].iov_len = size;
        xcb_protocol_request_t how{1, ext, minor, 1};
        const unsigned sequence = xcb_send_request(c_, XCB_REQUEST_CHECKED, &parts[2], &how);
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_void_cookie_t{sequence});
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }

    // The output of the monitor the server makes of its own screen.
    std::uint32_t ServerOutput(xcb_extension_t* randr) {
        // RRGetMonitors: window, get-active and padding.
        struct [[gnu::packed]] {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            std::uint32_t window;
            std::uint8_t active = 0, pad[3] = {};
        } request{};
        request.window = root_;
        iovec parts[3] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        xcb_protocol_request_t how{1, randr, 42, 1};
        const unsigned sequence = xcb_send_request(c_, 0, &parts[2], &how);
        auto* reply = static_cast<std::uint8_t*>(xcb_wait_for_reply(c_, sequence, nullptr));
        std::uint32_t output = 0;
        if (reply != nullptr) {
            // The reply's 32 bytes, then each monitor (24 bytes) with its outputs.
            std::uint32_t count = 0;
            std::memcpy(&count, reply + 12, 4);
            const std::uint8_t* at = reply + 32;
            for (std::uint32_t i = 0; i < count && output == 0; ++i) {
                std::uint16_t outputs = 0;
                std::memcpy(&outputs, at + 6, 2);
                if (outputs > 0)
                    std::memcpy(&output, at + 24, 4);
                at += 24 + 4 * outputs;
            }
        }
        std::free(reply);
        return output;
    }

    xcb_keycode_t KeyCode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(count)), nullptr);
        xcb_keycode_t code = 0;
        if (r != nullptr) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
            for (int k = 0; k < count && code == 0; ++k)
                if (syms[k * r->keysyms_per_keycode] == keysym)
                    code = xcb_keycode_t(setup->min_keycode + k);
        }
        std::free(r);
        return code;
    }

    void ClientMessage(xcb_window_t to, xcb_window_t about, const char* type,
                       std::vector<std::uint32_t> data, std::uint32_t mask) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = about;
        e.type = Atom(type);
        data.resize(5, 0);
        for (int i = 0; i < 5; ++i)
            e.data.data32[i] = data[std::size_t(i)];
        xcb_send_event(c_, 0, to, mask, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t stamp_ = XCB_WINDOW_NONE; // for ServerTime
    bool managed_ = true;
};

// Xvfb on a display number of its own choosing, with a window manager.
class TXDisplay {
public:
    // Empty when it started; otherwise why it did not. screen is the
    // screen's size; monitors, when given, split it (the first primary).
    // windowManager "none" runs none; secondScreen, when given, is the size
    // of a second X screen of the server.
    std::string Start(const std::string& windowManager, const std::string& screen = "1024x768",
                      const std::vector<Rect>& monitors = {},
                      const std::string& secondScreen = {}) {
        const bool none = windowManager == "none";
        const std::string xvfb = OnPath("Xvfb");
        const std::string wm = none ? std::string("none") : OnPath(windowManager);
        if (xvfb.empty() || wm.empty())
            return "needs Xvfb and " + windowManager + " (tools/install-deps installs them)";
        std::vector<std::string> screens{"-screen", "0", screen + "x24"};
        if (!secondScreen.empty())
            screens.insert(screens.end(), {"-screen", "1", secondScreen + "x24"});
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return "no pipe";
        // -displayfd: the server picks a free display number itself and
        // writes it once it accepts connections.
        std::vector<std::string> argv{xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten",
                                      "tcp"};
        argv.insert(argv.end(), screens.begin(), screens.end());
        xvfb_ = Spawn(argv, Environment({}), fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, GivingUpMs) == 1) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, std::size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return "Xvfb did not start";
        display_ = ":" + number.substr(0, number.find('\n'));
        // The test's own client first: the monitors are there before the
        // window manager looks.
        client_.emplace(display_);
        if (!client_->Ok())
            return "no connection to " + display_;
        if (!monitors.empty() && !client_->SetMonitors(monitors))
            return "the X server takes no monitors (RandR 1.5)";
        if (none) {
            client_->Unmanaged();
            return {};
        }
        wm_ = Spawn({wm}, Environment({"DISPLAY=" + display_}));
        if (!WaitFor([&] { return client_->WindowManagerReady(); }))
            return windowManager + " did not take the display";
        return {};
    }

    ~TXDisplay() {
        client_.reset();
        Stop(wm_);
        Stop(xvfb_);
    }

    const std::string& Display() const { return display_; }
    TXClient& X() { return *client_; }

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_;
    std::optional<TXClient> client_;
};

} // namespace xtest
