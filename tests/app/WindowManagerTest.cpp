// The built program under real window managers: every window comes back
// where it was, at its size, start after start, and where the user moved it.
#include "GlobalsTestSupport.h"
#include "ModemSimulator.h"
#include "XTestDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using namespace globals_test;
using xtest::Rect;
using xtest::ToString;
using xtest::WaitFor;

namespace {

const char* const MainTitle = "Ombrelin/2 - V 3.23";
const char* const BookTitle = "Phone Book";
const char* const LogTitle = "LogForm";
constexpr std::uint32_t Backslash = 0x5c;
// How long a key is given to take effect before it is typed again.
constexpr int RetypeMs = 3000;
// How long a ring is given to bring the log window up before the line rings
// again, as a telephone line does every few seconds.
constexpr int RingAgainMs = 5000;

// One start of the program; killed when the test stops before the program
// ends by itself.
class TStarted {
public:
    explicit TStarted(pid_t pid) : pid_(pid) {}
    ~TStarted() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TStarted(const TStarted&) = delete;
    TStarted& operator=(const TStarted&) = delete;

    // True once the program has ended well after its main window's close;
    // fails saying how it did not.
    bool Ended() {
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        EXPECT_TRUE(ended) << "the program did not end after its main window's close";
        if (!ended)
            return false;
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended with status " << status;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_;
};

// What the profile holds of the three windows.
struct TStored {
    Rect book;
    Rect log;
    int mainLeft = 0;
    int mainTop = 0;
};

int Int(const KeyValues& keys, const std::string& name) {
    for (const auto& [key, value] : keys)
        if (key == name)
            return std::stoi(value);
    return -99999;
}

TStored ReadStored(const std::string& profile) {
    auto sections = Sections(profile);
    const KeyValues& book = sections["Phonebook"];
    const KeyValues& log = sections["Log"];
    const KeyValues& settings = sections["Settings"];
    return {{Int(book, "Left"), Int(book, "Top"), Int(book, "Width"), Int(book, "Height")},
            {Int(log, "Left"), Int(log, "Top"), Int(log, "Width"), Int(log, "Height")},
            Int(settings, "WLeft"),
            Int(settings, "WTop")};
}

std::string ToString(const TStored& s) {
    return "main " + std::to_string(s.mainLeft) + "," + std::to_string(s.mainTop) + "; book " +
           ToString(s.book) + "; log " + ToString(s.log);
}

void WriteProfile(const std::string& profile, const TStored& s) {
    Spit(profile, "[Settings]\r\nExists=1\r\nComPort=2\r\nModemType=0\r\nSRing=1\r\nWTop=" +
                      std::to_string(s.mainTop) + "\r\nWLeft=" + std::to_string(s.mainLeft) +
                      "\r\n[Phonebook]\r\nCloseOnLeave=0\r\nTop=" + std::to_string(s.book.y) +
                      "\r\nLeft=" + std::to_string(s.book.x) + "\r\nWidth=" +
                      std::to_string(s.book.width) + "\r\nHeight=" +
                      std::to_string(s.book.height) + "\r\n[Log]\r\nShow=1\r\nClose=0\r\nHeight=" +
                      std::to_string(s.log.height) + "\r\nWidth=" + std::to_string(s.log.width) +
                      "\r\nTop=" + std::to_string(s.log.y) + "\r\nLeft=" +
                      std::to_string(s.log.x) + "\r\n");
}

// What one run does to the windows besides showing them.
// AbsurdFrameAndMoveLog: a frame around the log window no screen can hold is
// announced for it, then the log window is moved.
enum class TTouch { Nothing, MoveMainAndBook, MaximiseBook, AbsurdFrameAndMoveLog };

class WindowManager : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        program_ = dir_.File("qarnith2");
        std::filesystem::create_symlink(QARNITH2_EXE, program_);
        profile_ = dir_.File("qarnith2.INI");
    }

