/*
 * Qt Test suite that drives the phone window (Form1) and its settings dialog. It covers start-up,
 * view-mode switching, per-modem-type volume ranges, the popup menu, exception reporting, font
 * selection and closing. Every test gets fresh state from init: a test pseudo-terminal exported as
 * QARNITH2_COM2, a temporary directory for the globals, a recording beep handler, and new
 * SettingsForm and Form1 objects; cleanup tears these down in the reverse order. Tests usually
 * call WriteProfile and WriteSetting first, then ShowMainWindow, which waits until Form1 reports
 * Shown, so start-up has finished before anything is checked. Modal dialogs are answered from
 * WhenModal callbacks while the code under test waits on them.
 */
#include "Phn.h"
#include "GuardCheck.h"

#include "Components.h"
#include "DosBeep.h"
#include "DosTestBackend.h"
#include "Fonts.h"
#include "FormTestKit.h"
#include "Placement.h"
#include "RadioGroup.h"
#include "ScrollBar.h"
#include "SettingsForm.h"
#include "TApplication.h"

#include <QAction>
#include <QCheckBox>
#include <QFontDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionMenuItem>
#include <QTest>

#include <utility>
#include <vector>

// Each private slot is a test or the _data table for the test of the same name; Qt Test runs
// initTestCase once, then init and cleanup around every test and every data row.
class PhnTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void LayoutFollowsTheBottomLeftCorner_data();
    void LayoutFollowsTheBottomLeftCorner();
    void FirstStartWithoutProfileForcesTheSettingsDialog();
    void RestoredModemTypeSetsRangesAndPanel_data();
    void RestoredModemTypeSetsRangesAndPanel();
    void ModemTypeChangesBackAndForthKeepTheTable();
    void SavedVolumesAreRestoredAndClamped();
    void ViewModeVolumeControlsKeepsTheTopLeft();
    void ViewModeOutOfRangeGivesFullSize();
    void ZeroPositionKeepsTheDesignPosition();
    void CheckedViewItemAgainDoesNotHideTheWindow();
    void ViewItemsShowACheckMarkAndOneIsChecked();
    void DsrLowAtStartBeepsOnce();
    void RestoredRingOptionRunsNoClickHandler();
    void OnlyTheRightButtonReleaseOpensThePopup_data();
    void OnlyTheRightButtonReleaseOpensThePopup();
    void EAbortIsSilentOtherExceptionsWarn();
    void CancelInTheFontDialogChangesNothing();
    void AcceptedFontIsStoredAndApplied();
    void ScrollBarIgnoresInconsistentBoundsAndStaysSilent();
    void CloseSavesTheWindowStateAndIgnoresLateResults();

private:
    // Shows the window and polls the event loop until Form1 sets Shown, so callers see the state
    // after start-up.
    void ShowMainWindow();
    // Closes the window only when a form exists and its window is visible, so cleanup after a test
    // that already closed it does nothing.
    void CloseMainWindow();

    std::unique_ptr<TTestPty> pty_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Set only by DsrLowAtStartBeepsOnce; the scope is built from *backend_, so cleanup resets the
    // scope before the backend.
    std::unique_ptr<TDosTestBackend> backend_;
    std::unique_ptr<TDosBackendScope> backendScope_;
    // Every (hz, ms) pair passed to the beep handler, in call order; cleared in init so each test
    // sees only its own tones.
    std::vector<std::pair<unsigned, unsigned>> tones_;
};

void PhnTest::initTestCase() {
    // Without this, closing the main window in a test could quit the application before the
    // remaining tests run.
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
}

