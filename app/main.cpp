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
#include "TApplication.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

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

// The windows go before the application object, while the profile is open.
struct TWindowsGuard {
    ~TWindowsGuard() {
        DestroyForm(LogForm);
        DestroyForm(PhoneBookForm);
        DestroyForm(SettingsForm);
        DestroyForm(Form1);
    }
};

} // namespace

int ProgramMain(int argc, char** argv) {
    try {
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
        // does, so that the settings and the phone book are saved. A signal
        // that comes before the loop runs waits for it.
        TSignalWatch signalWatch([] {
            // A dialog waiting for an answer (even the first start's, which
            // refuses to close) ends unanswered first.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    dialog->done(QDialog::Rejected);
            if (Form1 != nullptr)
                Form1->Window()->close();
        });
        TWindowsGuard windows;

        // The main window comes first; its creation handler runs before the
        // other windows exist.
        CreateForm(Form1);
        app.SetHintPause(0);
        CreateForm(SettingsForm);
        CreateForm(PhoneBookForm);
        CreateForm(LogForm);

        if (Form1 != nullptr) {
            TMainWindowWatch watch(Form1->Window());
            Form1->Window()->show();
            // Closed already while its first show waited for the settings.
            if (Form1->Window()->isVisible())
                app.exec();
        }
    } catch (const Exception& e) {
        ShowLastResortBox(e.Message());
    } catch (const std::exception& e) {
        ShowLastResortBox(e.what());
    } catch (...) {
        ShowLastResortBox("Unknown exception");
    }
    FreeGlobals();
    return 0;
}

#ifndef QARNITH2_NO_MAIN
int main(int argc, char** argv) {
    return ProgramMain(argc, argv);
}
#endif
