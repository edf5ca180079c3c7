// Call control and ring wait of the main window, end to end: the real window
// on the offscreen platform, COM2 played by the modem simulator (or, where the
// control lines matter, by the scripted device backend), a profile in a
// temporary program directory, started with LOG.

#include "Phn.h"
#include "GuardCheck.h"

#include "AtCommands.h"
#include "DateTime.h"
#include "DosBeep.h"
#include "DosTestBackend.h"
#include "FormTestKit.h"
#include "Led.h"
#include "LogForm.h"
#include "ModemSimulator.h"
#include "ScrollBar.h"
#include "SettingsForm.h"
#include "SimulatorTestKit.h"
#include "TApplication.h"

#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

constexpr int Generous = 60000; // ms; a safety net, only ever waited on a condition

using TTones = std::vector<std::pair<unsigned, unsigned>>;

TTones MelodyTones() {
    TTones tones;
    for (int i = 1; i <= 11; ++i)
        tones.emplace_back(i % 2 == 1 ? 700u : 850u, 50u);
    return tones;
}

std::string Bytes(const TCommData& command) {
    const auto& b = command.Data.Bytes();
    return std::string(b.begin(), b.end());
}

} // namespace

class CallControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void DialResult_data();
    void DialResult();
    void TalkGoesOffHookWithoutCallLog();
    void LettersAndBlanksOnlyDoNothing();
    void CirrusLogicDialsThreeCommandsAndClosesVoiceMode();
    void CommandTextsFollowTypeBarsAndMute_data();
    void CommandTextsFollowTypeBarsAndMute();
    void HangupWithAPortThatCannotOpenShowsTheBox();
    void HangupWithDsrLowSwitchesTheRingOptionOff();
    void HangupDuringAnUnansweredDialResetsAtOnce_data();
    void HangupDuringAnUnansweredDialResetsAtOnce();
    void HangupDuringAHookFlash_data();
    void HangupDuringAHookFlash();
    void ACloseDuringTheFlashWaitEndsTheHangup();
    void RingWait_data();
    void RingWait();
    void OtherResultsReArmTheRingWaitSilently_data();
    void OtherResultsReArmTheRingWaitSilently();
    void TalkTimerShowsMinutesAndSeconds_data();
    void TalkTimerShowsMinutesAndSeconds();
    void UserBreakEndsTheRingWait_data();
    void UserBreakEndsTheRingWait();
    void DsrLowPacesTheRingWaitAndARingStillComes();
    void TraceAndLogWindowFollowTheRun();

private:
    void Start(int modemType, bool ring = false, bool answer = false);
    void UseBackend(bool dsr);
    // The real port, its calls counted: how often the window's own thread
    // looks at the input queue while clicking_ holds (into windowPolls_).
    void CountWindowPolls();
    void ReachTalkMode();
    bool SendUntil(const std::string& bytes, const std::function<bool()>& seen);
    QStringList LogLines() const;
    std::string CallLogText() const;

    std::unique_ptr<modemsim::ModemSimulator> sim_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TDosTestBackend> backend_;
    std::unique_ptr<TDosBackendScope> backendScope_;
    std::shared_ptr<TTones> tones_;
    TBoxRecorder boxes_;
    // Members: a run the test leaves behind still polls until cleanup.
    std::atomic<bool> clicking_{false};
    std::atomic<int> windowPolls_{0};
};

void CallControlTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
    SetTimeSeparatorOverride(':');
}