    // The display of the given size, split into the given monitors; the
    // test is skipped when it cannot be had here.
    void Display(const std::string& screen = "1024x768", const std::vector<Rect>& monitors = {},
                 const std::string& secondScreen = {}) {
        const std::string why = x_.Start(GetParam(), screen, monitors, secondScreen);
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // The program with the display, the simulator's port and programEnv_.
    pid_t StartProgram() {
        std::vector<std::string> env{"DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb",
                                     "QARNITH2_COM2=" + sim_.SlavePath()};
        env.insert(env.end(), programEnv_.begin(), programEnv_.end());
        const pid_t pid = xtest::Spawn({program_, "LOG"}, xtest::Environment(env));
        EXPECT_GT(pid, 0);
        return pid;
    }

    // Two starts from the profile written: every window shows at placed
    // and stores it, and the second start changes nothing. Without
    // mainPlace the profile holds no place of the main window.
    void StartsAt(const TStored& written, const TStored& placed, bool mainPlace = true) {
        WriteProfile(profile_, written);
        if (!mainPlace) {
            std::string text = Slurp(profile_);
            const std::string keys = "WTop=" + std::to_string(written.mainTop) +
                                     "\r\nWLeft=" + std::to_string(written.mainLeft) + "\r\n";
            ASSERT_NE(text.find(keys), std::string::npos);
            text.erase(text.find(keys), keys.size());
            Spit(profile_, text);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            const TStored expected = Run(placed, TTouch::Nothing);
            if (HasFailure())
                return; // the program was stopped before it stored anything
            EXPECT_EQ(ToString(ReadStored(profile_)), ToString(expected));
            if (HasFailure())
                return;
        }
    }

    // The frame of the window titled title, once it is shown and framed at
    // where; fails with where it was seen last when it never gets there.
    // The main window's size is its own: only its corner counts there.
    void ExpectShownAt(const char* title, const Rect& where, bool sizeToo = true) {
        std::string seen = "never shown";
        const bool there = WaitFor([&] {
            const auto frame = x_.X().Frame(x_.X().Find(title));
            if (frame)
                seen = ToString(*frame);
            return frame && frame->x == where.x && frame->y == where.y &&
                   (!sizeToo || (frame->width == where.width && frame->height == where.height));
        });
        EXPECT_TRUE(there) << title << " expected at " << ToString(where) << ", seen " << seen;
    }

    xcb_window_t Shown(const char* title) {
        xcb_window_t window = XCB_WINDOW_NONE;
        EXPECT_TRUE(WaitFor([&] {
            window = x_.X().Find(title);
            return x_.X().Frame(window).has_value();
        })) << title << " never shown in a frame" << Seen(window);
        return window;
    }

    // What became of a window awaited in vain.
    std::string Seen(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE)
            return " (no such window among the window manager's)";
        return x_.X().Viewable(window) ? " (viewable, without a frame)" : " (not viewable)";
    }

    void Hidden(xcb_window_t window) {
        EXPECT_TRUE(WaitFor([&] { return !x_.X().Viewable(window); }))
            << "window " << window << " still viewable after its close";
    }

