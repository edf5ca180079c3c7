// Dial pad, keyboard shortcuts, touch tones, quick dial, volume and Mute of
// the main window, end to end: the real windows on the offscreen platform,
// keys as the window system delivers them, COM2 played by the modem
// simulator (or by the scripted device backend where the port must fail).

#include "Phn.h"
#include "GuardCheck.h"

#include "AtCommands.h"
#include "DosBeep.h"
#include "DosTestBackend.h"
#include "FormTestKit.h"
#include "LogForm.h"
#include "ModemSimulator.h"
#include "PhnBook.h"
#include "ScrollBar.h"
#include "SettingsForm.h"
#include "SimulatorTestKit.h"
#include "TApplication.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>

namespace {

constexpr int Generous = 60000; // ms; a safety net, only ever waited on a condition

// Keys as a user types them: to the focused control of the active window.
void Type(char c) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), c);
}

void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

void Press(Qt::Key key, bool autoRepeat = false) {
    if (autoRepeat) // the window system sends a release before each repeat
        QTest::simulateEvent(QGuiApplication::focusWindow(), false, key, Qt::NoModifier, QString(),
                             true);
    QTest::simulateEvent(QGuiApplication::focusWindow(), true, key, Qt::NoModifier, QString(),
                         autoRepeat);
}

void Release(Qt::Key key) {
    QTest::simulateEvent(QGuiApplication::focusWindow(), false, key, Qt::NoModifier, QString(),
                         false);
}

// The volume command of a Rockwell modem for the bars as they stand.
std::string RockwellVolume(bool muted) {
    return "AT#SPK=" + std::to_string(muted ? 0 : 1) + "," +
           std::to_string(std::abs(Form1->SpeakerVolumeBar->Position())) + "," +
           std::to_string(Form1->MicVolumeBar->Position());
}

// Records each change of a control's Enabled state, with whether the last
// command run's result line had already arrived.
class TEnabledSpy : public QObject {
public:
    explicit TEnabledSpy(QWidget* w) : w_(w) { w->installEventFilter(this); }
    QStringList changes;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::EnabledChange)
            return false;
        const int lines = LogForm->LogMemo->count();
        const bool afterOk = lines > 0 && LogForm->LogMemo->item(lines - 1)->text().endsWith("OK");
        changes << (w_->isEnabled() ? (afterOk ? "on after OK" : "on") : "off");
        return false;
    }

private:
    QWidget* w_;
};

} // namespace

class DialPadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void PadAndKeysOutsideTalkModeEditTheNumber_data();
    void PadAndKeysOutsideTalkModeEditTheNumber();
    void FullNumberTakesNoMore();
    void TouchTonesAndHookFlash_data();
    void TouchTonesAndHookFlash();
    void HookFlashEndsWithOkAndTheNextToneGoesOut_data();
    void HookFlashEndsWithOkAndTheNextToneGoesOut();
    void KeyDuringAnActiveRunIsLostAndTheRunKeepsItsHandlers();
    void LettersActInTheNumberFieldAndAreDropped();
    void TalkShortcutNeedsTheTalkButton();
    void BackspaceRemovesOneCharacterPerPress_data();
    void BackspaceRemovesOneCharacterPerPress();
    void FunctionKeysCopyPhoneBookEntries();
    void LettersBeyondLatin1AreNoVirtualKeys();
    void BackslashOpensThePhoneBook();
    void PortFailureShowsABoxFromTheKeyboardOnly();
    void TestButtonWritesRingOnlyWithoutARun();
    void MovesInTalkModeSendOneVolumeCommand();
    void MovesOutsideTalkModeSendNothingAndCountAtTheNextCall();
    void MuteSendsAtOnce();
    void MuteDuringATouchToneRunSendsNothing();
    void FailedVolumeRunKeepsTheBarsDisabled();
    void HangupDropsAPendingVolumeCommand();
    void VolumeBarsAreTabStopsMovedByKeys();
    void AFocusedVolumeBarShowsIt();

private:
    void Start(int modemType);
    void EnterTalkMode();
    void Focus(QWidget* w);
    void UseBackend();
    void Answer(const std::string& command, const std::string& word);
    std::string SentAfter(const std::function<void()>& action, const std::string& expected);

    std::unique_ptr<modemsim::ModemSimulator> sim_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TDosTestBackend> backend_;
    std::unique_ptr<TDosBackendScope> backendScope_;
    TBoxRecorder boxes_;
};

void DialPadTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
}

void DialPadTest::init() {
    sim_ = std::make_unique<modemsim::ModemSimulator>();
    QVERIFY(sim_->Start());
    qputenv("QARNITH2_COM2", QByteArray::fromStdString(sim_->SlavePath()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    StartGlobalsIn(*dir_, true);
    ViewMode = 0;
    BackspaceToggle = false;
    SetBeepHandler([](unsigned, unsigned) {});
    boxes_.Clear();
}

void DialPadTest::cleanup() {
    if (Form1 != nullptr && Form1->Window()->isVisible())
        Form1->Window()->close();
    delete LogForm;
    LogForm = nullptr;
    delete PhoneBookForm;
    PhoneBookForm = nullptr;
    delete SettingsForm;
    SettingsForm = nullptr;
    delete Form1;
    Form1 = nullptr;
    Application()->SetOnException({});
    backendScope_.reset();
    backend_.reset();
    FreeGlobals();
    SetBeepHandler({});
    sim_.reset();
    dir_.reset();
}

// The windows as start-up creates them, the main window shown and active.
void DialPadTest::Start(int modemType) {
    WriteProfile(modemType);
    Form1 = new TForm1();
    SettingsForm = new TSettingsForm();
    PhoneBookForm = new TPhoneBookForm();
    LogForm = new TLogForm();
    // The log keeps its lines but stays put, so the main window keeps the keys.
    LogForm->ShowMenuItem->setChecked(false);
    Form1->Window()->show();
    QTRY_VERIFY(Form1->Shown);
    Form1->Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
}

void DialPadTest::Focus(QWidget* w) {
    w->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w->window()));
    w->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w);
}

void DialPadTest::UseBackend() {
    backend_ = std::make_unique<TDosTestBackend>();
    backend_->SetDSR(true);
    backendScope_ = std::make_unique<TDosBackendScope>(*backend_);
}