void PhnTest::init() {
    pty_ = std::make_unique<TTestPty>();
    // Set before the globals and forms are created, so everything built afterwards sees the test
    // terminal's slave path.
    qputenv("QARNITH2_COM2", QByteArray::fromStdString(pty_->SlavePath()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    StartGlobalsIn(*dir_);
    // ViewMode is global state that tests change; resetting it keeps one test's view mode out of
    // the next.
    ViewMode = 0;
    tones_.clear();
    // The handler captures this, so cleanup replaces it with an empty handler before the test
    // object's state is reused.
    SetBeepHandler([this](unsigned hz, unsigned ms) { tones_.emplace_back(hz, ms); });
    SettingsForm = new TSettingsForm();
    Form1 = new TForm1();
}

void PhnTest::cleanup() {
    // The window is closed while Form1 still exists, so the close handling runs on a live form
    // before the forms are deleted.
    CloseMainWindow();
    delete Form1;
    delete SettingsForm;
    Application()->SetOnException({});
    backendScope_.reset();
    backend_.reset();
    FreeGlobals();
    SetBeepHandler({});
    dir_.reset();
    pty_.reset();
}

void PhnTest::ShowMainWindow() {
    Form1->Window()->show();
    QTRY_VERIFY(Form1->Shown);
}

void PhnTest::CloseMainWindow() {
    if (Form1 != nullptr && Form1->Window()->isVisible())
        Form1->Window()->close();
}

void PhnTest::LayoutFollowsTheBottomLeftCorner_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("fullSize");   // x, y in the parent, from its top-left
    QTest::addColumn<QRect>("volumeOnly"); // the same in view mode 2
    // Panels move with the client's bottom edge; children keep their place in
    // their (fixed-size) panels.
    QTest::newRow("Panel1") << "Panel1" << QRect(217, 2, 200, 267) << QRect(217, -172, 200, 267);
    // Panels move by the change in height: the full window is 269 high and view mode 2 is 95, a
    // difference of 174. So the top panels go from y 2 to 2 − 174 = −172, and VolumePanel goes
    // from 176 to 2, the top of the client area.
    QTest::newRow("Panel2") << "Panel2" << QRect(1, 2, 216, 174) << QRect(1, -172, 216, 174);
    QTest::newRow("VolumePanel") << "VolumePanel" << QRect(1, 176, 216, 93) << QRect(1, 2, 216, 93);
    // Children of a panel keep the same geometry in both columns, because their coordinates are
    // relative to the panel, not the window.
    QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(3, 0, 60, 35) << QRect(3, 0, 60, 35);
    QTest::newRow("SpeedButton12")
        << "SpeedButton12" << QRect(132, 138, 60, 35) << QRect(132, 138, 60, 35);
    QTest::newRow("DialButton") << "DialButton" << QRect(4, 50, 208, 30) << QRect(4, 50, 208, 30);
    QTest::newRow("PhoneEdit") << "PhoneEdit" << QRect(4, 23, 164, 22) << QRect(4, 23, 164, 22);
    QTest::newRow("TalkLed") << "TalkLed" << QRect(101, 96, 15, 15) << QRect(101, 96, 15, 15);
    QTest::newRow("MicVolumeBar") << "MicVolumeBar" << QRect(3, 70, 210, 15)
                                  << QRect(3, 70, 210, 15);
}

void PhnTest::LayoutFollowsTheBottomLeftCorner() {
    QFETCH(QString, name);
    QFETCH(QRect, fullSize);
    QFETCH(QRect, volumeOnly);
    WriteProfile(0);
    ShowMainWindow();
    auto* control = qobject_cast<QWidget*>(FindComponent(Form1->Window(), name));
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), fullSize);
    // The click handler is called directly, with the view item passed as the sender.
    Form1->MenuItem1OnClick(Form1->MenuItem2);
    QCOMPARE(Form1->Window()->size(), QSize(218, 95));
    QCOMPARE(control->geometry(), volumeOnly);
    Form1->MenuItem1OnClick(Form1->MenuItem0);
    QCOMPARE(control->geometry(), fullSize);
}

void PhnTest::FirstStartWithoutProfileForcesTheSettingsDialog() {
    bool cancelHidden = false;
    bool stayedOpenAfterClose = false;
    bool sawDialog = false;
    // The callback runs while start-up waits on the dialog. It tries close() and then Escape,
    // records whether the dialog is still visible, and then accepts it with modem type 2.
    WhenModal([&](QWidget* modal) {
        sawDialog = modal == SettingsForm->Window();
        cancelHidden = !SettingsForm->CancelBtn->isVisible();
        modal->close();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &escape);
        stayedOpenAfterClose = modal->isVisible();
        SettingsForm->ModemTypeCB->SetItemIndex(2);
        SettingsForm->BitBtn1->click();
    });
    ShowMainWindow();
    QVERIFY(sawDialog);
    QVERIFY(cancelHidden);
    QVERIFY(stayedOpenAfterClose);
    QVERIFY(!SettingsForm->Window()->isVisible());
    QCOMPARE(SettingsForm->ForceSetup, false);
    // Saved after OK, and the rest of the start-up followed the new type.
    QCOMPARE(SettingsIni->ReadString("Settings", "Exists", ""), std::string("1"));
    QCOMPARE(SettingsIni->ReadString("Settings", "ModemType", ""), std::string("2"));
    // Max 255 is the range for modem type 2, the type picked in the dialog, as in the US Robotics
    // row below.
    QCOMPARE(Form1->SpeakerVolumeBar->Max(), 255);
    // The same expected position as in ZeroPositionKeepsTheDesignPosition, since no saved position
    // exists on a first start.
    QCOMPARE(Form1->Window()->pos(), QPoint(139, ScreenHeight() - 123 - 295));
    QCOMPARE(ViewMode, 0);
}