    // Does act until the window titled title shows, giving each try againMs
    // to bring it up. act returns what kept it from its part, or nothing.
    xcb_window_t ShownAfter(const char* title, int againMs,
                            const std::function<std::string()>& act) {
        xcb_window_t window = XCB_WINDOW_NONE;
        std::string missing;
        const bool shown = WaitFor([&] {
            missing = act();
            if (!missing.empty())
                return false;
            for (int waited = 0; waited < againMs; waited += xtest::PollMs) {
                window = x_.X().Find(title);
                if (x_.X().Frame(window))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(xtest::PollMs));
            }
            return false;
        });
        EXPECT_TRUE(shown) << title << " never showed"
                           << Seen(window)
                           << (missing.empty() ? "" : "; the last try: " + missing);
        return window;
    }

    // The main window's backslash brings the phone book up. A window that
    // the window manager maps at the same moment may take the focus again
    // before the key arrives, so the key is typed again until the book shows.
    xcb_window_t BookFromBackslash(xcb_window_t main) {
        return ShownAfter(BookTitle, RetypeMs, [&]() -> std::string {
            x_.X().Activate(main);
            // Asked again at the next try: a wait of its own here would
            // stretch the safety net around it.
            bool active = false;
            for (int waited = 0; !active && waited < RetypeMs; waited += xtest::PollMs) {
                active = x_.X().Active() == main && x_.X().InputFocus() == main;
                if (!active)
                    std::this_thread::sleep_for(std::chrono::milliseconds(xtest::PollMs));
            }
            if (!active)
                return "the main window was not activated (active " +
                       std::to_string(x_.X().Active()) + ", focus " +
                       std::to_string(x_.X().InputFocus()) + ", main " + std::to_string(main) + ")";
            x_.X().Type(main, Backslash);
            return {};
        });
    }

    // A ring brings the log window up. Each wait for a ring drains the port
    // when its worker starts, and a loaded machine may start it only after
    // the RING has arrived; so the line rings again until the window shows.
    xcb_window_t LogFromRing() {
        return ShownAfter(LogTitle, RingAgainMs, [&] {
            sim_.SendRing();
            return std::string();
        });
    }

    // One start and close of the program. Each window must show where the
    // profile says; touch then moves or maximises some. Returns what the
    // windows should store.
    TStored Run(const TStored& before, TTouch touch) {
        TStored expected = before;
        const pid_t pid = StartProgram();
        const xcb_window_t main = Shown(MainTitle);
        ShowAndTouch(main, before, touch, expected);

        int status = 0;
        if (HasFailure()) {
            // The later waits would only repeat the first difference, each
            // with a safety net of its own, past the test's time limit.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the program had ended by itself, status " << status;
                return expected;
            }
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return expected;
        }
        // The main window's close button ends the program.
        x_.X().Close(main);
        const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        EXPECT_TRUE(ended) << "the program did not end after its main window's close";
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return expected;
    }

    // Run's part while the program runs; it stops at the first failure.
    void ShowAndTouch(xcb_window_t main, const TStored& before, TTouch touch, TStored& expected) {
        if (HasFailure())
            return;
        ExpectShownAt(MainTitle, {before.mainLeft, before.mainTop, 0, 0}, false);

        // Three pop-ups of the log window, hidden in between: each shows
        // it at its place and size.
        for (int popup = 0; popup < 3; ++popup) {
            const xcb_window_t log = LogFromRing();
            if (!HasFailure())
                ExpectShownAt(LogTitle, before.log);
            if (HasFailure())
                return;
            if (popup < 2) {
                x_.X().Close(log);
                Hidden(log);
                if (HasFailure())
                    return;
            }
        }

        // The phone book from the main window's backslash, twice, hidden
        // in between.
        for (int show = 0; show < 2; ++show) {
            const xcb_window_t book = BookFromBackslash(main);
            if (!HasFailure())
                ExpectShownAt(BookTitle, before.book);
            if (HasFailure())
                return;
            if (show == 0) {
                x_.X().Close(book);
                Hidden(book);
                if (HasFailure())
                    return;
            }
        }

        const xcb_window_t book = x_.X().Find(BookTitle);
        if (touch == TTouch::MoveMainAndBook) {
            expected.mainLeft = before.mainLeft + 37;
            expected.mainTop = before.mainTop - 21;
            expected.book.x = before.book.x + 45;
            expected.book.y = before.book.y + 33;
            x_.X().Move(main, expected.mainLeft, expected.mainTop);
            x_.X().Move(book, expected.book.x, expected.book.y);
            ExpectShownAt(MainTitle, {expected.mainLeft, expected.mainTop, 0, 0}, false);
            if (!HasFailure())
                ExpectShownAt(BookTitle, expected.book);
        } else if (touch == TTouch::AbsurdFrameAndMoveLog) {
            const xcb_window_t log = x_.X().Find(LogTitle);
            x_.X().SetFrameExtents(log, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
            expected.log.x = before.log.x + 50;
            expected.log.y = before.log.y + 40;
            x_.X().Move(log, expected.log.x, expected.log.y);
            ExpectShownAt(LogTitle, expected.log);
            if (HasFailure())
                return;
            // The program has had its say on the move once the log window's
            // next pop-up is on screen.
            sim_.SendRing();
            Shown(LogTitle);
            ExpectShownAt(LogTitle, expected.log);
        } else if (touch == TTouch::MaximiseBook) {
            const xcb_window_t log = x_.X().Find(LogTitle);
            x_.X().Close(log);
            Hidden(log);
            x_.X().Maximise(book);
            const Rect work = x_.X().WorkArea();
            std::string seen;
            EXPECT_TRUE(WaitFor([&] {
                const auto frame = x_.X().Frame(book);
                seen = frame ? ToString(*frame) : "hidden";
                return x_.X().Maximised(book) && frame && frame->width == work.width &&
                       frame->y <= work.y + 1 && frame->y + frame->height >= work.height - 1;
            })) << "maximised book seen at "
                << seen << " in the work area " << ToString(work);
            if (HasFailure())
                return;
            // The program has had its say on the new size once the log
            // window's next pop-up is on screen; the book is still maximised.
            LogFromRing();
            const auto frame = x_.X().Frame(book);
            EXPECT_TRUE(x_.X().Maximised(book));
            EXPECT_TRUE(frame && frame->width == work.width) << (frame ? ToString(*frame) : "");
        }
    }

    xtest::TXDisplay x_;
    std::vector<std::string> programEnv_; // besides the display and the port
    modemsim::ModemSimulator sim_;
    TempDir dir_;
    std::string program_;
    std::string profile_;
};

} // namespace