// Talk mode taken with the Talk button, its run over.
void DialPadTest::EnterTalkMode() {
    SilenceDirectWrites(*sim_);
    QTest::mouseClick(Form1->TalkButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
    QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
    Form1->Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
    Focus(Form1->HangupButton);
}

// The modem answers a command it kept silent to, once the whole command has
// arrived: by then the run has emptied its input and waits for the answer.
// Until then the run stays active, however slow the machine.
void DialPadTest::Answer(const std::string& command, const std::string& word) {
    QVERIFY(sim_->WaitForReceived(command, Generous));
    QVERIFY(CommBusy);
    sim_->SendRaw("\r\n" + word + "\r\n");
}

// What the modem received from action on, once expected has arrived. The
// bytes come in order, so a check that ends with a command that is sent
// also shows that nothing was sent before it.
std::string DialPadTest::SentAfter(const std::function<void()>& action,
                                   const std::string& expected) {
    sim_->ClearReceived();
    action();
    // The loop runs meanwhile: timers may be what sends.
    (void)QTest::qWaitFor([&] { return sim_->Received().size() >= expected.size(); }, Generous);
    (void)QTest::qWaitFor([] { return !CommBusy; }, Generous);
    return sim_->Received();
}

void DialPadTest::PadAndKeysOutsideTalkModeEditTheNumber_data() {
    // P<n>: pad button n; K<c>: key c; F: focus the field; B, X: <- and Clear
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("number");
    QTest::newRow("pad keys with and without tags") << "P1 P5 P9 P10 P11 P12"
                                                    << "159*0#";
    QTest::newRow("keyboard outside the field, comma and ! too") << "K1 K, K! K* K#"
                                                                 << "1,!*#";
    QTest::newRow("slash outside the field is #") << "K/"
                                                  << "#";
    QTest::newRow("in the field: its filter, slash stays") << "F K1 K/ Kx K! K, K#"
                                                           << "1/,#";
    QTest::newRow("Clear shortcut") << "P1 P2 Kc P3 K4"
                                    << "34";
    QTest::newRow("Clear and <- buttons, empty stays empty") << "P1 P2 P3 B X P4 B B"
                                                             << "";
    QTest::newRow("<- button in the middle") << "P1 P2 P3 B P4"
                                             << "124";
}

void DialPadTest::PadAndKeysOutsideTalkModeEditTheNumber() {
    QFETCH(QString, input);
    QFETCH(QString, number);
    Start(0);
    Focus(Form1->DialButton);
    for (const QString& step : input.split(' ')) {
        if (step == "F")
            Focus(Form1->PhoneEdit);
        else if (step == "B")
            QTest::mouseClick(Form1->BackSpaceButton, Qt::LeftButton);
        else if (step == "X")
            QTest::mouseClick(Form1->ClearButton, Qt::LeftButton);
        else if (step.startsWith('P'))
            QTest::mouseClick(Form1->SpeedButtons.at(step.mid(1).toInt() - 1), Qt::LeftButton);
        else
            Type(step.at(1).toLatin1());
    }
    QCOMPARE(Form1->PhoneEdit->text(), number);
    QCoreApplication::processEvents();
    QVERIFY(sim_->Received().empty());
}

void DialPadTest::FullNumberTakesNoMore() {
    Start(0);
    const QString full(255, '1');
    Form1->PhoneEdit->setText(full);
    QTest::mouseClick(Form1->SpeedButtons.at(1), Qt::LeftButton);
    QCOMPARE(Form1->PhoneEdit->text(), full);
    Form1->PhoneEdit->setText(full.left(254));
    QTest::mouseClick(Form1->SpeedButtons.at(1), Qt::LeftButton);
    QCOMPARE(Form1->PhoneEdit->text(), full.left(254) + "2");
}

void DialPadTest::TouchTonesAndHookFlash_data() {
    QTest::addColumn<int>("modemType");
    QTest::addColumn<QString>("input"); // P<n>: pad button n; K<c>: key c
    QTest::addColumn<QString>("sent");  // empty: nothing
    QTest::newRow("Rockwell key 5") << 0 << "K5"
                                    << "AT#VTS={5,2}\r";
    QTest::newRow("Rockwell pad 5") << 0 << "P5"
                                    << "AT#VTS={5,2}\r";
    QTest::newRow("Rockwell pad 0 oper") << 0 << "P11"
                                         << "AT#VTS={0,2}\r";
    QTest::newRow("Rockwell comma") << 0 << "K,"
                                    << "AT#VTS={,,2}\r";
    QTest::newRow("Rockwell slash") << 0 << "K/"
                                    << "AT#VTS={#,2}\r";
    QTest::newRow("US Robotics pad *") << 2 << "P10"
                                       << "AT#VTS={*,2}\r";
    QTest::newRow("Cirrus Logic key 5") << 1 << "K5"
                                        << "";
    QTest::newRow("Cirrus Logic pad 5") << 1 << "P5"
                                        << "";
    for (int type : {0, 1, 2})
        QTest::addRow("hook flash, type %d", type) << type << "K!"
                                                   << "ATX3D!\r\r";
}

void DialPadTest::TouchTonesAndHookFlash() {
    QFETCH(int, modemType);
    QFETCH(QString, input);
    QFETCH(QString, sent);
    Start(modemType);
    EnterTalkMode();
    Form1->PhoneEdit->setText("123");
    // The hidden Test button's ring text marks the end of what was sent.
    const std::string expected = sent.toStdString() + TestRingText;
    const std::string received = SentAfter(
        [&] {
            if (input.startsWith('P'))
                QTest::mouseClick(Form1->SpeedButtons.at(input.mid(1).toInt() - 1), Qt::LeftButton);
            else
                Type(input.at(1).toLatin1());
            QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
            Form1->LogButtonOnClick();
        },
        expected);
    QCOMPARE(received, expected);
    QCOMPARE(Form1->PhoneEdit->text(), QString("123"));
    QVERIFY(Form1->Talking);
}

void DialPadTest::HookFlashEndsWithOkAndTheNextToneGoesOut_data() {
    QTest::addColumn<bool>("echoAfterAnswer");
    QTest::newRow("modem that lets bytes go while it flashes") << false;
    QTest::newRow("modem that echoes them after its OK") << true;
}

// A modem takes its time to flash and lets the flash's second CR go by
// meanwhile: the run ends with the OK, and the next key's touch tone goes
// out. A modem that echoes that CR after its OK leaves the OK unrecognised
// (it is not the end of the input), so the run waits out its time-out and
// keys pressed meanwhile are lost.
void DialPadTest::HookFlashEndsWithOkAndTheNextToneGoesOut() {
    QFETCH(bool, echoAfterAnswer);
    Start(0);
    EnterTalkMode();
    sim_->SetEchoAfterAnswer(echoAfterAnswer);
    const auto lastLogLine = [] {
        const int n = LogForm->LogMemo->count();
        return n > 0 ? LogForm->LogMemo->item(n - 1)->text() : QString();
    };
    const QString before = lastLogLine();
    sim_->ClearReceived();
    QElapsedTimer took;
    took.start();
    Type('!');
    // The OK is queued once the first CR is in, so it has gone out by the
    // time the line is empty.
    QVERIFY(sim_->WaitForReceived("ATX3D!\r\r", Generous));
    QVERIFY(sim_->WaitForSent(Generous));
    if (!echoAfterAnswer) {
        // The run clears CommBusy just before it posts its result, so the
        // result is waited for, not the flag.
        QTRY_VERIFY_WITH_TIMEOUT(lastLogLine() != before, Generous);
        qInfo("the flash's run ended after %lld ms", static_cast<long long>(took.elapsed()));
        QVERIFY(!CommBusy);
        QVERIFY2(lastLogLine().endsWith("] OK"), qPrintable(lastLogLine()));
        Type('5');
        QVERIFY(sim_->WaitForReceived("ATX3D!\r\rAT#VTS={5,2}\r", Generous));
        QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
    } else {
        // Long after its OK has arrived the run still waits: its time-out is
        // 30000 polls, far beyond this pause however slow the machine.
        QTest::qWait(1500);
        QVERIFY(CommBusy);
        QCOMPARE(lastLogLine(), before);
        Type('5');
        QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
        QVERIFY(sim_->WaitForReceived("ATH&F1\r", Generous));
        // The tone would have gone out before the hang-up's reset.
        QCOMPARE(sim_->Received().find("AT#VTS"), std::string::npos);
        QVERIFY(!Form1->Talking);
    }
}

void DialPadTest::KeyDuringAnActiveRunIsLostAndTheRunKeepsItsHandlers() {
    Start(0);
    boxes_.Start(Form1);
    EnterTalkMode();
    sim_->SetRule("AT#VTS={5", modemsim::Silence());
    const std::string received = SentAfter(
        [this] {
            Type('5');
            Type('6');
            Answer("AT#VTS={5,2}\r", "ERROR");
            QTRY_VERIFY_WITH_TIMEOUT(!CommBusy && boxes_.count == 1, Generous);
            Focus(Form1->HangupButton); // back from the box
            Type('7');
        },
        "AT#VTS={5,2}\rAT#VTS={7,2}\r");
    QCOMPARE(received, std::string("AT#VTS={5,2}\rAT#VTS={7,2}\r"));
    // The first run's error handler, not the second key's.
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.count, 1, Generous);
    QCOMPARE(boxes_.text, QString("ERROR"));
    QVERIFY(Form1->Talking);
}

