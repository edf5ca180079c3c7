#include "WindowFrame.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(QARNITH2_HAVE_XCB) && QT_CONFIG(xcb)
#define QARNITH2_XCB 1
#include <xcb/xcb.h>
#endif

namespace {

#ifdef QARNITH2_XCB

xcb_connection_t* XConnection() {
    auto* app = qGuiApp;
    if (app == nullptr)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The atoms this file asks about, interned once per connection.
struct TAtoms {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t maximizedVert = XCB_ATOM_NONE;
    xcb_atom_t maximizedHorz = XCB_ATOM_NONE;
    xcb_atom_t fullscreen = XCB_ATOM_NONE;
};

const TAtoms& Atoms(xcb_connection_t* c) {
    static TAtoms atoms;
    if (atoms.connection == c)
        return atoms;
    const char* const names[] = {"_NET_FRAME_EXTENTS", "_NET_WM_STATE",
                                 "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                 "_NET_WM_STATE_FULLSCREEN"};
    xcb_intern_atom_cookie_t cookies[5];
    for (int i = 0; i < 5; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])),
                                     names[i]);
    xcb_atom_t* targets[] = {&atoms.frameExtents, &atoms.state, &atoms.maximizedVert,
                           &atoms.maximizedHorz, &atoms.fullscreen};
    for (int i = 0; i < 5; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
        *targets[i] = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    atoms.connection = c;
    return atoms;
}

// A property of 32-bit values; empty when it is missing or of another kind.
std::vector<std::uint32_t> Property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    if (name == XCB_ATOM_NONE)
        return values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 64), nullptr);
    if (reply != nullptr && reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// The X server counts in the screen's own pixels; Qt scales them (a scale
// factor, or one from the screen's dots per inch) and counts in its own. The
// two are converted as Qt converts them, about the window's screen's corner.
qreal ScaleOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    const qreal scale = handle != nullptr ? handle->devicePixelRatio() : 1.0;
    return scale > 0 ? scale : 1.0;
}

// rect scaled by factor about the corner of the window's screen.
QRect ScaledAboutScreen(const QWidget* window, const QRect& rect, qreal factor) {
    if (factor == 1.0)
        return rect;
    const QScreen* screen = window->screen();
    const QPoint origin = screen != nullptr ? screen->geometry().topLeft() : QPoint();
    return {(rect.topLeft() - origin) * factor + origin, rect.size() * factor};
}

QRect FromServerPixels(const QWidget* window, const QRect& native) {
    return ScaledAboutScreen(window, native, 1 / ScaleOf(window));
}

QRect ToServerPixels(const QWidget* window, const QRect& rect) {
    return ScaledAboutScreen(window, rect, ScaleOf(window));
}

QMargins FromServerPixels(const QWidget* window, const QMargins& native) {
    const qreal scale = ScaleOf(window);
    const auto one = [scale](int length) { return qRound(length / scale); };
    return {one(native.left()), one(native.top()), one(native.right()), one(native.bottom())};
}

// True when a frame of these extents, in the server's pixels, fits on the
// window's desktop; a window manager's absurd answer is not taken for one.
bool PlausibleFrame(const QWidget* window, const std::vector<std::uint32_t>& extents) {
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return false;
    const QSize desktop = screen->virtualGeometry().size() * ScaleOf(window);
    // 64 bits: each extent may be as large as 32 bits hold.
    return std::uint64_t(extents[0]) + extents[1] <= std::uint64_t(std::max(desktop.width(), 0)) &&
           std::uint64_t(extents[2]) + extents[3] <= std::uint64_t(std::max(desktop.height(), 0));
}

// The frame the window manager announces for the window, asked of the X
// server now: Qt renews its own idea of the frame only at a configure event,
// and a frame that arrives without one would stay unknown to it.
bool AnnouncedFrame(const QWidget* window, QMargins& frame) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    const std::vector<std::uint32_t> extents =
        Property32(c, static_cast<xcb_window_t>(id), Atoms(c).frameExtents, XCB_ATOM_CARDINAL);
    if (extents.size() != 4)
        return false;
    // A frame larger than the desktop is none the window can have: it is
    // taken as no frame, which leaves the frame known before in force.
    if (!PlausibleFrame(window, extents)) {
        frame = {};
        return true;
    }
    // left, right, top, bottom
    frame = FromServerPixels(
        window, QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3])));
    return true;
}