TEST_P(WindowManager, EveryWindowComesBackWhereItWasAndWhereTheUserMovedIt) {
    Display();
    if (IsSkipped())
        return;
    // Phone-book heights in whole rows of 24, as the window keeps them.
    TStored stored{{100, 180, 300, 312}, {220, 150, 200, 300}, 200, 300};
    WriteProfile(profile_, stored);
    const TTouch runs[] = {TTouch::Nothing,      TTouch::Nothing, TTouch::MoveMainAndBook,
                           TTouch::Nothing,      TTouch::MaximiseBook, TTouch::Nothing,
                           TTouch::Nothing,      TTouch::Nothing};
    int run = 0;
    for (const TTouch touch : runs) {
        SCOPED_TRACE("run " + std::to_string(++run));
        // The last runs in the view with only the volume controls, which the
        // main window's first show switches to by hiding and showing it.
        if (run == 7) {
            std::string text = Slurp(profile_);
            const std::size_t at = text.find("WViewMode=0");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 11, "WViewMode=2");
            Spit(profile_, text);
        }
        const TStored expected = Run(stored, touch);
        if (HasFailure())
            return; // the program was stopped before it stored anything
        const TStored now = ReadStored(profile_);
        EXPECT_EQ(ToString(now), ToString(expected));
        if (HasFailure())
            return; // the later runs only repeat the first difference
        stored = now;
    }
}

// A profile written on a large screen, read on a small one: every window
// lies wholly on the screen, the ones that fit exactly where they were.
TEST_P(WindowManager, AProfileFromALargeScreenOpensEveryWindowOnASmallOne) {
    Display("800x600");
    if (IsSkipped())
        return;
    // The main window falls back to its design place, 123 above the bottom.
    const int mainTop = 600 - 123 - 295;
    {
        SCOPED_TRACE("docked");
        StartsAt({{1400, 700, 500, 360}, {1500, 800, 900, 700}, 1500, 800},
                 {{300, 240, 500, 360}, {0, 0, 800, 600}, 139, mainTop});
    }
    {
        SCOPED_TRACE("left of the screen");
        StartsAt({{-600, 30, 300, 240}, {-1152, 50, 300, 200}, 200, 250},
                 {{10, 30, 300, 240}, {0, 50, 300, 200}, 200, 250});
    }
    {
        SCOPED_TRACE("fits as it is");
        StartsAt({{500, 264, 300, 336}, {0, 0, 800, 600}, 375, 250},
                 {{500, 264, 300, 336}, {0, 0, 800, 600}, 375, 250});
    }
}

