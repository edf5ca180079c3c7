/*
 * Qt Test cases for the modal settings dialog, run against a test pseudo-terminal that stands for
 * ports COM2, COM3 and COM12, while COM7 points at a path that does not exist. init builds fresh
 * globals in a temporary folder, applies them and creates the global SettingsForm; cleanup undoes
 * these steps in reverse. Each test drives the dialog through RunDialog, whose callback acts from
 * inside the modal loop and must end with a click or close. Afterwards the test checks
 * SettingsBlock, ComPortName, whether the modem is open, and the profile file.
 */
#include "SettingsForm.h"
#include "GuardCheck.h"

#include "FormTestKit.h"
#include "RadioGroup.h"
#include "TApplication.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

class SettingsFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void LayoutAndNames();
    void DigitFilter_data();
    void DigitFilter();
    void StoredValuesAreShownAndKeptByOk_data();
    void StoredValuesAreShownAndKeptByOk();
    void CancelLeavesBlockAndProfileUntouched();
    void FailedOkShowsTheMessageAndFallsBack_data();
    void FailedOkShowsTheMessageAndFallsBack();
    void ForcedModeRefusesEveryCloseUntilOk();

private:
    // Runs the dialog modally; fn acts on it from inside its loop.
    void RunDialog(const std::function<void()>& fn);

    std::unique_ptr<TTestPty> pty_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void SettingsFormTest::initTestCase() {
    // Without this, hiding the dialog at the end of a test could end the application as its last
    // window closes, and later tests would have no event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
}

void SettingsFormTest::init() {
    pty_ = std::make_unique<TTestPty>();
    // Ports 2, 3 and 12 open the pty. Port 7 must fail to open, which the "port cannot be opened"
    // row relies on.
    for (const char* port : {"QARNITH2_COM2", "QARNITH2_COM3", "QARNITH2_COM12"})
        qputenv(port, QByteArray::fromStdString(pty_->SlavePath()));
    qputenv("QARNITH2_COM7", "/nonexistent/qarnith2-test-tty");
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    StartGlobalsIn(*dir_);
    ApplySettings(); // COM2, as a running program has it
    SettingsForm = new TSettingsForm();
}

void SettingsFormTest::cleanup() {
    // The form goes first, as it was made last over the globals. The temporary folder holding the
    // profile is removed only after FreeGlobals.
    delete SettingsForm;
    CloseModem();
    FreeGlobals();
    dir_.reset();
    pty_.reset();
}

void SettingsFormTest::RunDialog(const std::function<void()>& fn) {
    // The action is registered before ShowModal because ShowModal blocks until the dialog closes.
    // The predicate keeps fn from firing for a message box opened on top of the dialog.
    WhenModal([fn](QWidget*) { fn(); },
              [](QWidget* modal) { return modal == SettingsForm->Window(); });
    SettingsForm->ShowModal();
}

void SettingsFormTest::LayoutAndNames() {
    QWidget* w = SettingsForm->Window();
    QCOMPARE(w->windowTitle(), QString("Modem Settings"));
    QCOMPARE(w->size(), QSize(153, 269));
    // Each y is the dialog height minus a bottom offset minus the widget height, so COMEdit lands
    // at 269 - 240 - 22 = 7 and CancelBtn at 269 - 4 - 30 = 235.
    QCOMPARE(SettingsForm->COMEdit->geometry(), QRect(90, 269 - 240 - 22, 25, 22));
    QCOMPARE(SettingsForm->ModemTypeCB->geometry(), QRect(6, 269 - 130 - 107, 140, 107));
    QCOMPARE(SettingsForm->BitBtn1->geometry(), QRect(27, 269 - 37 - 30, 100, 30));
    QCOMPARE(SettingsForm->CancelBtn->geometry(), QRect(27, 269 - 4 - 30, 100, 30));
    QVERIFY(SettingsForm->BitBtn1->isDefault());
    QCOMPARE(SettingsForm->ModemTypeCB->title(), QString("Modem Type"));
    QCOMPARE(SettingsForm->ModemTypeCB->Button(1)->text(), QString("Cirrus Logic"));
    for (const char* name :
         {"Label1", "COMEdit", "ToneDialingCB", "WaitCB", "BitBtn1", "CancelBtn", "ModemTypeCB"})
        QVERIFY2(w->findChild<QWidget*>(name) != nullptr, name);
}

void SettingsFormTest::DigitFilter_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<char>("key");
    QTest::addColumn<QString>("after");
    // With the cursor after the first character, any digit from 1 to 9 replaces the whole text.
    // Zero, letters and blanks leave it unchanged.
    QTest::newRow("7 replaces 2") << "2" << '7' << "7";
    QTest::newRow("3 replaces 12") << "12" << '3' << "3";
    QTest::newRow("0 changes nothing") << "2" << '0' << "2";
    QTest::newRow("a letter changes nothing") << "2" << 'a' << "2";
    QTest::newRow("a blank changes nothing") << "2" << ' ' << "2";
}

