#include "TApplication.h"

#include "SignalWatch.h"

#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPluginLoader>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleHintReturn>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

TApplication* theApplication = nullptr;
constexpr const char* NoDisplayWords = "no display could be opened";

// Carries the hint pause: Qt asks the style for the tooltip wake-up delay.
class THintStyle : public QProxyStyle {
public:
    int pause = 1000;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return pause;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

THintStyle* HintStyle() {
    if (auto* style = dynamic_cast<THintStyle*>(QApplication::style()))
        return style;
    auto* style = new THintStyle;
    QApplication::setStyle(style); // takes ownership
    return style;
}

// Qt reports a platform that cannot start with a fatal message, which
// aborts the process, after warnings of its own; the messages of the
// platform's start are held back until it is known whether it started.
struct THeldMessage {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

std::mutex startLock;
std::vector<THeldMessage> heldMessages;
std::string noDisplayText;
std::vector<std::string> platformsTried;
// A start-up failure that still waits for its box, said ahead of the line.
std::string failureBeforeDisplay;
QtMessageHandler handlerBefore = nullptr;

// True when one of Qt's platform plugins names the platform and loads: a
// platform that still failed could then not open its display.
bool PlatformPluginLoads(const std::string& platform) {
    QStringList folders;
    if (const char* value = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << QString::fromLocal8Bit(value);
    if (const char* value = std::getenv("QT_PLUGIN_PATH"))
        for (const QString& folder : QString::fromLocal8Bit(value).split(':', Qt::SkipEmptyParts))
            folders << folder + "/platforms";
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    const QString key = QString::fromStdString(platform);
    for (const QString& folder : folders) {
        for (const QString& file : QDir(folder).entryList(QDir::Files)) {
            QPluginLoader loader(folder + "/" + file);
            const QJsonArray keys =
                loader.metaData().value("MetaData").toObject().value("Keys").toArray();
            for (const QJsonValue& k : keys)
                if (k.toString().compare(key, Qt::CaseInsensitive) == 0 && loader.load())
                    return true;
        }
    }
    return false;
}

// What the platform said while it started goes out as it would have; on
// standard error in Qt's own form when the start ends here.
void ReleaseHeldMessages(bool toStandardError = false) {
    qInstallMessageHandler(handlerBefore);
    std::vector<THeldMessage> held;
    {
        const std::lock_guard<std::mutex> lock(startLock);
        held.swap(heldMessages);
    }
    for (const THeldMessage& m : held) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        if (toStandardError)
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(m.type, context, m.text)));
        else
            qt_message_output(m.type, context, m.text);
    }
}

// Nothing is saved: the windows and the settings do not exist yet. _exit,
// not exit: the half-made application object must not be torn down by the
// exit handlers.
[[noreturn]] void EndStart(const std::string& line) {
    if (!failureBeforeDisplay.empty())
        std::fprintf(stderr, "%s\n", failureBeforeDisplay.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);
    ::_exit(1);
}

// Qt reports a platform that cannot start with a fatal message, which
// aborts the process.
void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Every platform tried has a plugin that loads: what failed was the
        // display, and one line says so. Otherwise a plugin is missing or
        // broken, and Qt's own words say which, ahead of the line.
        if (std::all_of(platformsTried.begin(), platformsTried.end(), PlatformPluginLoads))
            EndStart(noDisplayText);
        ReleaseHeldMessages(true);
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(QtCriticalMsg, context, text)));
        EndStart(PlatformFailedText(noDisplayText));
    }
    const std::lock_guard<std::mutex> lock(startLock);
    heldMessages.push_back({type, context.file ? context.file : "", context.line,
                            context.function ? context.function : "",
                            context.category ? context.category : "", text});
}

// Installs the hold before the application object's own constructor runs.
int& HoldStartMessages(int& argc, char** argv) {
    noDisplayText = NoDisplayText(argc, argv);
    platformsTried.clear();
    const QString chosen = QString::fromStdString(ChosenPlatform(argc, argv));
    for (const QString& platform : chosen.split(';', Qt::SkipEmptyParts))
        platformsTried.push_back(platform.section(':', 0, 0).toStdString()); // less its arguments
    handlerBefore = qInstallMessageHandler(HoldStartMessage);
    return argc;
}

// Built by appending: GCC 12 at -O3 misreads a prepended literal.
std::string Quoted(const char* value) {
    if (value == nullptr)
        return "not set";
    return std::string("\"").append(value).append("\"");
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(HoldStartMessages(argc, argv), argv) {
    // The platform started: what it said goes out as it would have.
    ReleaseHeldMessages();
    // A platform without a screen (a frame buffer that is not there) would
    // abort at the first window.
    if (QGuiApplication::screens().isEmpty())
        EndStart(NoScreenText(noDisplayText));
    theApplication = this;
}

TApplication::~TApplication() {
    if (theApplication == this)
        theApplication = nullptr;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // The last line of defence: an exception here has already unwound
    // through Qt's event code, which does not allow it.
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception& e) {
        ++unguarded_;
        HandleException(e);
    } catch (const std::exception& e) {
        ++unguarded_;
        HandleException(Exception(e.what()));
    } catch (...) {
        ++unguarded_;
        HandleException(Exception("Unknown exception"));
    }
    return false;
}

