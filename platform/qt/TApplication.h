#pragma once

#include "Exception.h"

#include <QApplication>

#include <functional>
#include <string>

// The application object: the message loop, plus the application-wide
// exception event. Every event and message handler runs through notify(), so
// an exception escaping any of them ends up in one place; it is handed to the
// installed handler and the loop goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    using ExceptionHandler = std::function<void(const Exception&)>;

    // Without a display the application object cannot exist: the process
    // then ends with status 1 and one line on standard error that names the
    // platform and the display tried, instead of Qt's abort.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The application's exception event. An empty handler restores the
    // default report.
    void SetOnException(ExceptionHandler handler);
    const ExceptionHandler& OnException() const { return onException_; }

    // Reports an exception through the installed handler, or the default
    // report when none is installed. Never throws.
    void HandleException(const Exception& e);

    // Ends the program from outside the user's hands (a signal): every modal
    // dialog or box ends unanswered, every event loop, nested ones included,
    // returns, and no message box opens from here on. The caller of the main
    // loop then closes the main window, after the nested loops have unwound,
    // so nothing that runs after a modal loop meets a half-closed window.
    // A second call does nothing.
    void Terminate();
    // Terminate was called, or the program is ending without its windows.
    bool Terminated() const { return terminated_; }
    // Marks the end without touching any window or loop: the display is gone.
    void MarkTerminated() { terminated_ = true; }

    // Delay before a control's hint appears; the platform default is 1000 ms.
    void SetHintPause(int ms);
    int HintPause() const;

    // The default report: a warning box with the message; EAbort is silent.
    static void DefaultReport(const Exception& e);

    // Exceptions that unwound through Qt's code to notify: each one came from
    // a handler bound without the guard below, a fault to mend.
    int UnguardedExceptions() const { return unguarded_; }

private:
    int unguarded_ = 0;
    bool terminated_ = false;
    ExceptionHandler onException_;
};

// The one application object, or null before it exists.
TApplication* Application();

// Runs fn and passes any exception that escapes it to the application's
// exception event. True when fn ended normally.
bool GuardedCall(const std::function<void()>& fn);

// A handler to bind to a Qt signal: an exception stops at the handler's edge
// and goes to the application's exception event, never through Qt's code.
inline auto Guarded(std::function<void()> fn) {
    return [fn = std::move(fn)] { GuardedCall(fn); };
}

// An event filter's body, guarded like a handler. filter returns whether it
// ate the event; after an exception the event goes on unfiltered.
template <typename Filter> bool GuardedFilter(Filter&& filter) {
    bool eaten = false;
    GuardedCall([&] { eaten = filter(); });
    return eaten;
}

// The line that reports a start without a display: the program, the
// platform and the display variables tried, taken from argv (Qt's -platform)
// and the environment as they are before the application object exists.
std::string NoDisplayText(int argc, char** argv);
// Qt's choice of platforms, ";" between them, as the line above names it.
std::string ChosenPlatform(int argc, char** argv);
// The same line for a platform whose plugin is missing or does not load, and
// for one that started without a screen.
std::string PlatformFailedText(const std::string& noDisplayText);
std::string NoScreenText(const std::string& noDisplayText);

// The text of the last-resort error box.
std::string LastResortText(const std::string& message);
// Shows the last-resort error box (title "Exception occured"); used when an
// exception escapes start-up, when the application object may not exist yet.
// Without a display the message goes to standard error, ahead of the line
// that no display could be opened, and the program ends with 1.
void ShowLastResortBox(const std::string& message);