void DialPadTest::LettersActInTheNumberFieldAndAreDropped() {
    Start(0);
    SilenceDirectWrites(*sim_);
    Focus(Form1->PhoneEdit);
    Form1->PhoneEdit->setText("123");
    const std::string dial = "ATH&F1\rATH&F1\rATX4DT123;\r";
    const std::string received = SentAfter([] { Type('d'); }, dial);
    QVERIFY2(received.rfind(dial, 0) == 0, received.c_str());
    QCOMPARE(Form1->PhoneEdit->text(), QString("123"));
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
    Focus(Form1->PhoneEdit);
    sim_->ClearReceived();
    Type('h');
    QVERIFY(sim_->WaitForReceived("ATH&F1\r", Generous));
    QVERIFY(!Form1->Talking);
    Focus(Form1->PhoneEdit);
    Type('C');
    QVERIFY(Form1->PhoneEdit->text().isEmpty());
    Form1->PhoneEdit->setText("12");
    Type('x');
    QCOMPARE(Form1->PhoneEdit->text(), QString("12"));
    Type(Qt::Key_Backspace); // editing keys still edit
    QCOMPARE(Form1->PhoneEdit->text(), QString("1"));
}

void DialPadTest::TalkShortcutNeedsTheTalkButton() {
    Start(0);
    EnterTalkMode();
    QVERIFY(!Form1->TalkButton->isEnabled());
    // Nothing at all, not even a hang-up, before the Test button's text.
    const std::string received = SentAfter(
        [] {
            Type('t');
            Form1->LogButtonOnClick();
        },
        TestRingText);
    QCOMPARE(received, TestRingText);
    QVERIFY(Form1->Talking);
}