void SettingsFormTest::DigitFilter() {
    QFETCH(QString, before);
    QFETCH(char, key);
    QFETCH(QString, after);
    SettingsForm->COMEdit->setText(before);
    // Position 1 puts the cursor after the first character, so in "12" the key lands between the
    // digits, yet "3" still replaces both.
    SettingsForm->COMEdit->setCursorPosition(1);
    QTest::keyClick(SettingsForm->COMEdit, key);
    QCOMPARE(SettingsForm->COMEdit->text(), after);
}

void SettingsFormTest::StoredValuesAreShownAndKeptByOk_data() {
    QTest::addColumn<int>("comPort");
    QTest::addColumn<int>("modemType");
    QTest::addColumn<QString>("shownPort");
    QTest::addColumn<int>("shownType");
    QTest::addColumn<int>("savedType");
    QTest::addColumn<QString>("portName");
    QTest::newRow("ComPort 12") << 12 << 0 << "12" << 0 << 0 << "COM12";
    // A stored type of 5 is shown as item 2, and OK saves that 2 back, not the 5.
    QTest::newRow("ModemType 5") << 3 << 5 << "3" << 2 << 2 << "COM3";
}

void SettingsFormTest::StoredValuesAreShownAndKeptByOk() {
    QFETCH(int, comPort);
    QFETCH(int, modemType);
    QFETCH(QString, shownPort);
    QFETCH(int, shownType);
    QFETCH(int, savedType);
    QFETCH(QString, portName);
    SettingsBlock.ComPort = static_cast<std::uint8_t>(comPort);
    SettingsBlock.ModemType = static_cast<std::uint8_t>(modemType);
    SettingsBlock.ToneDialing = false;
    QString shown;
    int shownIndex = -1;
    bool toneShown = true;
    const QFileInfo profile(QString::fromStdString(SettingsIni->FileName()));
    // The watch counts replacements and in-place writes of files in the profile's folder. The
    // check at the end relies on both counts.
    FolderWatch watch(profile.absolutePath().toStdString());
    QVERIFY(watch.Valid());
    // The values are read before the click, because OK closes the dialog.
    RunDialog([&] {
        shown = SettingsForm->COMEdit->text();
        shownIndex = SettingsForm->ModemTypeCB->ItemIndex();
        toneShown = SettingsForm->ToneDialingCB->isChecked();
        SettingsForm->BitBtn1->click();
    });
    QCOMPARE(shown, shownPort);
    QCOMPARE(shownIndex, shownType);
    QVERIFY(!toneShown);
    QVERIFY(!SettingsForm->Window()->isVisible());
    QCOMPARE(int(SettingsBlock.ComPort), comPort);
    QCOMPARE(int(SettingsBlock.ModemType), savedType);
    QCOMPARE(QString::fromStdString(ComPortName), portName);
    // COM3 and COM12 map to the pty, so the port OK selects actually opens.
    QVERIFY(GlobalModem->IsOpen());
    QCOMPARE(SettingsIni->ReadInteger("Settings", "ComPort", -1), comPort);
    QCOMPARE(SettingsIni->ReadInteger("Settings", "ModemType", -1), savedType);
    QCOMPARE(SettingsIni->ReadInteger("Settings", "ToneDialing", -1), 0);
    // The OK is one save: one replacement of the file, not one per key.
    QCOMPARE(watch.Replacements(profile.fileName().toStdString()), 1);
    QCOMPARE(watch.InPlaceWrites(profile.fileName().toStdString()), 0);
}

