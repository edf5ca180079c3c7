// The built program under real window managers: every window comes back
// where it was, at its size, start after start, and where the user moved it.
#include "GlobalsTestSupport.h"
#include "ModemSimulator.h"
#include "XTestDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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
enum class TTouch { Nothing, MoveMainAndBook, MaximiseBook };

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
    void Display(const std::string& screen = "1024x768", const std::vector<Rect>& monitors = {}) {
        const std::string why = x_.Start(GetParam(), screen, monitors);
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // Two starts from the profile written: every window shows at placed
    // and stores it, and the second start changes nothing.
    void StartsAt(const TStored& written, const TStored& placed) {
        WriteProfile(profile_, written);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            const TStored expected = Run(placed, TTouch::Nothing);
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
        })) << title;
        return window;
    }

    void Hidden(xcb_window_t window) {
        EXPECT_TRUE(WaitFor([&] { return !x_.X().Viewable(window); }));
    }

    // Does act (false: it could not) until the window titled title shows,
    // giving each try againMs to bring it up.
    xcb_window_t ShownAfter(const char* title, int againMs, const std::function<bool()>& act) {
        xcb_window_t window = XCB_WINDOW_NONE;
        const bool shown = WaitFor([&] {
            if (!act())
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
                           << (window == XCB_WINDOW_NONE ? " (no such window)"
                               : x_.X().Viewable(window) ? " (viewable, without a frame)"
                                                         : " (not viewable)");
        return window;
    }

    // The main window's backslash brings the phone book up. A window that
    // the window manager maps at the same moment may take the focus again
    // before the key arrives, so the key is typed again until the book shows.
    xcb_window_t BookFromBackslash(xcb_window_t main) {
        return ShownAfter(BookTitle, RetypeMs, [&] {
            x_.X().Activate(main);
            if (!WaitFor([&] { return x_.X().Active() == main && x_.X().InputFocus() == main; }))
                return false;
            x_.X().Type(main, Backslash);
            return true;
        });
    }

    // A ring brings the log window up. Each wait for a ring drains the port
    // when its worker starts, and a loaded machine may start it only after
    // the RING has arrived; so the line rings again until the window shows.
    xcb_window_t LogFromRing() {
        return ShownAfter(LogTitle, RingAgainMs, [&] {
            sim_.SendRing();
            return true;
        });
    }

    // One start and close of the program. Each window must show where the
    // profile says; touch then moves or maximises some. Returns what the
    // windows should store.
    TStored Run(const TStored& before, TTouch touch) {
        TStored expected = before;
        const pid_t pid = xtest::Spawn(
            {program_, "LOG"},
            xtest::Environment({"DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb",
                                "QARNITH2_COM2=" + sim_.SlavePath()}));
        EXPECT_GT(pid, 0);

        const xcb_window_t main = Shown(MainTitle);
        ExpectShownAt(MainTitle, {before.mainLeft, before.mainTop, 0, 0}, false);

        // Three pop-ups of the log window, hidden in between: each shows
        // it at its place and size.
        for (int popup = 0; popup < 3; ++popup) {
            const xcb_window_t log = LogFromRing();
            ExpectShownAt(LogTitle, before.log);
            if (popup < 2) {
                x_.X().Close(log);
                Hidden(log);
            }
        }

        // The phone book from the main window's backslash, twice, hidden
        // in between.
        for (int show = 0; show < 2; ++show) {
            const xcb_window_t book = BookFromBackslash(main);
            ExpectShownAt(BookTitle, before.book);
            if (show == 0) {
                x_.X().Close(book);
                Hidden(book);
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
            ExpectShownAt(BookTitle, expected.book);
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
            })) << "maximised book seen at " << seen << " in the work area " << ToString(work);
            // The program has had its say on the new size once the log
            // window's next pop-up is on screen; the book is still maximised.
            LogFromRing();
            const auto frame = x_.X().Frame(book);
            EXPECT_TRUE(x_.X().Maximised(book));
            EXPECT_TRUE(frame && frame->width == work.width) << (frame ? ToString(*frame) : "");
        }

        // The main window's close button ends the program.
        x_.X().Close(main);
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        EXPECT_TRUE(ended);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return expected;
    }

    xtest::TXDisplay x_;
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