void PhnTest::RestoredModemTypeSetsRangesAndPanel_data() {
    QTest::addColumn<int>("modemType");
    QTest::addColumn<QList<int>>("speaker"); // min, max, position
    QTest::addColumn<QList<int>>("mic");
    QTest::addColumn<bool>("panelVisible");
    QTest::newRow("Rockwell") << 0 << QList<int>{-15, 0, -5} << QList<int>{0, 3, 1} << true;
    // With modem type 1, VolumePanel is hidden and both bars use 0..100 starting at 0.
    QTest::newRow("Cirrus Logic") << 1 << QList<int>{0, 100, 0} << QList<int>{0, 100, 0} << false;
    QTest::newRow("US Robotics") << 2 << QList<int>{0, 255, 128} << QList<int>{0, 255, 128} << true;
}

void PhnTest::RestoredModemTypeSetsRangesAndPanel() {
    QFETCH(int, modemType);
    QFETCH(QList<int>, speaker);
    QFETCH(QList<int>, mic);
    QFETCH(bool, panelVisible);
    WriteProfile(modemType);
    ShowMainWindow();
    const TScrollBar* s = Form1->SpeakerVolumeBar;
    const TScrollBar* m = Form1->MicVolumeBar;
    QCOMPARE((QList<int>{s->Min(), s->Max(), s->Position()}), speaker);
    QCOMPARE((QList<int>{m->Min(), m->Max(), m->Position()}), mic);
    QCOMPARE(Form1->VolumePanel->isVisible(), panelVisible);
}

void PhnTest::ModemTypeChangesBackAndForthKeepTheTable() {
    WriteProfile(2);
    ShowMainWindow();
    // A second round catches any change that the first switch leaves behind in the per-type
    // values.
    for (int round = 0; round < 2; ++round) {
        // ModemIndex is global; ApplyModemType reads it and resets ranges and positions for that
        // type.
        ModemIndex = 0;
        Form1->ApplyModemType();
        QCOMPARE(Form1->SpeakerVolumeBar->Min(), -15);
        QCOMPARE(Form1->SpeakerVolumeBar->Max(), 0);
        QCOMPARE(Form1->SpeakerVolumeBar->Position(), -5);
        QCOMPARE(Form1->MicVolumeBar->Max(), 3);
        ModemIndex = 2;
        Form1->ApplyModemType();
        QCOMPARE(Form1->SpeakerVolumeBar->Min(), 0);
        QCOMPARE(Form1->SpeakerVolumeBar->Max(), 255);
        // Position comes back as the type's default of 128, not the −5 from type 0, so positions
        // are reset on each switch rather than carried over.
        QCOMPARE(Form1->SpeakerVolumeBar->Position(), 128);
        QCOMPARE(Form1->MicVolumeBar->Position(), 128);
    }
}

void PhnTest::SavedVolumesAreRestoredAndClamped() {
    WriteProfile(0);
    WriteSetting("SVolume", "-9");
    WriteSetting("MVolume", "7"); // above the microphone's 0..3
    ShowMainWindow();
    // −9 lies within the speaker's −15..0 and is kept, while 7 is clamped to the microphone's
    // maximum of 3.
    QCOMPARE(Form1->SpeakerVolumeBar->Position(), -9);
    QCOMPARE(Form1->MicVolumeBar->Position(), 3);
}

