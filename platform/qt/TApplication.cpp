#include "TApplication.h"

#include "SignalWatch.h"

#include <QDialog>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleHintReturn>

#include <cstring>
#include <memory>

namespace {

TApplication* theApplication = nullptr;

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

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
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

std::string LastResortText(const std::string& message) {
    return "Exception occured: " + message + "\r\n" + "Program is terminated.";
}

void ShowLastResortBox(const std::string& message) {
    // Start-up may have failed before the application object existed.
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "qarnith2";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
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