bool HeldByWindowManager(const QWidget* window) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    const TAtoms& atoms = Atoms(c);
    for (std::uint32_t state :
         Property32(c, static_cast<xcb_window_t>(id), atoms.state, XCB_ATOM_ATOM)) {
        if (state == atoms.maximizedVert || state == atoms.maximizedHorz ||
            state == atoms.fullscreen)
            return true;
    }
    return false;
}

// True once the window manager has mapped the window: before that it may
// still be taking the window in, and a request to place it can get lost.
bool MappedByServer(const QWidget* window, bool& mapped) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(id)), nullptr);
    // A window manager may map the window before its frame: mapped counts,
    // whether or not the frame is on screen yet.
    mapped = reply != nullptr && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return true;
}

bool OnX11() {
    return XConnection() != nullptr;
}

// Asks the X server (and so the window manager) for this client area
// itself: Qt sends a size only when it differs from the one Qt believes the
// window has.
bool ConfigureOnServer(const QWidget* window, const QRect& client) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    const QRect native = ToServerPixels(window, client);
    // x and y are signed, width and height not; each goes as 32 bits.
    const std::uint32_t values[] = {std::uint32_t(native.x()), std::uint32_t(native.y()),
                                    std::uint32_t(std::max(native.width(), 1)),
                                    std::uint32_t(std::max(native.height(), 1))};
    xcb_configure_window(c, static_cast<xcb_window_t>(id),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
    return true;
}

// The client area's size as the X server has it now, in Qt's pixels.
bool ServerSize(const QWidget* window, QSize& size) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(id)), nullptr);
    if (g != nullptr)
        size = QSize(g->width, g->height) * (1 / ScaleOf(window));
    std::free(g);
    return g != nullptr;
}

// The window's client area on the screen as the X server has it now, after
// whatever the window manager has done with the requests so far.
bool ServerGeometry(const QWidget* window, QRect& client) {
    xcb_connection_t* c = XConnection();
    const WId id = window->internalWinId();
    if (c == nullptr || id == 0)
        return false;
    const auto w = static_cast<xcb_window_t>(id);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_translate_coordinates_reply_t* t = nullptr;
    if (g != nullptr)
        t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, g->root, 0, 0),
                                            nullptr);
    const bool ok = g != nullptr && t != nullptr;
    if (ok)
        client = FromServerPixels(window, QRect(t->dst_x, t->dst_y, g->width, g->height));
    std::free(g);
    std::free(t);
    return ok;
}

#else

bool ServerSize(const QWidget* /*window*/, QSize& /*size*/) {
    return false;
}

bool ServerGeometry(const QWidget* /*window*/, QRect& /*client*/) {
    return false;
}

bool OnX11() {
    return false;
}

bool MappedByServer(const QWidget* /*window*/, bool& /*mapped*/) {
    return false;
}

bool AnnouncedFrame(const QWidget* /*window*/, QMargins& /*frame*/) {
    return false;
}

bool HeldByWindowManager(const QWidget* /*window*/) {
    return false;
}

bool ConfigureOnServer(const QWidget* /*window*/, const QRect& /*client*/) {
    return false;
}

#endif

class TFrameKeeper;

const char* const KeeperName = "qarnith2FrameKeeper";

// The watched windows by their native window, for the native event filter.
QHash<WId, TFrameKeeper*>& Keepers() {
    static QHash<WId, TFrameKeeper*> keepers;
    return keepers;
}

void ScheduleCheck(TFrameKeeper* keeper);

#ifdef QARNITH2_XCB
// Frames arrive as a reparenting, a property, or a configure event that
// changes nothing Qt would report: each of them has the window looked at
// again, once Qt has taken the event in.
class TFrameEvents : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t" || Keepers().isEmpty())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t window = XCB_WINDOW_NONE;
        switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY:
            window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
            break;
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
            break;
        case XCB_PROPERTY_NOTIFY:
            window = reinterpret_cast<const xcb_property_notify_event_t*>(event)->window;
            break;
        default:
            return false;
        }
        if (TFrameKeeper* keeper = Keepers().value(WId(window), nullptr))
            ScheduleCheck(keeper);
        return false;
    }
};