void PhnTest::ViewModeVolumeControlsKeepsTheTopLeft() {
    WriteProfile(0);
    WriteSetting("WViewMode", "2");
    WriteSetting("WTop", "100");
    WriteSetting("WLeft", "50");
    ShowMainWindow();
    QWidget* w = Form1->Window();
    QCOMPARE(w->size(), QSize(218, 95));
    // The stored WLeft and WTop become x and y, even though the window is shrunk to 218×95.
    QCOMPARE(w->pos(), QPoint(50, 100));
    QCOMPARE(ViewMode, 2);
    QVERIFY(Form1->MenuItem2->isChecked());
    QVERIFY(!Form1->MenuItem0->isChecked());
    // Only the volume controls lie inside the client area; of the other two
    // panels at most their edges show.
    const QRect client = w->rect();
    QVERIFY(client.contains(Form1->VolumePanel->geometry()));
    for (QFrame* panel : {Form1->Panel1, Form1->Panel2}) {
        for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // mapTo gives each control's origin in window coordinates, so its rectangle can be
            // compared with the client area.
            const QRect inWindow(control->mapTo(w, QPoint(0, 0)), control->size());
            QVERIFY2(!client.intersects(inWindow), qPrintable(control->objectName()));
        }
    }
}

void PhnTest::ViewModeOutOfRangeGivesFullSize() {
    WriteProfile(0);
    // 7 is not a view mode the window handles, so it falls back to full size (417×269) and mode 0.
    WriteSetting("WViewMode", "7");
    ShowMainWindow();
    QCOMPARE(Form1->Window()->size(), QSize(417, 269));
    QCOMPARE(ViewMode, 0);
    QVERIFY(Form1->MenuItem0->isChecked());
}

void PhnTest::ZeroPositionKeepsTheDesignPosition() {
    WriteProfile(0);
    // A zero WTop leaves the window at its design position, even though WLeft is a usable 300.
    WriteSetting("WTop", "0");
    WriteSetting("WLeft", "300");
    ShowMainWindow();
    QCOMPARE(Form1->Window()->pos(), QPoint(139, ScreenHeight() - 123 - 295));
}

void PhnTest::CheckedViewItemAgainDoesNotHideTheWindow() {
    WriteProfile(0);
    ShowMainWindow();
    int hides = 0;
    // Counts Hide events on the window without consuming them (eventFilter returns false).
    struct THideWatch : QObject {
        int* hides;
        explicit THideWatch(int* h) : hides(h) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide)
                ++*hides;
            return false;
        }
    } watch(&hides);
    Form1->Window()->installEventFilter(&watch);
    // Triggering the item that is already checked must neither hide the window nor uncheck the
    // item.
    Form1->MenuItem0->trigger();
    QCOMPARE(hides, 0);
    QVERIFY(Form1->MenuItem0->isChecked());
    // Switching to view mode 1 hides the window once while it is resized to 218×269.
    Form1->MenuItem1->trigger();
    QCOMPARE(hides, 1);
    QCOMPARE(Form1->Window()->size(), QSize(218, 269));
    QVERIFY(Form1->MenuItem1->isChecked());
    QVERIFY(!Form1->MenuItem0->isChecked());
    // Removed before watch goes out of scope at the end of the function.
    Form1->Window()->removeEventFilter(&watch);
}

namespace {
// A menu that shows how it would draw an item; the window's own menu keeps
// its style option to itself.
class TMenuProbe : public QMenu {
public:
    using QMenu::initStyleOption;
};
} // namespace

void PhnTest::ViewItemsShowACheckMarkAndOneIsChecked() {
    WriteProfile(0);
    ShowMainWindow();
    const std::vector<QAction*> items = {Form1->MenuItem0, Form1->MenuItem1, Form1->MenuItem2};
    // TMenuProbe exposes the protected initStyleOption, so the test can read how each view item
    // would be drawn once it is added.
    TMenuProbe probe;
    for (QAction* item : items) {
        probe.addAction(item);
        QStyleOptionMenuItem option;
        probe.initStyleOption(&option, item);
        // NonExclusive means each item is checkable on its own, so the single-check rule tested
        // next must come from the click handler.
        QCOMPARE(option.checkType, QStyleOptionMenuItem::NonExclusive);
    }
    // Each click, including one on the item already checked, leaves exactly
    // the clicked item checked.
    for (int clicked : {1, 1, 2, 0, 0, 2}) {
        items[static_cast<std::size_t>(clicked)]->trigger();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(items[static_cast<std::size_t>(i)]->isChecked(), i == clicked);
    }
}