// Two monitors, a small primary one and a larger one beside it: a window on
// the larger one is judged against that one and stays where it was.
TEST_P(WindowManager, EveryWindowStaysOnTheMonitorItWasOn) {
    Display("2080x1024", {{0, 0, 800, 600}, {800, 0, 1280, 1024}});
    if (IsSkipped())
        return;
    {
        SCOPED_TRACE("on the larger one");
        StartsAt({{1300, 650, 500, 336}, {900, 100, 1100, 900}, 1500, 700},
                 {{1300, 650, 500, 336}, {900, 100, 1100, 900}, 1500, 700});
    }
    {
        // Mostly on the larger one, partly below the primary one's bottom
        // and past the right edge: moved onto the larger one, not the primary.
        SCOPED_TRACE("partly off the larger one");
        StartsAt({{1900, 800, 400, 312}, {700, 700, 400, 400}, 1500, 700},
                 {{1680, 712, 400, 312}, {800, 624, 400, 400}, 1500, 700});
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManager, ::testing::Values("openbox", "metacity"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

namespace {

// Layouts that Qt must not misjudge, with no window manager and with one.
class Desktop : public WindowManager {};

// A laptop of 1024x600 left of a larger primary monitor of 1920x1080.
const std::vector<Rect> LaptopBesidePrimary = {{1024, 0, 1920, 1080}, {0, 0, 1024, 600}};
// The main window's design place there: left 139, bottom 123 of the
// primary monitor, for its frame of 295.
constexpr int DesignLeft = 1024 + 139;
constexpr int DesignTop = 1080 - 123 - 295;

std::string TestName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0)
            ch = '_';
    return name;
}

} // namespace

// No place stored: the main window opens at its design place on the primary
// monitor, not below the laptop's screen, and keeps it.
TEST_P(Desktop, AFirstStartOpensTheMainWindowOnThePrimaryMonitor) {
    Display("2944x1080", LaptopBesidePrimary);
    if (IsSkipped())
        return;
    StartsAt({{1500, 300, 400, 312}, {1300, 100, 200, 300}, 0, 0},
             {{1500, 300, 400, 312}, {1300, 100, 200, 300}, DesignLeft, DesignTop}, false);
}

// The main window stored on a monitor that is gone comes back at its design
// place on the primary monitor.
TEST_P(Desktop, AMainWindowFromARemovedMonitorOpensOnThePrimary) {
    Display("2944x1080", {LaptopBesidePrimary[0]});
    if (IsSkipped())
        return;
    StartsAt({{1500, 300, 400, 312}, {1300, 100, 200, 300}, 300, 300},
             {{1500, 300, 400, 312}, {1300, 100, 200, 300}, DesignLeft, DesignTop});
}

// Windows across the laptop and the primary monitor, wholly on the two,
// stay exactly where they were.
TEST_P(Desktop, AWindowAcrossTwoMonitorsStaysWhereItWas) {
    Display("2944x1080", LaptopBesidePrimary);
    if (IsSkipped())
        return;
    StartsAt({{800, 200, 400, 312}, {900, 100, 400, 300}, 1000, 250},
             {{800, 200, 400, 312}, {900, 100, 400, 300}, 1000, 250});
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Desktop, ::testing::Values("none", "openbox"), TestName);

namespace {

// Desktops only a test without a window manager can set up.
class BareDesktop : public WindowManager {
protected:
    // The profile's places; the phone book's is the one the tests watch.
    const TStored stored_{{100, 180, 300, 312}, {220, 150, 200, 300}, 200, 250};
    // The client area the book keeps inside the frame the tests announce.
    const Rect framedBook_{101, 200, 298, 287};

    // The program started from stored_, with its phone book shown there.
    // Each test stops at its first failure: the later waits would each
    // spend their safety net on the same fault, past the test's time limit.
    void StartWithTheBook() {
        WriteProfile(profile_, stored_);
        started_.emplace(StartProgram());
        main_ = Shown(MainTitle);
        if (HasFailure())
            return;
        book_ = BookFromBackslash(main_);
        if (!HasFailure())
            ExpectShownAt(BookTitle, stored_.book);
    }

    // The frame a window manager gives the book: left, right, top, bottom.
    void FrameTheBook() { x_.X().SetFrameExtents(book_, 1, 1, 20, 5); }

    // Closes the program; it ends well, the book's stored place and size
    // unchanged by its frame.
    void EndWithTheBookAsStored() {
        x_.X().Close(main_);
        if (!started_->Ended())
            return;
        EXPECT_EQ(ToString(ReadStored(profile_).book), ToString(stored_.book));
    }

    std::optional<TStarted> started_;
    xcb_window_t main_ = XCB_WINDOW_NONE;
    xcb_window_t book_ = XCB_WINDOW_NONE;
};

// A window manager of the test's own, on its own connection: it maps every
// window and grants every move and resize asked for, except the resizes of a
// window it is told to hold back. Those it answers as a window manager
// still taking a window in may: with a notice of the asked place and size,
// while the window keeps its old ones.
class THoldingManager {
public:
    explicit THoldingManager(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_) != 0 || ::pipe(stop_) != 0)
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_change_window_attributes_checked(c_, root, XCB_CW_EVENT_MASK, &mask));
        ok_ = error == nullptr;
        std::free(error);
        if (ok_)
            thread_ = std::thread([this] { Run(); });
    }
    ~THoldingManager() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const int fd : stop_)
            if (fd >= 0)
                ::close(fd);
        xcb_disconnect(c_);
    }
    THoldingManager(const THoldingManager&) = delete;
    THoldingManager& operator=(const THoldingManager&) = delete;

    bool Ok() const { return ok_; }
    // The next count resizes asked for window w are left unmade.
    void HoldResizes(xcb_window_t w, int count) {
        heldLeft_ = count;
        held_ = w;
    }
    int Held() const { return heldCount_; }