void DialPadTest::BackspaceRemovesOneCharacterPerPress_data() {
    QTest::addColumn<QString>("events"); // d: key-down, r: repeat, u: key-up
    QTest::addColumn<QString>("number");
    QTest::newRow("press") << "d"
                           << "1234";
    QTest::newRow("press and release") << "du"
                                       << "1234";
    QTest::newRow("two presses") << "dudu"
                                 << "123";
    QTest::newRow("held: every second event") << "drru"
                                              << "123";
    QTest::newRow("after a held key the next key-up removes") << "drudu"
                                                              << "12";
}

void DialPadTest::BackspaceRemovesOneCharacterPerPress() {
    QFETCH(QString, events);
    QFETCH(QString, number);
    Start(0);
    Form1->PhoneEdit->setText("12345");
    Focus(Form1->DialButton);
    for (QChar e : events) {
        if (e == 'd')
            Press(Qt::Key_Backspace);
        else if (e == 'r')
            Press(Qt::Key_Backspace, true);
        else
            Release(Qt::Key_Backspace);
    }
    QCOMPARE(Form1->PhoneEdit->text(), number);
}

void DialPadTest::FunctionKeysCopyPhoneBookEntries() {
    Spit(AppDir + "qarnith2.phn", "0301234:Office\r\n0405678:Home\r\n");
    Start(0);
    Focus(Form1->PhoneEdit);
    Press(Qt::Key_F1);
    QCOMPARE(Form1->PhoneEdit->text(), QString("0301234"));
    Release(Qt::Key_F1);
    Type(Qt::Key_F2);
    QCOMPARE(Form1->PhoneEdit->text(), QString("0405678"));
    Type(Qt::Key_F3); // the empty trailing row
    QVERIFY(Form1->PhoneEdit->text().isEmpty());
    Form1->PhoneEdit->setText("1");
    Type(Qt::Key_F9); // beyond the book
    QVERIFY(Form1->PhoneEdit->text().isEmpty());
}