void PhnTest::DsrLowAtStartBeepsOnce() {
    // A DSR-low backend is installed through the scope before start-up, so the form reads the line
    // state from it.
    backend_ = std::make_unique<TDosTestBackend>();
    backend_->SetDSR(false);
    backendScope_ = std::make_unique<TDosBackendScope>(*backend_);
    WriteProfile(0);
    ShowMainWindow();
    // Exactly one tone of 1000 Hz for 500 ms, not one per check or retry.
    QCOMPARE(tones_, (std::vector<std::pair<unsigned, unsigned>>{{1000u, 500u}}));
    // Start-up went on to its end: the ring option off closes the port.
    QVERIFY(!GlobalModem->IsOpen());
}

void PhnTest::RestoredRingOptionRunsNoClickHandler() {
    WriteProfile(0);
    // Only the answer option is restored; the ring box must stay unchecked and enabled without any
    // click handler running.
    WriteSetting("SAnswer", "1");
    ShowMainWindow();
    QVERIFY(Form1->AnswerCB->isChecked());
    QVERIFY(!Form1->RingCB->isChecked());
    QVERIFY(Form1->RingCB->isEnabled());
    QVERIFY(!Form1->LogMenuItem->isEnabled()); // started without LOG
}

void PhnTest::OnlyTheRightButtonReleaseOpensThePopup_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("opens");
    QTest::newRow("right, window edge") << int(Qt::RightButton) << QPoint(0, 200) << true;
    // This point lies over a child control, so the events go to that child rather than the window.
    QTest::newRow("right, over a panel") << int(Qt::RightButton) << QPoint(111, 87) << true;
    QTest::newRow("left, window edge") << int(Qt::LeftButton) << QPoint(0, 200) << false;
    QTest::newRow("left, over a panel") << int(Qt::LeftButton) << QPoint(111, 87) << false;
}

void PhnTest::OnlyTheRightButtonReleaseOpensThePopup() {
    QFETCH(int, button);
    QFETCH(QPoint, at);
    QFETCH(bool, opens);
    WriteProfile(0);
    ShowMainWindow();
    QWidget* w = Form1->Window();
    QCOMPARE(w->contextMenuPolicy(), Qt::DefaultContextMenu);
    // childAt returns the deepest child at the point; events go there in its own coordinates, as a
    // real click would.
    QWidget* target = w->childAt(at) != nullptr ? w->childAt(at) : w;
    const QPoint local = target->mapFrom(w, at);
    QTest::mousePress(target, Qt::MouseButton(button), {}, local);
    QVERIFY(!Form1->PopupMenu1->isVisible()); // not on the press
    QTest::mouseRelease(target, Qt::MouseButton(button), {}, local);
    QCOMPARE(Form1->PopupMenu1->isVisible(), opens);
    if (opens)
        QCOMPARE(Form1->PopupMenu1->pos(), w->mapToGlobal(at));
    // Hidden so that the next data row starts with the popup closed.
    Form1->PopupMenu1->hide();
}