void WatchNativeEvents() {
    static TFrameEvents filter;
    static QPointer<QCoreApplication> installedOn;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || installedOn == app)
        return;
    app->installNativeEventFilter(&filter);
    installedOn = app;
}
#else
void WatchNativeEvents() {}
#endif

QMargins CurrentFrame(const QWidget* window) {
    QMargins frame;
    if (OnX11()) {
        // A hidden window has no frame under X; what Qt tells of it before
        // the window manager took the window in is a guess at best.
        if (!window->isVisible())
            return {};
        if (AnnouncedFrame(window, frame))
            return frame;
    }
    if (const QWindow* handle = window->windowHandle())
        return handle->frameMargins();
    return {};
}

bool Mapped(const QWidget* window) {
    bool mapped = false;
    if (MappedByServer(window, mapped))
        return mapped;
    return window->isVisible();
}

bool QtHoldsState(const QWidget* window) {
    return (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

// One per window: the frame the client area was placed for, and the whole
// window's normal place and size.
class TFrameKeeper : public QObject {
public:
    explicit TFrameKeeper(QWidget* window) : QObject(window), window_(window) {
        setObjectName(KeeperName);
        known_ = CurrentFrame(window);
        normal_ = window->geometry().marginsAdded(known_);
        answerWait_.setSingleShot(true);
        answerWait_.setInterval(AnswerWaitMs);
        connect(&answerWait_, &QTimer::timeout, this, [this] { AskServerAgain(); });
        window->installEventFilter(this);
        Register();
    }
    ~TFrameKeeper() override { Unregister(); }
    TFrameKeeper(const TFrameKeeper&) = delete;
    TFrameKeeper& operator=(const TFrameKeeper&) = delete;

    QRect Outer() const {
        if (requested_ || askedAtHide_ || WindowManagerHolds() || QtBehindServer())
            return normal_;
        return window_->geometry().marginsAdded(known_);
    }

    void Place(const QRect& outer) {
        normal_ = outer;
        askedAtHide_.reset(); // the program's own place and size from here
        if (window_->isVisible() && WindowManagerHolds())
            return; // applied when the window manager lets go
        const QRect client = outer.marginsRemoved(known_);
        Request(QRect(client.x(), client.y(), std::max(client.width(), 1),
                      std::max(client.height(), 1)));
    }

    bool WindowManagerHolds() const {
        return QtHoldsState(window_) || HeldByWindowManager(window_);
    }

    void Schedule() {
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            Check();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            switch (event->type()) {
            case QEvent::Show:
                // Before the window is mapped: the answer a hide cut short
                // may have reached Qt meanwhile, and is not the window's.
                if (askedAtHide_ && !event->spontaneous() &&
                    window_->geometry() != *askedAtHide_)
                    window_->setGeometry(*askedAtHide_);
                askedAtHide_.reset();
                [[fallthrough]];
            case QEvent::WinIdChange:
                Register();
                Check();
                Schedule();
                break;
            case QEvent::Hide:
                // A minimised window stays visible, and is left alone.
                if (!window_->isVisible())
                    Hidden();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                // The window manager's answer to that request, arriving
                // after the hide, would else pass for the window's size.
                if (askedAtHide_ && !window_->isVisible()) {
                    if (window_->geometry() != *askedAtHide_)
                        window_->setGeometry(*askedAtHide_);
                    break;
                }
                [[fallthrough]];
            case QEvent::WindowStateChange:
                // At once where the platform knows the frame already, and again
                // once the events that came with this one are in.
                Check();
                Schedule();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    void Check() {
        // A hidden window has no frame; it gets the same one back at its next
        // show, and keeps its place and size for it meanwhile.
        if (!window_->isVisible() || window_->isMinimized() || !Mapped(window_))
            return;
        if (WindowManagerHolds())
            return;
        const QMargins frame = CurrentFrame(window_);
        // A frame vanishing from a shown window is the window manager letting
        // go of it for a moment (at a hide and show); it comes back as it was.
        if (frame != known_ && !(frame.isNull() && !known_.isNull())) {
            known_ = frame;
            Request(normal_.marginsRemoved(frame));
            return;
        }
        if (requested_) {
            // While the window manager is still taking a window in, it may
            // answer a request with the place and size from before it; they
            // are not the user's. The request is made again until it holds.
            // A move to a third place at the asked size is the user's own,
            // and stands.
            const QRect now = window_->geometry();
            if (now != *requested_) {
                const bool stale =
                    now.size() != requested_->size() || now.topLeft() == askedFrom_.topLeft();
                if (stale && retries_ < MaxRetries) {
                    ++retries_;
                    window_->setGeometry(*requested_);
                    return;
                }
            } else {
                QRect server;
                if (ServerGeometry(window_, server) && !Near(server, *requested_)) {
                    // Not answered yet, or answered with the place and size
                    // from before while Qt holds the request for done.
                    if (!answerWait_.isActive())
                        answerWait_.start();
                    return;
                }
            }
            requested_.reset();
        }
        if (QtBehindServer())
            return; // the events still on their way bring Qt up to date
        normal_ = window_->geometry().marginsAdded(known_);
    }

    // A window hidden before the answer to a request came gets none, and its
    // events after the hide go unheeded: the request ends here, and the
    // asked client area is the one Qt gives the window again at its next
    // show. Otherwise the window keeps the size the X server has at the
    // hide: the last notice Qt took may carry one the server no longer
    // holds, or never held (the client area with the frame around it), and
    // the window would be stored and come back with it.
    void Hidden() {
        const QRect now = window_->geometry();
        QSize server;
        if (requested_) {
            askedAtHide_ = requested_;
            requested_.reset();
            if (now != *askedAtHide_)
                window_->setGeometry(*askedAtHide_);
        } else if (!WindowManagerHolds() && ServerSize(window_, server) &&
                   !Near(QRect(now.topLeft(), server), now)) {
            // A pixel off is rounding between the two kinds of pixels alone.
            window_->setGeometry(QRect(now.topLeft(), server));
        }
    }

    // A request Qt holds for done that the server still does not show: a
    // window manager taking the window in may have answered it with the size
    // from before, and Qt, believing the window has the asked size already,
    // would send only the place if asked again. The server is asked itself.
    void AskServerAgain() {
        QRect server;
        if (!requested_ || !window_->isVisible() || !Mapped(window_) ||
            window_->geometry() != *requested_ || !ServerGeometry(window_, server) ||
            Near(server, *requested_)) {
            Check();
            return;
        }
        // Counted apart from the stale answers: a window manager slow to
        // take the window in must not use up the retries that end the
        // request.
        if (askedAgain_ >= MaxRetries || !ConfigureOnServer(window_, *requested_))
            return;
        ++askedAgain_;
        answerWait_.start();
    }

    // True while the size Qt tells is not the one the X server has: a
    // window manager's answers sent before it took a request in may reach
    // Qt after the request held, and the size they carry is no longer the
    // window's. The server's own notice of the size comes after them.
    bool QtBehindServer() const {
        QSize server;
        if (!window_->isVisible() || !Mapped(window_) || !ServerSize(window_, server))
            return false;
        return !Near(QRect(window_->geometry().topLeft(), server), window_->geometry());
    }

    // The server's place and size, scaled to Qt's pixels, may be a pixel
    // off the asked one from rounding alone.
    static bool Near(const QRect& server, const QRect& asked) {
        const auto near = [](int a, int b) { return std::abs(std::int64_t(a) - b) <= 1; };
        return near(server.x(), asked.x()) && near(server.y(), asked.y()) &&
               near(server.width(), asked.width()) && near(server.height(), asked.height());
    }

    // Asks for this client area. Under a window manager the answer comes
    // later; until it does, the window's place and size are the asked ones.
    void Request(QRect client) {
        // A window of fixed size keeps it; only its place is asked for then.
        client.setSize(
            client.size().expandedTo(window_->minimumSize()).boundedTo(window_->maximumSize()));
        if (window_->isVisible() && Mapped(window_)) {
            requested_ = client;
            askedFrom_ = window_->geometry();
            retries_ = 0;
            askedAgain_ = 0;
        }
        if (client != window_->geometry())
            window_->setGeometry(client);
        else
            requested_.reset();
    }

    void Register() {
        const WId id = window_->internalWinId();
        if (id == registered_)
            return;
        Unregister();
        if (id == 0)
            return;
        Keepers().insert(id, this);
        registered_ = id;
        WatchNativeEvents();
    }

    void Unregister() {
        if (registered_ != 0 && Keepers().value(registered_, nullptr) == this)
            Keepers().remove(registered_);
        registered_ = 0;
    }

    // A window manager that keeps answering otherwise has the last word.
    static constexpr int MaxRetries = 10;
    // How long a request may go unanswered before the server is asked
    // again; asking twice for the same is harmless.
    static constexpr int AnswerWaitMs = 200;

    QWidget* window_;
    QMargins known_;
    QRect normal_;
    std::optional<QRect> requested_;
    // The request a hide ended, until the next show or placing.
    std::optional<QRect> askedAtHide_;
    QRect askedFrom_; // the place and size a request was made from
    int retries_ = 0;
    int askedAgain_ = 0; // times the server was asked itself
    QTimer answerWait_;
    WId registered_ = 0;
    bool pending_ = false;
};

void ScheduleCheck(TFrameKeeper* keeper) {
    keeper->Schedule();
}

TFrameKeeper* KeeperOf(const QWidget* window) {
    // The keeper has no meta-object of its own, so it is found by its name.
    auto* keeper = dynamic_cast<TFrameKeeper*>(
        window->findChild<QObject*>(KeeperName, Qt::FindDirectChildrenOnly));
    if (keeper == nullptr)
        keeper = new TFrameKeeper(const_cast<QWidget*>(window));
    return keeper;
}

} // namespace

QMargins FrameOf(const QWidget* window) {
    return CurrentFrame(window);
}

QRect OuterGeometry(const QWidget* window) {
    return KeeperOf(window)->Outer();
}

QSize OuterSize(const QWidget* window) {
    return OuterGeometry(window).size();
}

QPoint OuterPos(const QWidget* window) {
    return OuterGeometry(window).topLeft();
}

void SetOuterGeometry(QWidget* window, const QRect& outer) {
    KeeperOf(window)->Place(outer);
}

void SetOuterSize(QWidget* window, QSize outer) {
    TFrameKeeper* keeper = KeeperOf(window);
    keeper->Place(QRect(keeper->Outer().topLeft(), outer));
}

void SetOuterPos(QWidget* window, QPoint outer) {
    TFrameKeeper* keeper = KeeperOf(window);
    keeper->Place(QRect(outer, keeper->Outer().size()));
}

bool IsMaximised(const QWidget* window) {
    return KeeperOf(window)->WindowManagerHolds();
}

bool PlacesWindows() {
    // Qt's own knowledge of this is private; the platform's name is public.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {

// How much of the rectangle at pos with size the screen covers; 64 bits,
// since a stored size may be as large as an int holds.
std::int64_t Covered(const QRect& screen, QPoint pos, QSize size) {
    const std::int64_t left = std::max<std::int64_t>(pos.x(), screen.x());
    const std::int64_t top = std::max<std::int64_t>(pos.y(), screen.y());
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(pos.x()) + size.width(),
                                                      std::int64_t(screen.x()) + screen.width());
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(pos.y()) + size.height(),
                                                       std::int64_t(screen.y()) + screen.height());
    if (right <= left || bottom <= top)
        return 0;
    return (right - left) * (bottom - top);
}

// The start that puts a length wholly between first and first + room,
// moved as little as it can be.
int Within(int start, int length, int first, int room) {
    const std::int64_t last = std::int64_t(first) + room - length;
    return int(std::clamp<std::int64_t>(start, first, std::max<std::int64_t>(last, first)));
}

const QRect& AvailableOf(const TScreenArea& screen) {
    return screen.available.isEmpty() ? screen.geometry : screen.available;
}

// True when every part of the rectangle at pos with size lies on some
// screen's available area: a window across two monitors is as reachable as
// one on a single monitor. The rectangle is cut along every edge of the
// areas; each piece then lies wholly on an area or wholly off all of them.
bool Covered(QPoint pos, QSize size, const std::vector<TScreenArea>& screens) {
    const std::int64_t left = pos.x();
    const std::int64_t top = pos.y();
    const std::int64_t right = left + size.width();
    const std::int64_t bottom = top + size.height();
    std::vector<std::int64_t> xs{left, right};
    std::vector<std::int64_t> ys{top, bottom};
    for (const TScreenArea& screen : screens) {
        const QRect& area = AvailableOf(screen);
        for (const std::int64_t x : {std::int64_t(area.x()), std::int64_t(area.x()) + area.width()})
            if (x > left && x < right)
                xs.push_back(x);
        for (const std::int64_t y :
             {std::int64_t(area.y()), std::int64_t(area.y()) + area.height()})
            if (y > top && y < bottom)
                ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1])
                continue;
            const bool onOne = std::any_of(screens.begin(), screens.end(), [&](const auto& s) {
                const QRect& area = AvailableOf(s);
                return xs[i] >= area.x() && xs[i + 1] <= std::int64_t(area.x()) + area.width() &&
                       ys[j] >= area.y() && ys[j + 1] <= std::int64_t(area.y()) + area.height();
            });
            if (!onOne)
                return false;
        }
    }
    return true;
}

} // namespace