// Polish, Latvian and Czech keyboards type these directly.
void DialPadTest::LettersBeyondLatin1AreNoVirtualKeys() {
    Spit(AppDir + "qarnith2.phn", "0301234:Office\r\n");
    Start(0);
    Form1->PhoneEdit->setText("12345");
    Focus(Form1->DialButton);
    auto typeLetter = [](char16_t letter) {
        const QChar c(letter);
        QTest::sendKeyEvent(QTest::Click, static_cast<QWidget*>(nullptr),
                            Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    };
    typeLetter(u'\u0105'); // would be Backspace
    typeLetter(u'\u0122'); // would be F3, the empty trailing row
    typeLetter(u'\u0121'); // would be F2, beyond the book
    QCOMPARE(Form1->PhoneEdit->text(), QString("12345"));
    // Typed into the number field, the field's filter drops them.
    Focus(Form1->PhoneEdit);
    typeLetter(u'\u0105');
    QCOMPARE(Form1->PhoneEdit->text(), QString("12345"));
}

void DialPadTest::BackslashOpensThePhoneBook() {
    Start(0);
    for (QWidget* focus :
         {static_cast<QWidget*>(Form1->PhoneEdit), static_cast<QWidget*>(Form1->DialButton)}) {
        PhoneBookForm->Window()->hide();
        Form1->Window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
        Focus(focus);
        Form1->PhoneEdit->setText("12");
        Type('\\');
        QTRY_VERIFY(PhoneBookForm->Window()->isVisible());
        QCOMPARE(Form1->PhoneEdit->text(), QString("12"));
    }
}

void DialPadTest::PortFailureShowsABoxFromTheKeyboardOnly() {
    UseBackend();
    Start(0);
    boxes_.Start(Form1);
    Form1->SetTalkMode(true);
    GlobalModem->Close();
    backend_->SetOpenError(110);
    Focus(Form1->HangupButton);
    QTest::mouseClick(Form1->SpeedButtons.at(4), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(boxes_.count, 0);
    Focus(Form1->HangupButton);
    Type('5');
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.count, 1, Generous);
    QCOMPARE(boxes_.title, QString("Warning"));
    QCOMPARE(boxes_.text, QString("Can not open COM2"));
    QVERIFY(backend_->Written().empty());
}

void DialPadTest::TestButtonWritesRingOnlyWithoutARun() {
    Start(0);
    QVERIFY(Form1->LogButton->isHidden());
    OpenModem();
    EnterTalkMode();
    sim_->SetRule("AT#VTS", modemsim::Silence());
    const std::string received = SentAfter(
        [this] {
            Type('5');
            Form1->LogButtonOnClick(); // the run owns the port now
            Answer("AT#VTS={5,2}\r", "OK");
            QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
            Form1->LogButtonOnClick();
        },
        "AT#VTS={5,2}\r" + TestRingText);
    QCOMPARE(received, "AT#VTS={5,2}\r" + TestRingText);
}

void DialPadTest::MovesInTalkModeSendOneVolumeCommand() {
    Start(0);
    EnterTalkMode();
    QCOMPARE(Form1->VolumeTimer->interval(), 1000);
    sim_->ClearReceived();
    Focus(Form1->SpeakerVolumeBar);
    Type(Qt::Key_Right);
    Type(Qt::Key_Right);
    Focus(Form1->MicVolumeBar);
    Type(Qt::Key_Right);
    QVERIFY(Form1->VolumeTimer->isActive());
    QVERIFY(sim_->Received().empty());
    QVERIFY(Form1->SpeakerVolumeBar->Position() != -5 && Form1->MicVolumeBar->Position() != 1);
    const std::string volume = RockwellVolume(false) + "\r";
    TEnabledSpy spy(Form1->MicVolumeBar);
    QTRY_COMPARE_WITH_TIMEOUT(sim_->Received(), volume, Generous);
    QVERIFY(!Form1->VolumeTimer->isActive()); // once per start
    QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->MicVolumeBar->isEnabled(), Generous);
    QVERIFY(Form1->SpeakerVolumeBar->isEnabled());
    // Disabled while the command ran, enabled by its OK.
    QCOMPARE(spy.changes, (QStringList{"off", "on after OK"}));
    // Exactly one command: the next thing on the line is the Test button's.
    Form1->LogButtonOnClick();
    QVERIFY(sim_->WaitForReceived(volume + TestRingText, Generous));
    QCOMPARE(sim_->Received(), volume + TestRingText);
}

void DialPadTest::MovesOutsideTalkModeSendNothingAndCountAtTheNextCall() {
    Start(0);
    SilenceDirectWrites(*sim_);
    Focus(Form1->SpeakerVolumeBar);
    Type(Qt::Key_Left);
    QVERIFY(Form1->SpeakerVolumeBar->Position() != -5);
    QVERIFY(!Form1->VolumeTimer->isActive());
    Form1->PhoneEdit->setText("42");
    const std::string dial =
        "ATH&F1\rATH&F1\rATX4DT42;\rAT#CLS=8#VLS=6A\r" + RockwellVolume(false) + "\r";
    QCOMPARE(SentAfter([] { Form1->DialButton->click(); }, dial), dial);
}

void DialPadTest::MuteSendsAtOnce() {
    Start(2);
    EnterTalkMode();
    QVERIFY(Form1->MuteCheckBox->isVisible());
    const std::string received = SentAfter(
        [] { QTest::mouseClick(Form1->MuteCheckBox, Qt::LeftButton); }, "AT#VGR=128#VGT=0\r");
    QCOMPARE(received, std::string("AT#VGR=128#VGT=0\r"));
    QTRY_VERIFY_WITH_TIMEOUT(Form1->SpeakerVolumeBar->isEnabled(), Generous);
}