void CallControlTest::init() {
    sim_ = std::make_unique<modemsim::ModemSimulator>();
    QVERIFY(sim_->Start());
    qputenv("QARNITH2_COM2", QByteArray::fromStdString(sim_->SlavePath()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    StartGlobalsIn(*dir_, true);
    QVERIFY(TraceStream != nullptr);
    ViewMode = 0;
    tones_ = std::make_shared<TTones>();
    // The melody runs on the main thread only; the recorder needs no lock.
    SetBeepHandler([tones = tones_](unsigned hz, unsigned ms) { tones->emplace_back(hz, ms); });
    boxes_.Clear();
    SettingsForm = new TSettingsForm();
    LogForm = new TLogForm();
    Form1 = new TForm1();
}

void CallControlTest::cleanup() {
    if (Form1 != nullptr && Form1->Window()->isVisible())
        Form1->Window()->close();
    delete Form1;
    delete LogForm;
    LogForm = nullptr;
    delete SettingsForm;
    Application()->SetOnException({});
    backendScope_.reset();
    backend_.reset();
    FreeGlobals();
    SetBeepHandler({});
    sim_.reset();
    dir_.reset();
}

void CallControlTest::Start(int modemType, bool ring, bool answer) {
    WriteProfile(modemType);
    WriteSetting("SRing", ring ? "1" : "0");
    WriteSetting("SAnswer", answer ? "1" : "0");
    Form1->Window()->show();
    QTRY_VERIFY(Form1->Shown);
    tones_->clear(); // a start-up beep is not the subject here
}

void CallControlTest::UseBackend(bool dsr) {
    backend_ = std::make_unique<TDosTestBackend>();
    backend_->SetDSR(dsr);
    backendScope_ = std::make_unique<TDosBackendScope>(*backend_);
}

void CallControlTest::CountWindowPolls() {
    clicking_ = false;
    windowPolls_ = 0;
    backend_ = std::make_unique<TDosTestBackend>(&PosixDosBackend());
    backend_->SetRecording(false);
    backend_->OnQueueCount([this](std::size_t) {
        if (clicking_ && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++windowPolls_;
    });
    backendScope_ = std::make_unique<TDosBackendScope>(*backend_);
}

void CallControlTest::ReachTalkMode() {
    SilenceDirectWrites(*sim_);
    Form1->PhoneEdit->setText("123");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking && !CommBusy, Generous);
}

// Bytes that reach the port before a new wait has drained it are dropped with
// the rest: send again until the window has seen them.
bool CallControlTest::SendUntil(const std::string& bytes, const std::function<bool()>& seen) {
    for (QDeadlineTimer until(Generous); !seen() && !until.hasExpired();) {
        sim_->SendRaw(bytes);
        (void)QTest::qWaitFor(seen, 500);
    }
    return seen();
}

QStringList CallControlTest::LogLines() const {
    QStringList lines;
    for (int i = 0; i < LogForm->LogMemo->count(); ++i)
        lines << LogForm->LogMemo->item(i)->text();
    return lines;
}

std::string CallControlTest::CallLogText() const {
    return ReadWholeFile(AppDir + "zq" + FormatDateTime("yymmdd", Form1->TalkStart) + ".log");
}

void CallControlTest::DialResult_data() {
    QTest::addColumn<QString>("answer");  // to the dial command; empty: OK
    QTest::addColumn<QString>("logLine"); // the run's result line
    QTest::addColumn<bool>("talks");
    QTest::addColumn<QString>("box");
    QTest::newRow("OK") << ""
                        << "OK" << true << "";
    QTest::newRow("BUSY") << "BUSY"
                          << "BUSY [COM : COM2] [LINE : 2]" << false << "";
    QTest::newRow("ERROR") << "ERROR"
                           << "ERROR [COM : COM2] [LINE : 2]" << false << "ERROR";
}

void CallControlTest::DialResult() {
    QFETCH(QString, answer);
    QFETCH(QString, logLine);
    QFETCH(bool, talks);
    QFETCH(QString, box);
    Start(0);
    boxes_.Start(Form1);
    SilenceDirectWrites(*sim_);
    if (!answer.isEmpty())
        sim_->SetRule("ATX4DT", modemsim::Word(answer.toStdString()));
    sim_->ClearReceived();
    Form1->PhoneEdit->setText("+49 (0)30/123-45,6#");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QCOMPARE(Form1->PhoneEdit->text(), QString("4903012345,6#"));
    QTRY_VERIFY_WITH_TIMEOUT(!LogLines().isEmpty() && LogLines().last().endsWith(logLine),
                             Generous);
    if (!box.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes_.text, box, Generous);
        QCOMPARE(boxes_.title, QString("Warning"));
    }
    // The hang-up's reset, then the four commands of the dial list.
    const std::string sent =
        "ATH&F1\rATH&F1\rATX4DT4903012345,6#;\rAT#CLS=8#VLS=6A\rAT#SPK=1,5,1\r";
    const std::string dialled = talks ? sent : sent.substr(0, sent.find("AT#CLS"));
    QVERIFY(sim_->WaitForReceived(dialled, Generous));
    QCOMPARE(sim_->Received(), dialled);
    QCOMPARE(Form1->Talking, talks);
    QCOMPARE(Form1->CallState, talks ? 2 : 1);
    QCOMPARE(Form1->TalkLed->LedCondition(), talks);
    QCOMPARE(Form1->ConversationTimeLabel->isVisible(), talks);
    if (talks)
        QCOMPARE(Form1->ConversationTimeLabel->text(), QString("00:00"));
    QCOMPARE(Form1->CurrentPhoneLabel->text(), QString("4903012345,6#"));
    QVERIFY(!Form1->TalkButton->isEnabled());
    QVERIFY(!Form1->SettingsItem->isEnabled());
    QVERIFY(!Form1->RingCB->isEnabled());
    QCOMPARE(Form1->Window()->focusWidget(), Form1->HangupButton);

    sim_->ClearReceived();
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QVERIFY(sim_->WaitForReceived("ATH&F1\r", Generous));
    QCOMPARE(sim_->Received(), std::string("ATH&F1\r"));
    QCOMPARE(Form1->CallState, 0);
    QVERIFY(!Form1->Talking);
    QVERIFY(!Form1->TalkLed->LedCondition());
    QVERIFY(Form1->CurrentPhoneLabel->text().isEmpty());
    QVERIFY(Form1->TalkButton->isEnabled());
    QVERIFY(Form1->SettingsItem->isEnabled());
    QCOMPARE(Form1->Window()->focusWidget(), Form1->DialButton);
    const std::string callLog = CallLogText();
    if (talks) {
        QCOMPARE(std::count(callLog.begin(), callLog.end(), '\n'), 1);
        QVERIFY(callLog.find("4903012345,6#") != std::string::npos);
    } else {
        QVERIFY(callLog.empty());
    }
    QCOMPARE(boxes_.count, box.isEmpty() ? 0 : 1);
}

void CallControlTest::TalkGoesOffHookWithoutCallLog() {
    Start(0);
    SilenceDirectWrites(*sim_);
    sim_->ClearReceived();
    QTest::mouseClick(Form1->TalkButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
    const std::string sent = "ATH&F1\rATH&F1\rAT#CLS=8#VLS=6A\rAT#SPK=1,5,1\r";
    QVERIFY(sim_->WaitForReceived(sent, Generous));
    QCOMPARE(sim_->Received(), sent);
    QCOMPARE(Form1->CallState, 0);
    QVERIFY(Form1->TalkLed->LedCondition());
    QVERIFY(!Form1->RingCB->isEnabled());
    QVERIFY(!Form1->TalkButton->isEnabled());
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QVERIFY(!Form1->Talking);
    QVERIFY(Form1->RingCB->isEnabled());
    QVERIFY(CallLogText().empty());
}

void CallControlTest::LettersAndBlanksOnlyDoNothing() {
    Start(0);
    Form1->PhoneEdit->setText("call me  maybe");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QVERIFY(Form1->PhoneEdit->text().isEmpty());
    QVERIFY(!GlobalModem->IsOpen());
    QVERIFY(!CommBusy);
    QCOMPARE(Form1->CallState, 0);
    QVERIFY(Form1->RingCB->isEnabled());
    QVERIFY(Form1->TalkButton->isEnabled());
    QCoreApplication::processEvents();
    QVERIFY(sim_->Received().empty());
}

void CallControlTest::CirrusLogicDialsThreeCommandsAndClosesVoiceMode() {
    Start(1);
    SilenceDirectWrites(*sim_);
    sim_->ClearReceived();
    Form1->PhoneEdit->setText("123");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
    QCOMPARE(CommandList->Count(), 3);
    QCOMPARE(Bytes(CommandList->Get(2)), std::string("ATH1#VCL=1#VPH\r"));
    const std::string sent = "\x10\x03\rATHZ\rATHZ\rATX4DT123;\rATH1#VCL=1#VPH\r";
    QVERIFY(sim_->WaitForReceived(sent, Generous));
    QCOMPARE(sim_->Received(), sent);
    QCOMPARE(Form1->CallState, 2);

    sim_->ClearReceived();
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QVERIFY(sim_->WaitForReceived("\x10\x03\rATHZ\r", Generous));
    QCOMPARE(sim_->Received(), std::string("\x10\x03\rATHZ\r"));
    QVERIFY(CallLogText().find("123") != std::string::npos);
}

void CallControlTest::CommandTextsFollowTypeBarsAndMute_data() {
    QTest::addColumn<int>("modemType");
    QTest::addColumn<int>("speaker");
    QTest::addColumn<int>("mic");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("volume"); // empty: no command
    QTest::addColumn<QString>("voice");
    QTest::addColumn<int>("voiceTimeout");
    QTest::newRow("Rockwell") << 0 << -15 << 3 << false << "AT#SPK=1,15,3\r"
                              << "AT#CLS=8#VLS=6A\r" << 30000;
    QTest::newRow("Rockwell muted") << 0 << -15 << 3 << true << "AT#SPK=0,15,3\r"
                                    << "AT#CLS=8#VLS=6A\r" << 30000;
    QTest::newRow("Rockwell top") << 0 << 0 << 0 << false << "AT#SPK=1,0,0\r"
                                  << "AT#CLS=8#VLS=6A\r" << 30000;
    QTest::newRow("US Robotics") << 2 << 128 << 200 << false << "AT#VGR=128#VGT=200\r"
                                 << "AT#CLS=8#VLS=6A\r" << 30000;
    QTest::newRow("US Robotics muted") << 2 << 128 << 200 << true << "AT#VGR=128#VGT=0\r"
                                       << "AT#CLS=8#VLS=6A\r" << 30000;
    QTest::newRow("Cirrus Logic") << 1 << 0 << 0 << false << ""
                                  << "ATH1#VCL=1#VPH\r" << -1;
}

void CallControlTest::CommandTextsFollowTypeBarsAndMute() {
    QFETCH(int, modemType);
    QFETCH(int, speaker);
    QFETCH(int, mic);
    QFETCH(bool, muted);
    QFETCH(QString, volume);
    QFETCH(QString, voice);
    QFETCH(int, voiceTimeout);
    Start(modemType);
    Form1->SpeakerVolumeBar->SetPosition(speaker);
    Form1->MicVolumeBar->SetPosition(mic);
    Form1->MuteCheckBox->setChecked(muted);
    CommandList->Clear();
    Form1->AddVoiceModeCommand();
    Form1->AddVolumeCommand();
    QCOMPARE(CommandList->Count(), volume.isEmpty() ? 1 : 2);
    QCOMPARE(Bytes(CommandList->Get(0)), voice.toStdString());
    QCOMPARE(int(CommandList->Get(0).Timeout), voiceTimeout);
    if (!volume.isEmpty())
        QCOMPARE(Bytes(CommandList->Get(1)), volume.toStdString());
    QCOMPARE(Form1->ResetCommand(), std::string(modemType == 1 ? "ATHZ" : "ATH&F1"));
}

void CallControlTest::HangupWithAPortThatCannotOpenShowsTheBox() {
    UseBackend(true);
    Start(0);
    boxes_.Start(Form1);
    backend_->SetOpenError(110);
    Form1->PhoneEdit->setText("123");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.text, QString("Can not open COM2"), Generous);
    QCOMPARE(boxes_.title, QString("Warning"));
    // Nothing after the open: no dial, no focus move, the ring option untouched.
    QCOMPARE(Form1->CallState, 0);
    QVERIFY(Form1->CurrentPhoneLabel->text().isEmpty());
    QVERIFY(!CommBusy);
    QVERIFY(backend_->Written().empty());
    QVERIFY(Form1->RingCB->isEnabled());
    // The click's own focus: Dial did not go on to hand it to Hangup.
    QCOMPARE(Form1->Window()->focusWidget(), Form1->DialButton);
}

void CallControlTest::HangupWithDsrLowSwitchesTheRingOptionOff() {
    UseBackend(false);
    Start(0, true);
    boxes_.Start(Form1);
    QVERIFY(Form1->RingCB->isChecked());
    QTest::mouseClick(Form1->HangupButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(!Form1->RingCB->isChecked());
    QVERIFY(Form1->RingCB->isEnabled());
    QVERIFY(!GlobalModem->IsOpen());
    QVERIFY(!CommBusy);
    QVERIFY(!Form1->RingPaceTimer->isActive());
    // The click's own focus: a failed hang-up does not hand it to Dial.
    QCOMPARE(Form1->Window()->focusWidget(), Form1->HangupButton);
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::HangupDuringAnUnansweredDialResetsAtOnce_data() {
    QTest::addColumn<QString>("button"); // the one that hangs up
    QTest::newRow("Hangup") << "HangupButton";
    QTest::newRow("Dial") << "DialButton";
    QTest::newRow("close") << "";
}

// A modem abandons a dial at the first byte it receives: the hang-up's reset
// goes at once, as the only bytes, and the window's thread never sits
// polling the port for the dial's answer.
void CallControlTest::HangupDuringAnUnansweredDialResetsAtOnce() {
    QFETCH(QString, button);
    CountWindowPolls();
    Start(0);
    boxes_.Start(Form1);
    SilenceDirectWrites(*sim_);
    sim_->SetRule("ATX4DT", modemsim::Silence());
    Form1->PhoneEdit->setText("123");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QVERIFY(sim_->WaitForReceived("ATX4DT123;\r", Generous));
    QVERIFY(CommBusy); // the run waits for the dial's answer
    sim_->ClearReceived();
    // When the reset reached the modem, taken on the modem's side (the log
    // may still run once it is replaced: it owns what it writes to).
    using TClock = std::chrono::steady_clock;
    auto resetAt = std::make_shared<std::atomic<TClock::rep>>(0);
    sim_->SetCommandLog([resetAt](const std::string& command) {
        if (command == "ATH&F1" && *resetAt == 0)
            *resetAt = TClock::now().time_since_epoch().count();
    });
    QElapsedTimer took;
    const TClock::time_point clicked = TClock::now();
    auto* hangup = button.isEmpty() ? nullptr : Form1->Window()->findChild<QPushButton*>(button);
    QVERIFY(button.isEmpty() || hangup != nullptr);
    took.start();
    clicking_ = true;
    if (hangup != nullptr)
        hangup->click();
    else
        Form1->Window()->close();
    clicking_ = false;
    const qint64 clickMs = took.elapsed();
    QVERIFY2(sim_->WaitForReceived("ATH&F1\r", Generous), sim_->Received().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(*resetAt != 0, Generous);
    sim_->SetCommandLog({});
    const auto delay = TClock::time_point(TClock::duration(resetAt->load())) - clicked;
    qInfo("the reset reached the modem %lld ms after the click, which took %lld ms",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()),
          static_cast<long long>(clickMs));
    QCOMPARE(windowPolls_.load(), 0);
    if (button != "DialButton") {
        QCOMPARE(sim_->Received(), std::string("ATH&F1\r"));
        QVERIFY(Form1->CurrentPhoneLabel->text().isEmpty());
        QVERIFY(Form1->TalkButton->isEnabled());
    } else {
        // Then the list of the new call.
        QVERIFY(sim_->WaitForReceived("ATH&F1\rATH&F1\r", Generous));
        QCOMPARE(sim_->Received().substr(0, 14), std::string("ATH&F1\rATH&F1\r"));
    }
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::HangupDuringAHookFlash_data() {
    QTest::addColumn<int>("flashMs");
    QTest::addColumn<bool>("taken"); // the flash ends within the hang-up's wait
    QTest::newRow("within the wait") << 2000 << true;
    QTest::newRow("longer than any modem's") << 8000 << false;
}

// A modem lets bytes go while it flashes the hook. The hang-up waits for the
// flash's answer (3 s at most) with the window painting, then resets; a
// modem still busy after that has not taken the reset: the call's controls
// stay and the user is told, in the log window and a box.
void CallControlTest::HangupDuringAHookFlash() {
    QFETCH(int, flashMs);
    QFETCH(bool, taken);
    CountWindowPolls();
    Start(0);
    boxes_.Start(Form1);
    sim_->SetFlashMs(flashMs);
    ReachTalkMode();
    sim_->ClearReceived();
    Form1->DialPadKey('!');
    // The whole command sent, its second CR too: the run carries it.
    QVERIFY(sim_->WaitForReceived("ATX3D!\r\r", Generous));

    // What the event loop does while the hang-up runs.
    bool timerRan = false;
    int paints = 0;
    QTimer::singleShot(0, [&] { timerRan = clicking_; });
    Form1->Window()->update();
    struct TPaintCount : QObject {
        const std::atomic<bool>& clicking;
        int& paints;
        TPaintCount(const std::atomic<bool>& c, int& p) : clicking(c), paints(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && clicking)
                ++paints;
            return false;
        }
    } paintCount(clicking_, paints);
    QCoreApplication::instance()->installEventFilter(&paintCount);
    QElapsedTimer took;
    took.start();
    const auto threadCpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    const double cpuBefore = threadCpu();
    clicking_ = true;
    Form1->HangupButton->click(); // nothing else runs the event loop meanwhile
    clicking_ = false;
    const qint64 clickMs = took.elapsed();
    const double cpuMs = threadCpu() - cpuBefore;
    QCoreApplication::instance()->removeEventFilter(&paintCount);
    qInfo("the hang-up took %lld ms (%.1f ms of the window thread's time); the window's "
          "thread looked at the port %d times, painted %d times",
          static_cast<long long>(clickMs), cpuMs, windowPolls_.load(), paints);
    // Looked at every few milliseconds, not spinning.
    QVERIFY2(windowPolls_ <= clickMs / 5 + 2, qPrintable(QString::number(windowPolls_)));
    if (taken) {
        QVERIFY(timerRan);
        QVERIFY(paints > 0);
        QTRY_VERIFY_WITH_TIMEOUT(sim_->Commands().size() >= 2, Generous);
        QCOMPARE(sim_->Commands(), (std::vector<std::string>{"ATX3D!", "ATH&F1"}));
        QVERIFY(Form1->CurrentPhoneLabel->text().isEmpty());
        QVERIFY(Form1->TalkButton->isEnabled());
        QVERIFY(Form1->SettingsItem->isEnabled());
        QCOMPARE(boxes_.count, 0);
        return;
    }
    const QString told =
        "The modem did not take the hang-up: it is still busy with the hook flash.";
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.text, told, Generous);
    QCOMPARE(boxes_.title, QString("Warning"));
    QVERIFY(LogLines().last().endsWith(told));
    // The call's controls stay; the port is closed, the ring option off.
    QCOMPARE(Form1->CurrentPhoneLabel->text(), QString("123"));
    QVERIFY(!Form1->TalkButton->isEnabled());
    QVERIFY(!Form1->SettingsItem->isEnabled());
    QVERIFY(!Form1->RingCB->isChecked());
    QVERIFY(Form1->RingCB->isEnabled());
    QVERIFY(!GlobalModem->IsOpen());
    QVERIFY(!Form1->Talking);
    QCOMPARE(sim_->Commands(), std::vector<std::string>{"ATX3D!"});
    QCOMPARE(boxes_.count, 1);
}

// The wait for a hook flash lets the window's close through (a window
// manager's close request is no user input). The close hangs up itself and
// frees the handler table; the interrupted Hangup must end there.
void CallControlTest::ACloseDuringTheFlashWaitEndsTheHangup() {
    Start(0);
    boxes_.Start(Form1);
    sim_->SetFlashMs(2000);
    ReachTalkMode();
    sim_->ClearReceived();
    Form1->DialPadKey('!');
    QVERIFY(sim_->WaitForReceived("ATX3D!\r\r", Generous));
    bool closedInside = false;
    QTimer::singleShot(100, Form1->Window(), [&] {
        closedInside = true;
        Form1->Window()->close();
    });
    Form1->HangupButton->click();
    QVERIFY(closedInside);
    QVERIFY(!Form1->Window()->isVisible());
    QVERIFY(!GlobalModem->IsOpen());
    // The close's own hang-up waited for the flash and reset the modem.
    QTRY_VERIFY_WITH_TIMEOUT(sim_->Commands().size() >= 2, Generous);
    QCOMPARE(sim_->Commands(), (std::vector<std::string>{"ATX3D!", "ATH&F1"}));
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::RingWait_data() {
    QTest::addColumn<bool>("autoAnswer");
    QTest::newRow("Auto Answer off") << false;
    QTest::newRow("Auto Answer on") << true;
}

void CallControlTest::RingWait() {
    QFETCH(bool, autoAnswer);
    // The wait drains the port when its worker starts, which a loaded machine
    // may do late: a RING sent before that is lost. The worker's first poll of
    // the port comes after the drain, so the ring waits for it. A second RING
    // instead would end the off-hook run of Auto Answer.
    TDosTestBackend recorder(&PosixDosBackend());
    TDosBackendScope recording(recorder);
    Start(0, true, autoAnswer);
    boxes_.Start(Form1);
    QVERIFY(CommBusy);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.CountOf(TDosCallKind::GetInQueueCount) > 0, Generous);
    // Another window in front first; the log window pops up for no line here.
    LogForm->ShowMenuItem->setChecked(false);
    QWidget other;
    other.setObjectName("OtherWindow");
    other.show();
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, Generous);
    sim_->ClearReceived();
    sim_->SendRing();
    QTRY_COMPARE_WITH_TIMEOUT(*tones_, MelodyTones(), Generous);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), Form1->Window(), Generous);
    if (autoAnswer) {
        QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
        const std::string sent = "ATH&F1\rAT#CLS=8#VLS=6A\rAT#SPK=1,5,1\r";
        QVERIFY(sim_->WaitForReceived(sent, Generous));
        QCOMPARE(sim_->Received(), sent);
        QVERIFY(!CommBusy); // not armed again
        QVERIFY(!Form1->RingCB->isEnabled());
        QVERIFY(!Form1->TalkButton->isEnabled());
        QVERIFY(!Form1->SettingsItem->isEnabled());
        QCOMPARE(Form1->CallState, 0);
    } else {
        // Armed again: the next ring plays the melody once more.
        QVERIFY(CommBusy);
        QVERIFY(SendUntil("\r\nRING\r\n", [this] { return tones_->size() > 11; }));
        TTones twice = MelodyTones();
        twice.insert(twice.end(), twice.begin(), twice.end());
        QCOMPARE(TTones(tones_->begin(), tones_->begin() + 22), twice);
        QVERIFY(CommBusy);
        QVERIFY(!Form1->Talking);
    }
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::OtherResultsReArmTheRingWaitSilently_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("ERROR") << "ERROR"
                           << "ERROR [COM : COM2] [LINE : 1]";
    QTest::newRow("OK") << "OK"
                        << "OK";
    QTest::newRow("NO CARRIER") << "NO CARRIER"
                                << "NO CARRIER [COM : COM2] [LINE : 1]";
}