QRect PlaceOnScreen(QPoint pos, QSize size, const std::vector<TScreenArea>& screens) {
    // A rectangle holds one pixel at least.
    size = size.expandedTo(QSize(1, 1));
    if (screens.empty()) {
        // Nothing to judge against: as stored, as far as a rectangle holds it.
        const auto room = [](int start) { return std::int64_t(INT_MAX) - std::max(start, 0); };
        return {pos, QSize(int(std::min<std::int64_t>(size.width(), room(pos.x()))),
                           int(std::min<std::int64_t>(size.height(), room(pos.y()))))};
    }
    if (Covered(pos, size, screens))
        return {pos, size};
    std::size_t home = 0;
    std::int64_t most = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const std::int64_t covered = Covered(screens[i].geometry, pos, size);
        if (covered > most) {
            most = covered;
            home = i;
        }
    }
    const QRect& area = AvailableOf(screens[home]);
    const int width = std::min(size.width(), area.width());
    const int height = std::min(size.height(), area.height());
    return {Within(pos.x(), width, area.x(), area.width()),
            Within(pos.y(), height, area.y(), area.height()), width, height};
}

QSize StoredSize(QPoint pos, QSize stored, QSize design) {
    // The last pixel must be one an int can name.
    const auto holds = [](int start, int length) {
        return length > 0 && std::int64_t(start) + length - 1 <= INT_MAX;
    };
    return {holds(pos.x(), stored.width()) ? stored.width() : design.width(),
            holds(pos.y(), stored.height()) ? stored.height() : design.height()};
}

QPoint DesignPlace(int left, int bottom, QSize outer) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr)
        return {left, -bottom - outer.height()};
    const QRect area = primary->availableGeometry();
    return {area.x() + left, area.y() + area.height() - bottom - outer.height()};
}

std::vector<TScreenArea> Screens() {
    std::vector<TScreenArea> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr)
        return screens;
    screens.push_back({primary->geometry(), primary->availableGeometry()});
    // Only the screens of the desktop the windows open on: another X screen
    // is a desktop of its own, which no window of the program can reach.
    for (const QScreen* screen : primary->virtualSiblings())
        if (screen != primary)
            screens.push_back({screen->geometry(), screen->availableGeometry()});
    return screens;
}

QRect OnScreen(QPoint pos, QSize size) {
    return PlaceOnScreen(pos, size, Screens());
}

bool OnAScreen(QPoint point) {
    for (const TScreenArea& screen : Screens())
        if (screen.geometry.contains(point))
            return true;
    return false;
}