void PhnTest::EAbortIsSilentOtherExceptionsWarn() {
    WriteProfile(0);
    ShowMainWindow();
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // Only message boxes are recorded, but every modal is closed, so no dialog blocks the event
    // loop.
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
        }
        modal->close();
    });
    // The silent abort first: the first box seen must be the second one's.
    QTimer::singleShot(0, Guarded([] { throw EAbort(); }));
    // Both timers fire in the order they were queued, after control returns to the event loop.
    QTimer::singleShot(0, Guarded([] { throw ECommNotOpened("Can not open COM9"); }));
    // QTRY_COMPARE runs the event loop until the timers have fired and the box has been handled.
    QTRY_COMPARE(text, QString("Can not open COM9"));
    // A non-abort exception is shown as a warning with a single OK button.
    QCOMPARE(title, QString("Warning"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void PhnTest::CancelInTheFontDialogChangesNothing() {
    WriteProfile(0);
    ShowMainWindow();
    // Known values are set so that the test can confirm that a cancel leaves them unchanged.
    SettingsBlock.WFontName = "System Proportional";
    SettingsBlock.WFontSize = 10;
    const QFont before = QApplication::font();
    bool sawDialog = false;
    WhenModal([&](QWidget* modal) {
        sawDialog = modal == Form1->FontDialog;
        Form1->FontDialog->setCurrentFont(QFont("Serif", 23));
        // The current font is changed before rejecting, so any leak of the dialog's font into the
        // settings or the application would show.
        Form1->FontDialog->reject();
    });
    Form1->FontSelectItem->trigger();
    QVERIFY(sawDialog);
    QCOMPARE(SettingsBlock.WFontName, std::string("System Proportional"));
    QCOMPARE(SettingsBlock.WFontSize, std::int16_t(10));
    QCOMPARE(QApplication::font(), before);
}

void PhnTest::AcceptedFontIsStoredAndApplied() {
    WriteProfile(0);
    ShowMainWindow();
    QString family;
    WhenModal([&](QWidget*) {
        Form1->FontDialog->setCurrentFont(ScreenFont("WarpSans Bold", 14));
        // The stored name is compared with the family the dialog reports, which may differ from
        // the requested name.
        family = Form1->FontDialog->currentFont().family();
        Form1->FontDialog->accept();
    });
    Form1->FontSelectItem->trigger();
    QCOMPARE(SettingsBlock.WFontName, family.toStdString());
    QCOMPARE(SettingsBlock.WFontSize, std::int16_t(14));
    // The accepted size is applied to the whole application, not only stored.
    QCOMPARE(QApplication::font().pointSize(), 14);
}

void PhnTest::ScrollBarIgnoresInconsistentBoundsAndStaysSilent() {
    // A new bar starts at 0..100; a bound that would cross the other one is ignored, not swapped.
    TScrollBar bar;
    QSignalSpy changes(&bar, &TScrollBar::OnChange);
    QCOMPARE(bar.Min(), 0);
    QCOMPARE(bar.Max(), 100);
    bar.SetMin(150); // above Max: ignored
    QCOMPARE(bar.Min(), 0);
    bar.SetMax(-3); // below Min: ignored
    QCOMPARE(bar.Max(), 100);
    // 500 is clamped to Max, 100.
    bar.SetPosition(500);
    QCOMPARE(bar.Position(), 100);
    bar.SetMin(-20);
    bar.SetMax(-10); // clamps the position with it
    QCOMPARE(bar.Position(), -10);
    // None of the programmatic changes above emitted OnChange.
    QCOMPARE(changes.count(), 0);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub); // as the user's arrow click
    // One single step down from −10 gives −11, still inside −20..−10, and emits OnChange once.
    QCOMPARE(bar.Position(), -11);
    QCOMPARE(changes.count(), 1);
}

void PhnTest::CloseSavesTheWindowStateAndIgnoresLateResults() {
    WriteProfile(2);
    WriteSetting("WTop", "120");
    WriteSetting("WLeft", "60");
    ShowMainWindow();
    // Switching to view mode 1 makes the saved WViewMode "1".
    Form1->MenuItem1OnClick(Form1->MenuItem1);
    Form1->SpeakerVolumeBar->SetPosition(200);
    Form1->RingCB->setChecked(true);
    bool fired = false;
    // The handler takes every event (the complement of the empty set); fired would show a late
    // result reaching it.
    Form1->Handlers->Assign(
        ~TCommEventSet{0}, [&](TCommEvent, std::int16_t) { fired = true; }, NoHandler);
    // A result already on its way when the window closes.
    WinPostMsg(Form1->MessageWindow(), WM_MODEMEVENT, ceUserBreak, 0);
    // The posted message is still queued at this point; processEvents lets it be delivered after
    // the close.
    CloseMainWindow();
    QCoreApplication::processEvents();
    QVERIFY(!fired);
    // Closing releases the handlers, so the late message has nothing to call.
    QVERIFY(!Form1->Handlers);
    QVERIFY(!GlobalModem->IsOpen());
    // The window was not moved, so the position saved on close equals the restored 120 and 60.
    QCOMPARE(SettingsIni->ReadString("Settings", "WTop", ""), std::string("120"));
    QCOMPARE(SettingsIni->ReadString("Settings", "WLeft", ""), std::string("60"));
    QCOMPARE(SettingsIni->ReadString("Settings", "WViewMode", ""), std::string("1"));
    QCOMPARE(SettingsIni->ReadString("Settings", "SVolume", ""), std::string("200"));
    // The ring option is saved as checked, and the box is cleared afterwards, as the next check
    // shows.
    QCOMPARE(SettingsIni->ReadString("Settings", "SRing", ""), std::string("1"));
    QVERIFY(!Form1->RingCB->isChecked());
    // Messages posted after the close are refused.
    QVERIFY(!WinPostMsg(Form1->MessageWindow(), WM_MODEMEVENT, ceOK, 0));
}

int main(int argc, char** argv) {
    // The application object is created first and passed along, so ExitStatusWithGuardCheck can
    // combine it with the Qt Test result.
    TApplication app(argc, argv);
    PhnTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "PhnTest.moc"