private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0 ||
                xcb_connection_has_error(c_) != 0)
                return;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                Handle(event);
                std::free(event);
            }
            xcb_flush(c_);
        }
    }

    void Handle(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            xcb_map_window(c_, reinterpret_cast<const xcb_map_request_event_t*>(event)->window);
            break;
        case XCB_CONFIGURE_REQUEST: {
            const auto* r = reinterpret_cast<const xcb_configure_request_event_t*>(event);
            const std::uint16_t sized = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
            if (r->window == held_ && (r->value_mask & sized) != 0 && heldLeft_ > 0) {
                --heldLeft_;
                ++heldCount_;
                Notify(*r);
                break;
            }
            // The values in the order of their bits in the mask.
            std::vector<std::uint32_t> values;
            const std::uint32_t all[] = {std::uint32_t(r->x),      std::uint32_t(r->y),
                                         r->width,                 r->height,
                                         r->border_width,          r->sibling,
                                         r->stack_mode};
            for (int bit = 0; bit < 7; ++bit)
                if ((r->value_mask & (1U << bit)) != 0)
                    values.push_back(all[bit]);
            xcb_configure_window(c_, r->window, r->value_mask, values.data());
            break;
        }
        default:
            break;
        }
    }

    void Notify(const xcb_configure_request_event_t& r) {
        xcb_configure_notify_event_t e{};
        e.response_type = XCB_CONFIGURE_NOTIFY;
        e.event = r.window;
        e.window = r.window;
        e.above_sibling = XCB_WINDOW_NONE;
        e.x = r.x;
        e.y = r.y;
        e.width = r.width;
        e.height = r.height;
        xcb_send_event(c_, 0, r.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
    }

    xcb_connection_t* c_;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::atomic<xcb_window_t> held_{XCB_WINDOW_NONE};
    std::atomic<int> heldLeft_{0};
    std::atomic<int> heldCount_{0};
    std::thread thread_;
};

} // namespace

// Two X screens: the program's windows are judged by the screen they open
// on (800x600), not by the larger other one they can never be shown on.
TEST_P(BareDesktop, OnlyTheScreensOfTheProgramsOwnXScreenCount) {
    Display("800x600", {}, "1920x1080");
    if (IsSkipped())
        return;
    StartsAt({{600, 400, 400, 288}, {1000, 700, 500, 300}, 1500, 800},
             {{400, 312, 400, 288}, {300, 300, 500, 300}, 139, 600 - 123 - 295});
}

// Sizes no window can have open at the design's; a frame no screen can hold
// is not taken for the window's, and the user's move stands.
TEST_P(BareDesktop, AbsurdSizesAndFramesLeaveEveryWindowWhole) {
    Display();
    if (IsSkipped())
        return;
    StartsAt({{50, 60, INT32_MAX, 240}, {150, 100, 333, INT32_MIN}, 200, 250},
             {{50, 60, 300, 240}, {150, 100, 333, 300}, 200, 250});
    if (HasFailure())
        return;
    const TStored stored = ReadStored(profile_);
    const TStored expected = Run(stored, TTouch::AbsurdFrameAndMoveLog);
    EXPECT_EQ(ToString(ReadStored(profile_)), ToString(expected));
}

// A window manager's answers sent before it took the program's request in
// may reach the program after the request held; the size they carry is no
// longer the window's, and the stored size never grows by the frame. Played
// by hand: the frame is announced only once the book shows, and a notice of
// the book's size before its frame came arrives after the program's resize.
TEST_P(BareDesktop, AnOldSizeArrivingLateLeavesTheStoredSizeAlone) {
    Display();
    if (IsSkipped())
        return;
    StartWithTheBook();
    if (HasFailure())
        return;
    FrameTheBook();
    ExpectShownAt(BookTitle, framedBook_);
    if (HasFailure())
        return;
    // The program has taken its resize in once the log window is on screen.
    const xcb_window_t log = LogFromRing();
    if (HasFailure())
        return;
    x_.X().Configured(book_, stored_.book);
    // The close comes after the old notice on the same connection, so the
    // program has had it once the log window is gone. Qt takes only the
    // last of the notices it has at hand: the next one waits till then.
    x_.X().Close(log);
    Hidden(log);
    if (HasFailure())
        return;
    x_.X().Configured(book_, framedBook_);
    ExpectShownAt(BookTitle, framedBook_);
    if (!HasFailure())
        EndWithTheBookAsStored();
}

