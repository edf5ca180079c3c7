// The process entry: start-up, the message loop and shutdown.
#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "Globals.h"
#include "Led.h"
#include "LogForm.h"
#include "Modem.h"
#include "Phn.h"
#include "PhnBook.h"
#include "SettingsForm.h"
#include "SignalWatch.h"
#include "Dialogs.h"
#include "TApplication.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Ends the loop once the main window has really closed (its close handler
// may refuse); the other windows only hide when closed.
class TMainWindowWatch : public QObject {
public:
    explicit TMainWindowWatch(QWidget* window) : window_(window) {
        window_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close) {
            QTimer::singleShot(0, this, [this] {
                if (!window_->isVisible())
                    QApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget* window_;
};

// Creates one window; a failure is reported through the application's
// exception event and leaves the form variable empty.
template <typename Form> void CreateForm(Form*& variable) {
    GuardedCall([&variable] { variable = new Form(); });
}

template <typename Form> void DestroyForm(Form*& variable) {
    GuardedCall([&variable] {
        Form* form = variable;
        delete form;
    });
    variable = nullptr;
}

void DestroyWindows() {
    DestroyForm(LogForm);
    DestroyForm(PhoneBookForm);
    DestroyForm(SettingsForm);
    DestroyForm(Form1);
}

// The windows go before the application object, while the profile is open.
struct TWindowsGuard {
    ~TWindowsGuard() { DestroyWindows(); }
};

// What failed to save at shutdown, once: in one box when the user closed the
// window, on standard error when the program was ended from outside (nobody
// may be there to answer a box, and the exit must not wait for one).
void ReportShutdownFailures(bool toUser) {
    const std::vector<TShutdownFailure> failures = TakeShutdownFailures();
    if (failures.empty())
        return;
    if (!toUser) {
        for (const TShutdownFailure& f : failures)
            std::fprintf(stderr, "qarnith2: %s: %s\n", f.fileName.c_str(), f.message.c_str());
        return;
    }
    std::vector<std::string> messages;
    for (const TShutdownFailure& f : failures)
        if (std::find(messages.begin(), messages.end(), f.message) == messages.end())
            messages.push_back(f.message);
    std::string text;
    for (const std::string& m : messages)
        text += (text.empty() ? "" : "\r\n") + m;
    WarningBox(text);
}

// Where the program stands, for the exit hook below.
enum class TPhase { Starting, WindowsUp, Saved, Done };
TPhase phase = TPhase::Starting;
pthread_t mainThread;

// Qt's X11 platform ends the process with exit(1) from inside its event
// processing when the connection to the X server breaks ("The X11 connection
// broke"): no signal, no event and no return from the loop comes first, and
// that message is no interface to rely on. exit() is the one point every such
// end passes through, so a handler of it does the same close a signal does,
// without touching a window or running a loop (the display is gone): hang up
// and log a call, save the settings, the windows' sections and the phone book,
// close the port; then the process ends with 0. It is installed once the
// windows exist, so it runs before the static clean-up of what they use.
// Only the main thread may do this; an exit elsewhere, before the windows or
// after ProgramMain keeps its own course.
void OnExit() {
    if (!pthread_equal(pthread_self(), mainThread))
        return;
    if (phase == TPhase::Starting || phase == TPhase::Done)
        return;
    if (phase == TPhase::WindowsUp) {
        phase = TPhase::Saved;
        if (TApplication* app = Application())
            app->MarkTerminated();
        try {
            if (Form1 != nullptr)
                Form1->Form1OnClose();
        } catch (...) {
        }
        try {
            if (PhoneBookForm != nullptr)
                PhoneBookForm->PhoneBookFormOnDestroy(PhoneBookForm->Window());
        } catch (...) {
        }
        try {
            if (LogForm != nullptr)
                LogForm->LogFormOnDestroy(LogForm->Window());
        } catch (...) {
        }
        ReportShutdownFailures(false);
    }
    FreeGlobals();
    std::fflush(nullptr);
    ::_exit(0);
}

void InstallExitHook() {
    static const bool installed = (std::atexit(OnExit), true);
    (void)installed;
}

} // namespace

int ProgramMain(int argc, char** argv) {
    mainThread = pthread_self();
    phase = TPhase::Starting;
    try {
        // Before anything is written: a signal from here on waits for the
        // loop and ends the program in the same orderly way.
        TSignalWatch::CatchSignals();
        CommdataUnitInit();
        CommexUnitInit();
        ModemUnitInit();
        CommThrdUnitInit();
        GlobalsUnitInit(argc, argv);
        LEDUnitInit();
        LogUnitInit();
        PhnUnitInit();
        PhnbookUnitInit();

        TApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        // Log-out and Ctrl+C close the dialer as its window's close button
        // does, so that the settings and the phone book are saved: every
        // dialog ends unanswered and every loop returns first, and the main
        // window closes below, where no handler is still half-way through.
        TSignalWatch signalWatch([] {
            if (TApplication* a = Application())
                a->Terminate();
        });
        {
            TWindowsGuard windows;

            // The main window comes first; its creation handler runs before
            // the other windows exist.
            CreateForm(Form1);
            app.SetHintPause(0);
            CreateForm(SettingsForm);
            CreateForm(PhoneBookForm);
            CreateForm(LogForm);

            if (Form1 != nullptr) {
                InstallExitHook();
                phase = TPhase::WindowsUp;
                TMainWindowWatch watch(Form1->Window());
                Form1->Window()->show();
                if (Form1->Window()->isVisible() && !app.Terminated())
                    app.exec();
                // Ended from outside, perhaps while the first show waited for
                // the settings: the close the user's click would have made.
                // Once closed, a second close does nothing.
                Form1->Window()->close();
            }
        }
        phase = TPhase::Saved;
        ReportShutdownFailures(!app.Terminated());
    } catch (const Exception& e) {
        ShowLastResortBox(e.Message());
    } catch (const std::exception& e) {
        ShowLastResortBox(e.what());
    } catch (...) {
        ShowLastResortBox("Unknown exception");
    }
    phase = TPhase::Done;
    FreeGlobals();
    return 0;
}

#ifndef QARNITH2_NO_MAIN
int main(int argc, char** argv) {
    return ProgramMain(argc, argv);
}
#endif