void TApplication::SetOnException(ExceptionHandler handler) {
    onException_ = std::move(handler);
}

void TApplication::HandleException(const Exception& e) {
    // A handler that fails itself has nobody left to report to.
    try {
        if (onException_)
            onException_(e);
        else
            DefaultReport(e);
    } catch (...) {
    }
}

void TApplication::Terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    // done() rather than reject(): a dialog that refuses to close (the forced
    // settings) must end too.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    // Every running loop returns, and one started later returns at once.
    QCoreApplication::exit(0);
}

void TApplication::SetHintPause(int ms) {
    HintStyle()->pause = ms;
}

int TApplication::HintPause() const {
    return QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
}

void TApplication::DefaultReport(const Exception& e) {
    if (std::strcmp(e.ClassName(), "EAbort") == 0)
        return;
    if (theApplication != nullptr && theApplication->Terminated())
        return; // nobody is there to answer a box
    QMessageBox::warning(nullptr, QApplication::applicationName(),
                         QString::fromStdString(e.Message()));
}

TApplication* Application() {
    return theApplication;
}

bool GuardedCall(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const Exception& e) {
        if (theApplication)
            theApplication->HandleException(e);
    } catch (const std::exception& e) {
        if (theApplication)
            theApplication->HandleException(Exception(e.what()));
    } catch (...) {
        if (theApplication)
            theApplication->HandleException(Exception("Unknown exception"));
    }
    return false;
}

// Qt's choice of platform: the -platform argument, else QT_QPA_PLATFORM,
// else Wayland first in a Wayland session (not under GNOME, where Qt 6.4
// keeps to X), and X (xcb) last, Qt's default on Linux.
std::string ChosenPlatform(int argc, char** argv) {
    std::string platform;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); platform.empty() && chosen && *chosen)
        platform = chosen;
    if (platform.empty()) {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        std::string desktop;
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"})
            if (const char* value = std::getenv(name))
                desktop += QString::fromLocal8Bit(value).toLower().toStdString();
        const bool wayland = session != nullptr && std::strcmp(session, "wayland") == 0 &&
                             desktop.find("gnome") == std::string::npos;
        platform = wayland ? "wayland;xcb" : "xcb";
    }
    return platform;
}

std::string NoDisplayText(int argc, char** argv) {
    const std::string platform = ChosenPlatform(argc, argv);
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    if (const char* slash = std::strrchr(program, '/'))
        program = slash + 1;
    std::string text = program;
    text.append(": ").append(NoDisplayWords).append(" (platform \"").append(platform).append("\"");
    if (platform.find("wayland") != std::string::npos)
        text.append(", WAYLAND_DISPLAY ").append(Quoted(std::getenv("WAYLAND_DISPLAY")));
    text.append(", DISPLAY ").append(Quoted(std::getenv("DISPLAY"))).append(")");
    return text;
}

namespace {

// The no-display line with another verdict: the same program and places.
std::string WithVerdict(const std::string& noDisplay, const char* verdict) {
    std::string text = noDisplay;
    const std::size_t at = text.find(NoDisplayWords);
    if (at != std::string::npos)
        text.replace(at, std::strlen(NoDisplayWords), verdict);
    return text;
}

} // namespace

std::string PlatformFailedText(const std::string& noDisplay) {
    return WithVerdict(noDisplay, "the platform plugin could not be started");
}

std::string NoScreenText(const std::string& noDisplay) {
    return WithVerdict(noDisplay, "no screen to show the windows on");
}

std::string LastResortText(const std::string& message) {
    return "Exception occured: " + message + "\r\n" + "Program is terminated.";
}

void ShowLastResortBox(const std::string& message) {
    // Start-up may have failed before the application object existed.
    // Without a display the failure goes to standard error instead, ahead of
    // the line that says so, and the program ends with 1.
    std::unique_ptr<TApplication> own;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "qarnith2";
        static char* argv[] = {name, nullptr};
        failureBeforeDisplay = std::string(name).append(": ").append(message);
        own = std::make_unique<TApplication>(argc, argv);
        failureBeforeDisplay.clear();
    }
    QMessageBox box(QMessageBox::Critical, "Exception occured",
                    QString::fromStdString(LastResortText(message)), QMessageBox::Ok);
    box.setObjectName("LastResortBox");
    // A signal ends the box unanswered: the program then ends at once, with
    // 0, as it does from every other state.
    std::unique_ptr<TSignalWatch> watch;
    try {
        watch = std::make_unique<TSignalWatch>([&box] { box.done(QMessageBox::Ok); });
    } catch (const Exception&) {
        // No pipe to be had: the box still shows, only a signal cannot end it.
    }
    box.exec();
}