// A notice that the book's client area has the whole window's size, which
// the server never held, as the last one the program takes before the book
// is hidden: the stored size is still the whole window's, not the client
// area's with the frame added.
TEST_P(BareDesktop, ANoticeOfTheFramedSizeBeforeTheHideLeavesTheStoredSizeAlone) {
    Display();
    if (IsSkipped())
        return;
    StartWithTheBook();
    if (HasFailure())
        return;
    FrameTheBook();
    ExpectShownAt(BookTitle, framedBook_);
    if (HasFailure())
        return;
    // The program has taken its resize in once the log window is on screen.
    LogFromRing();
    if (HasFailure())
        return;
    // The close comes after the notice on the same connection.
    x_.X().Configured(book_,
                      {framedBook_.x, framedBook_.y, stored_.book.width, stored_.book.height});
    x_.X().Close(book_);
    Hidden(book_);
    if (!HasFailure())
        EndWithTheBookAsStored();
}

// A resize the window manager answered without making it: the window still
// gets the size its frame leaves it, and its stored size is not changed.
TEST_P(BareDesktop, AResizeTheWindowManagerLeftUnmadeIsAskedForAgain) {
    Display();
    if (IsSkipped())
        return;
    THoldingManager manager(x_.Display());
    ASSERT_TRUE(manager.Ok());
    StartWithTheBook();
    if (HasFailure())
        return;
    manager.HoldResizes(book_, 1);
    FrameTheBook();
    ExpectShownAt(BookTitle, framedBook_);
    EXPECT_EQ(manager.Held(), 1);
    if (!HasFailure())
        EndWithTheBookAsStored();
}

INSTANTIATE_TEST_SUITE_P(NoWindowManager, BareDesktop, ::testing::Values("none"), TestName);

namespace {

// A scaled desktop: the window manager's pixels are the screen's, the
// program's are Qt's, scaled by QT_SCALE_FACTOR or by Xft.dpi. Each row is
// a window manager and, after "@", the factor or "dpi" and Xft.dpi.
class Scaled : public WindowManager {
protected:
    void ScaledDisplay() {
        const std::string param = GetParam();
        const std::string wm = param.substr(0, param.find('@'));
        const std::string scale = param.substr(param.find('@') + 1);
        const std::string why = x_.Start(wm, "1280x1024");
        if (!why.empty())
            GTEST_SKIP() << why;
        if (scale.rfind("dpi", 0) == 0) {
            x_.X().SetDpi(std::stoi(scale.substr(3)));
            factor_ = std::stoi(scale.substr(3)) / 96.0;
        } else {
            programEnv_.push_back("QT_SCALE_FACTOR=" + scale);
            factor_ = std::stod(scale);
        }
    }

    // The whole window, in the screen's pixels, once its client area is
    // width x height.
    Rect ResizedTo(xcb_window_t window, int width, int height) {
        std::string seen = "never shown";
        std::optional<Rect> frame;
        const bool there = WaitFor([&] {
            const auto client = x_.X().Geometry(window);
            frame = x_.X().Frame(window);
            if (client && frame)
                seen = ToString(*client) + " in " + ToString(*frame);
            return client && frame && client->width == width && client->height == height;
        });
        EXPECT_TRUE(there) << "asked for " << width << "x" << height << ", seen " << seen;
        return frame.value_or(Rect{});
    }

    // Within two pixels: what rounding between the two kinds of pixels may
    // take or add.
    static bool Near(int a, double b) { return std::abs(a - b) <= 2; }

