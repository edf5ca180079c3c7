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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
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
enum class TPhase { Starting, WindowsUp, Closing, Saved, FailureBox, Done };
// Atomic: the platform's own threads read it on their way out.
std::atomic<TPhase> phase{TPhase::Starting};
pthread_t mainThread;
// A library's child process (D-Bus starting its daemon) ends through the same
// exit and _exit: the hook is the program's process's alone.
pid_t mainProcess = -1;

bool OnMainThread() {
    return ::getpid() == mainProcess && pthread_equal(pthread_self(), mainThread);
}

// How long an end from another thread waits for the main thread's close.
constexpr int OtherThreadsEndAfterMs = 20000;

// The process's end itself, past every exit handler and past the _exit below.
[[noreturn]] void EndProcess(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

// Qt's platforms end the process from inside their event processing when the
// connection to the display breaks: X11 with exit(1) ("The X11 connection
// broke"), Wayland with _exit(1) ("The Wayland connection broke"). No signal,
// no event and no return from the loop comes first, and those messages are no
// interface to rely on. exit() and _exit() are the points every such end
// passes through, so a handler of both does the same close a signal does,
// without touching a window or running a loop (the display is gone): hang up
// and log a call, save the settings, the windows' sections and the phone book,
// close the port; then the process ends with 0. On the start-up failure box
// there is nothing to save: it ends with 0 as a signal ends it there. The
// exit handler is installed once the windows (or that box) exist, so it runs
// before the static clean-up of what they use. Only the main thread may do
// this; an end elsewhere, before the windows or after ProgramMain keeps its
// own course, and so does the failure box's own start without a display.
void OnExit() {
    if (!OnMainThread())
        return;
    switch (phase.load()) {
    case TPhase::Starting:
    case TPhase::Done:
        return;
    case TPhase::FailureBox:
        if (Application() == nullptr)
            return;
        break;
    case TPhase::WindowsUp:
        phase = TPhase::Closing;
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
        break;
    case TPhase::Closing: // an end from within the close: what is saved stays
    case TPhase::Saved:
        break;
    }
    FreeGlobals();
    std::fflush(nullptr);
    phase = TPhase::Done;
    EndProcess(0);
}

void InstallExitHook() {
    static const bool installed = (std::atexit(OnExit), true);
    (void)installed;
}

// The last-resort box for an exception that escaped start-up or shutdown.
void ShowFailureBox(const std::string& message) {
    phase = TPhase::FailureBox;
    InstallExitHook();
    ShowLastResortBox(message);
}

} // namespace

// Qt's Wayland platform ends the process with _exit, which runs no exit
// handler: this definition, exported to the libraries ahead of the C
// library's, lets the hook above see that end too. Every other _exit goes
// straight on to the kernel.
extern "C" [[noreturn]] void _exit(int status) noexcept {
    // Wayland's event threads see the broken connection too, and may end the
    // process while the main thread, which sees it as well, is closing. Such
    // a thread leaves the end to the main thread while anything is left to
    // save, and ends the process with 0 once nothing is; should the main
    // thread never end it, it does so itself after a bound well past the
    // close's.
    if (::getpid() == mainProcess && !OnMainThread()) {
        for (int waited = 0; waited < OtherThreadsEndAfterMs; waited += 100) {
            const TPhase now = phase.load();
            if (now == TPhase::Starting)
                break;
            if (now != TPhase::WindowsUp && now != TPhase::Closing)
                EndProcess(0);
            ::usleep(100 * 1000);
        }
    }
    OnExit();
    EndProcess(status);
}

int ProgramMain(int argc, char** argv) {
    mainThread = pthread_self();
    mainProcess = ::getpid();
    phase = TPhase::Starting;
    try {
        // Nothing is written before the windows exist: until the watch below,
        // a signal ends the program at once, even while the display is being
        // opened (a library may hold the main thread there for good).
        TSignalWatch::EndAtOnceOnSignal();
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
        // From here on log-out and Ctrl+C close the dialer as its window's
        // close button does, so that the settings and the phone book are saved: every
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
        ShowFailureBox(e.Message());
    } catch (const std::exception& e) {
        ShowFailureBox(e.what());
    } catch (...) {
        ShowFailureBox("Unknown exception");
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