void CallControlTest::OtherResultsReArmTheRingWaitSilently() {
    QFETCH(QString, word);
    QFETCH(QString, logLine);
    Start(0, true);
    boxes_.Start(Form1);
    const auto logged = [&] {
        return !LogLines().isEmpty() && LogLines().last().endsWith(logLine);
    };
    QVERIFY(SendUntil("\r\n" + word.toStdString() + "\r\n", logged));
    QVERIFY(CommBusy);
    QVERIFY(tones_->empty());
    // Armed again: a ring now plays the melody.
    QVERIFY(SendUntil("\r\nRING\r\n", [this] { return !tones_->empty(); }));
    QCOMPARE(TTones(tones_->begin(), tones_->begin() + 11), MelodyTones());
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::TalkTimerShowsMinutesAndSeconds_data() {
    QTest::addColumn<int>("seconds"); // since talk mode began
    QTest::addColumn<QChar>("separator"); // pinned; 0: taken from the format
    QTest::addColumn<QString>("format");  // the locale's time format
    QTest::addColumn<QString>("shown");
    QTest::newRow("start") << 0 << QChar(':') << QString() << "00:00";
    QTest::newRow("59 s") << 59 << QChar(':') << QString() << "00:59";
    QTest::newRow("1 h 2 min 3 s") << 3723 << QChar(':') << QString() << "02:03";
    QTest::newRow("full stop") << 754 << QChar('.') << QString() << "12.34";
    QTest::newRow("no one-byte separator") << 754 << QChar(0) << "%H時%M分%S秒" << "12:34";
}

void CallControlTest::TalkTimerShowsMinutesAndSeconds() {
    QFETCH(int, seconds);
    QFETCH(QChar, separator);
    QFETCH(QString, format);
    QFETCH(QString, shown);
    Start(0);
    SetTimeSeparatorOverride(separator.toLatin1());
    SetTimeFormatOverride(format.toStdString());
    Form1->TalkStart = Now() - seconds / 86400.0;
    Form1->TalkTimerOnTimer();
    SetTimeFormatOverride("");
    SetTimeSeparatorOverride(':');
    QCOMPARE(Form1->ConversationTimeLabel->text(), shown);
}

void CallControlTest::UserBreakEndsTheRingWait_data() {
    QTest::addColumn<int>("modemType");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("Rockwell") << 0 << QByteArray();
    QTest::newRow("Cirrus Logic") << 1 << QByteArray("\x10\x03\r");
}

void CallControlTest::UserBreakEndsTheRingWait() {
    QFETCH(int, modemType);
    QFETCH(QByteArray, written);
    Start(modemType, true);
    boxes_.Start(Form1);
    QVERIFY(CommBusy);
    sim_->ClearReceived();
    StopComm();
    QTRY_VERIFY_WITH_TIMEOUT(!LogLines().isEmpty() &&
                                 LogLines().last().endsWith("User Break [COM : COM2] [LINE : 1]"),
                             Generous);
    QCoreApplication::processEvents();
    QVERIFY(!CommBusy); // not armed again
    QVERIFY(tones_->empty());
    QVERIFY(GlobalModem->IsOpen());
    if (!written.isEmpty())
        QVERIFY(sim_->WaitForReceived(written.toStdString(), Generous));
    QCOMPARE(sim_->Received(), written.toStdString());
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::DsrLowPacesTheRingWaitAndARingStillComes() {
    UseBackend(false);
    Start(0, true);
    boxes_.Start(Form1);
    // The wait ended without DSR; the next one waits for the pacing timer.
    QTRY_VERIFY_WITH_TIMEOUT(Form1->RingPaceTimer->isActive() && !CommBusy, Generous);
    QVERIFY(LogLines().last().endsWith("Modem Does Not Respond [COM : COM2] [LINE : 1]"));
    QVERIFY(GlobalModem->IsOpen());
    // The modem comes on; a RING on the line is reported once a wait runs.
    std::atomic<std::size_t> base{0};
    std::atomic<bool> queued{false};
    backend_->OnQueueCount([this, &base, &queued](std::size_t calls) {
        // The first count of a run drains the input; queue behind it.
        if (base != 0 && !queued && calls >= base + 2) {
            queued = true;
            backend_->QueueInput("\r\nRING\r\n");
        }
    });
    base = backend_->CountOf(TDosCallKind::GetInQueueCount) + 1;
    backend_->SetDSR(true);
    QTRY_COMPARE_WITH_TIMEOUT(*tones_, MelodyTones(), Generous);
    QTRY_VERIFY_WITH_TIMEOUT(CommBusy, Generous); // armed again, DSR being high
    // Switching the option off ends it all and closes the port.
    QTest::mouseClick(Form1->RingCB, Qt::LeftButton);
    QVERIFY(!Form1->RingCB->isChecked());
    QVERIFY(!CommBusy);
    QVERIFY(!GlobalModem->IsOpen());
    QVERIFY(!Form1->RingPaceTimer->isActive());
    backend_->OnQueueCount({});
    QCOMPARE(boxes_.count, 0);
}

void CallControlTest::TraceAndLogWindowFollowTheRun() {
    Start(0);
    sim_->SetEcho(false);
    SilenceDirectWrites(*sim_);
    Form1->PhoneEdit->setText("123");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Talking, Generous);
    // Each command's bytes, then the answer as read; the hang-up's direct
    // write before the run is no part of it.
    const std::string ok = "\r\nOK\r\n";
    QCOMPARE(ReadWholeFile(TraceFileName), "ATH&F1\r" + ok + "ATX4DT123;\r" + ok +
                                               "AT#CLS=8#VLS=6A\r" + ok + "AT#SPK=1,5,1\r" + ok);
    const QStringList lines = LogLines();
    QVERIFY(!lines.isEmpty());
    const QRegularExpression numbered(R"(^\[(\d+)\] \[\d\d:\d\d:\d\d\] (.*)$)");
    int expected = LogForm->LineNo - int(lines.size());
    for (const QString& line : lines) {
        const auto m = numbered.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(m.captured(1).toInt(), expected++);
    }
    QCOMPARE(numbered.match(lines.last()).captured(2), QString("OK"));
}

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    CallControlTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "CallControlTest.moc"