    // The whole window once it is shown near where, within slack pixels
    // each way (a frame's own size is the window manager's).
    Rect ShownNear(xcb_window_t window, const Rect& where, int slack = 2) {
        std::string seen = "never shown";
        std::optional<Rect> frame;
        const auto near = [slack](int a, int b) { return std::abs(a - b) <= slack; };
        const bool there = WaitFor([&] {
            frame = x_.X().Frame(window);
            if (frame)
                seen = ToString(*frame);
            return frame && near(frame->x, where.x) && near(frame->y, where.y) &&
                   near(frame->width, where.width) && near(frame->height, where.height);
        });
        EXPECT_TRUE(there) << "expected near " << ToString(where) << ", seen " << seen;
        return frame.value_or(Rect{});
    }

    double factor_ = 1;
};

} // namespace

// The window manager resizes and moves the log window for the user: each
// resize stands, the window's next pop-up shows it there, the last place and
// size are stored, and the next start shows the window there again, to the
// pixel as far as rounding between the two kinds of pixels lets it.
TEST_P(Scaled, TheWindowManagersResizesStandAndAreStored) {
    ScaledDisplay();
    if (IsSkipped())
        return;
    // Each step waits for what the one before it did, so the test stops at
    // its first failure: the later waits would each spend their safety net
    // on the same fault, past the test's time limit.
    const Rect written{220, 150, 200, 300};
    WriteProfile(profile_, {{100, 180, 300, 312}, written, 20, 20});
    TStarted program(StartProgram());
    Shown(MainTitle);
    if (HasFailure())
        return;
    const Rect scaled{int(written.x * factor_), int(written.y * factor_),
                      int(written.width * factor_), int(written.height * factor_)};
    ShownNear(LogFromRing(), scaled);
    if (HasFailure())
        return;
    // Hidden and shown again, the window has its frame and its place, and
    // the program is done placing it, before the user touches it.
    x_.X().Close(x_.X().Find(LogTitle));
    Hidden(x_.X().Find(LogTitle));
    if (HasFailure())
        return;
    sim_.SendRing();
    const xcb_window_t log = Shown(LogTitle);
    const Rect first = HasFailure() ? Rect{} : ShownNear(log, scaled);
    if (HasFailure())
        return;
    std::cout << "log window first at " << ToString(first) << " at " << factor_ << "\n";
    for (const auto& [width, height] : {std::pair{320, 310}, {340, 320}, {360, 330}}) {
        x_.X().Resize(log, width, height);
        ResizedTo(log, width, height);
        if (HasFailure())
            return;
    }
    x_.X().Resize(log, 380, 340, 300, 200);
    Rect resized = ResizedTo(log, 380, 340);
    if (HasFailure())
        return;
    EXPECT_TRUE(WaitFor([&] {
        resized = x_.X().Frame(log).value_or(Rect{});
        return resized.x == 300 && resized.y == 200;
    })) << "moved to "
        << ToString(resized);
    if (HasFailure())
        return;
    // Hidden, the program has taken in every change before; its next
    // pop-up shows it where the window manager left it.
    x_.X().Close(log);
    Hidden(log);
    if (HasFailure())
        return;
    sim_.SendRing();
    const xcb_window_t again = Shown(LogTitle);
    if (HasFailure())
        return;
    ShownNear(again, resized);
    if (HasFailure())
        return;
    x_.X().Close(x_.X().Find(MainTitle));
    if (!program.Ended())
        return;
    const Rect stored = ReadStored(profile_).log;
    std::cout << "resized to " << ToString(resized) << ", stored " << ToString(stored) << "\n";
    EXPECT_TRUE(Near(stored.x, resized.x / factor_) && Near(stored.y, resized.y / factor_) &&
                Near(stored.width, resized.width / factor_) &&
                Near(stored.height, resized.height / factor_))
        << "resized to " << ToString(resized) << " at " << factor_ << ", stored "
        << ToString(stored);

    // The next start: the same place and size, stored unchanged.
    TStarted next(StartProgram());
    Shown(MainTitle);
    if (HasFailure())
        return;
    ShownNear(LogFromRing(), resized);
    if (HasFailure())
        return;
    x_.X().Close(x_.X().Find(MainTitle));
    if (!next.Ended())
        return;
    EXPECT_EQ(ToString(ReadStored(profile_).log), ToString(stored));
}

INSTANTIATE_TEST_SUITE_P(ScaledWindowManagers, Scaled,
                         ::testing::Values("openbox@1.25", "openbox@1.5", "metacity@1.5", "openbox@2",
                                           "openbox@dpi120"),
                         TestName);