void SettingsFormTest::CancelLeavesBlockAndProfileUntouched() {
    // Saving first puts a profile on disk, so Cancel can be checked byte for byte against it.
    SaveSettings();
    const std::string profile = ReadWholeFile(SettingsIni->FileName());
    const TSettingsBlock before = SettingsBlock;
    bool cancelVisible = false;
    RunDialog([&] {
        cancelVisible = SettingsForm->CancelBtn->isVisible();
        // Every control is changed before Cancel, so a value leaking through in any field would
        // show in the comparisons below.
        QTest::keyClick(SettingsForm->COMEdit, '3');
        SettingsForm->ModemTypeCB->SetItemIndex(1);
        SettingsForm->ToneDialingCB->click();
        SettingsForm->WaitCB->click();
        SettingsForm->CancelBtn->click();
    });
    QVERIFY(cancelVisible);
    QVERIFY(!SettingsForm->Window()->isVisible());
    QCOMPARE(SettingsBlock.ComPort, before.ComPort);
    QCOMPARE(SettingsBlock.ModemType, before.ModemType);
    QCOMPARE(SettingsBlock.ToneDialing, before.ToneDialing);
    QCOMPARE(SettingsBlock.WaitDialTone, before.WaitDialTone);
    QCOMPARE(ReadWholeFile(SettingsIni->FileName()), profile);
    // The next show displays the stored values again.
    QString shown;
    bool tone = false;
    RunDialog([&] {
        shown = SettingsForm->COMEdit->text();
        tone = SettingsForm->ToneDialingCB->isChecked();
        SettingsForm->CancelBtn->click();
    });
    // "2" is the COM2 that init applied. The '3' typed before the Cancel was not kept.
    QCOMPARE(shown, QString("2"));
    QCOMPARE(tone, before.ToneDialing);
}

void SettingsFormTest::FailedOkShowsTheMessageAndFallsBack_data() {
    QTest::addColumn<QString>("comText");
    QTest::addColumn<QString>("message");
    const QString tail = "\r\nUsing the previous settings !";
    QTest::newRow("port cannot be opened") << "7"
                                           << "ECommNotOpened : Can not open COM7" + tail;
    QTest::newRow("not a number") << ""
                                  << "EConvertError : '' is not a valid integer value" + tail;
    const QString longText(300, 'x');
    // Here the message is longer than 255 characters, and only its first 255 are shown.
    QTest::newRow("cut at 255") << longText
                                << QString("EConvertError : '" + longText +
                                           "' is not a valid integer value" + tail)
                                       .left(255);
}

void SettingsFormTest::FailedOkShowsTheMessageAndFallsBack() {
    QFETCH(QString, comText);
    QFETCH(QString, message);
    const std::string profile = ReadWholeFile(SettingsIni->FileName());
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // The box is accepted from inside its own modal loop, so the OK handler can go on to fall back
    // and close the dialog.
    WhenModal(
        [&](QWidget* modal) {
            auto* box = static_cast<QMessageBox*>(modal);
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            box->accept();
        },
        [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; });
    RunDialog([&] {
        SettingsForm->COMEdit->setText(comText);
        // Choosing item 2 makes the fallback visible: ModemType must read 0 again afterwards.
        SettingsForm->ModemTypeCB->SetItemIndex(2);
        SettingsForm->BitBtn1->click();
    });
    QCOMPARE(text, message);
    // The message box is titled with the program's path.
    QCOMPARE(title, QCoreApplication::applicationFilePath());
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!SettingsForm->Window()->isVisible());
    // The previous settings are in force again, and nothing was saved.
    QCOMPARE(int(SettingsBlock.ComPort), 2);
    QCOMPARE(int(SettingsBlock.ModemType), 0);
    QCOMPARE(ComPortName, std::string("COM2"));
    QVERIFY(GlobalModem->IsOpen());
    QCOMPARE(ReadWholeFile(SettingsIni->FileName()), profile);
}

void SettingsFormTest::ForcedModeRefusesEveryCloseUntilOk() {
    // In forced mode Cancel is hidden, and both closing the window and pressing Escape leave it
    // open. Only OK ends it, clears ForceSetup and writes Exists=1 to the profile.
    SettingsForm->ForceSetup = true;
    bool cancelVisible = true;
    bool openAfterClose = false;
    bool openAfterEscape = false;
    RunDialog([&] {
        QWidget* w = SettingsForm->Window();
        cancelVisible = SettingsForm->CancelBtn->isVisible();
        w->close();
        openAfterClose = w->isVisible();
        QTest::keyClick(w, Qt::Key_Escape);
        openAfterEscape = w->isVisible();
        SettingsForm->BitBtn1->click();
    });
    QVERIFY(!cancelVisible);
    QVERIFY(openAfterClose);
    QVERIFY(openAfterEscape);
    QVERIFY(!SettingsForm->Window()->isVisible());
    QVERIFY(!SettingsForm->ForceSetup);
    QCOMPARE(SettingsIni->ReadInteger("Settings", "Exists", 0), 1);
    // An ordinary show afterwards has Cancel again.
    RunDialog([&] {
        cancelVisible = SettingsForm->CancelBtn->isVisible();
        // Once ForceSetup is cleared, a plain close is accepted again.
        SettingsForm->Window()->close();
    });
    QVERIFY(cancelVisible);
    QVERIFY(!SettingsForm->Window()->isVisible());
}

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    SettingsFormTest test;
    // The result of qExec is passed through ExitStatusWithGuardCheck together with the application
    // before it becomes the exit status.
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "SettingsFormTest.moc"