void DialPadTest::MuteDuringATouchToneRunSendsNothing() {
    Start(0);
    EnterTalkMode();
    sim_->SetRule("AT#VTS", modemsim::Silence());
    const std::string received = SentAfter(
        [this] {
            Type('5');
            QTest::mouseClick(Form1->MuteCheckBox, Qt::LeftButton);
            QVERIFY(Form1->MuteCheckBox->isChecked());
            QVERIFY(Form1->SpeakerVolumeBar->isEnabled());
            QVERIFY(Form1->MicVolumeBar->isEnabled());
            Answer("AT#VTS={5,2}\r", "OK");
            QTRY_VERIFY_WITH_TIMEOUT(!CommBusy, Generous);
            // The next volume command carries the mute state.
            Focus(Form1->SpeakerVolumeBar);
            Type(Qt::Key_Right);
        },
        "AT#VTS={5,2}\rAT#SPK=0,n,1\r"); // at least this long: the speaker may take two digits
    QCOMPARE(received, "AT#VTS={5,2}\r" + RockwellVolume(true) + "\r");
}

void DialPadTest::FailedVolumeRunKeepsTheBarsDisabled() {
    Start(0);
    boxes_.Start(Form1);
    EnterTalkMode();
    sim_->SetRule("AT#SPK=0", modemsim::Word("ERROR"));
    QTest::mouseClick(Form1->MuteCheckBox, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.count, 1, Generous);
    QCOMPARE(boxes_.text, QString("ERROR"));
    QVERIFY(!CommBusy);
    QVERIFY(!Form1->SpeakerVolumeBar->isEnabled());
    QVERIFY(!Form1->MicVolumeBar->isEnabled());
    // A Mute that succeeds brings them back.
    QTest::mouseClick(Form1->MuteCheckBox, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->SpeakerVolumeBar->isEnabled(), Generous);
    QVERIFY(Form1->MicVolumeBar->isEnabled());
    // Failed again, then the hang-up brings them back.
    QTest::mouseClick(Form1->MuteCheckBox, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.count, 2, Generous);
    QVERIFY(!Form1->SpeakerVolumeBar->isEnabled());
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QVERIFY(Form1->SpeakerVolumeBar->isEnabled());
    QVERIFY(Form1->MicVolumeBar->isEnabled());
}

void DialPadTest::HangupDropsAPendingVolumeCommand() {
    Start(0);
    EnterTalkMode();
    Focus(Form1->SpeakerVolumeBar);
    Type(Qt::Key_Right);
    QVERIFY(Form1->VolumeTimer->isActive());
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QVERIFY(!Form1->VolumeTimer->isActive());
    QVERIFY(!Form1->Talking);
}

void DialPadTest::VolumeBarsAreTabStopsMovedByKeys() {
    Start(0);
    EnterTalkMode();
    sim_->ClearReceived();
    // Tab goes from the phone-book button to the two bars, then to Mute.
    Focus(Form1->PhoneBookButton);
    Type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->SpeakerVolumeBar);
    Type(Qt::Key_PageDown); // -5 down by a page, to the start of the range
    Type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->MicVolumeBar);
    Type(Qt::Key_PageUp); // 1 up by a page, to the end
    Type(Qt::Key_Left);
    QCOMPARE(Form1->SpeakerVolumeBar->Position(), -15);
    QCOMPARE(Form1->MicVolumeBar->Position(), 2);
    Type(Qt::Key_Down);
    Type(Qt::Key_Right);
    Type(Qt::Key_Up);
    QCOMPARE(Form1->MicVolumeBar->Position(), 3);
    // The mouse's way: one command a second after the last move.
    QVERIFY(Form1->VolumeTimer->isActive());
    Type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->MuteCheckBox);
    QTRY_COMPARE_WITH_TIMEOUT(sim_->Received(), std::string("AT#SPK=1,15,3\r"), Generous);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->SpeakerVolumeBar->isEnabled(), Generous);
}

void DialPadTest::AFocusedVolumeBarShowsIt() {
    Start(0);
    Focus(Form1->PhoneBookButton);
    const QImage speaker = Form1->SpeakerVolumeBar->grab().toImage();
    const QImage mic = Form1->MicVolumeBar->grab().toImage();
    // Each bar reached by Tab looks otherwise than the same bar without
    // the focus, and looks as before once the focus has moved on.
    Type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->SpeakerVolumeBar);
    QVERIFY(Form1->SpeakerVolumeBar->grab().toImage() != speaker);
    QVERIFY(Form1->MicVolumeBar->grab().toImage() == mic);
    Type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->MicVolumeBar);
    QVERIFY(Form1->SpeakerVolumeBar->grab().toImage() == speaker);
    QVERIFY(Form1->MicVolumeBar->grab().toImage() != mic);
}

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    DialPadTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "DialPadTest.moc"
