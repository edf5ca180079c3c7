// A modem whose answers trickle in byte by byte, a few milliseconds apart, as
// a slow line or a chunking serial adapter delivers them: the main window on
// the offscreen platform against the modem simulator on COM2.

#include "GuardCheck.h"
#include "Phn.h"

#include "FormTestKit.h"
#include "LogForm.h"
#include "ModemSimulator.h"
#include "SettingsForm.h"
#include "SimulatorTestKit.h"
#include "TApplication.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

namespace {

// Only ever waited on a condition. A command's unanswered wait of 30000
// polls ends well within it, so a missed answer shows as its time-out.
constexpr int Generous = 45000;

} // namespace

class SplitAnswerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void DialReachesTalkMode_data();
    void DialReachesTalkMode();

private:
    QStringList LogLines() const;

    std::unique_ptr<modemsim::ModemSimulator> sim_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void SplitAnswerTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
}

void SplitAnswerTest::init() {
    sim_ = std::make_unique<modemsim::ModemSimulator>();
    QVERIFY(sim_->Start());
    qputenv("QARNITH2_COM2", QByteArray::fromStdString(sim_->SlavePath()));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Started with LOG: the log window then shows each run's result.
    StartGlobalsIn(*dir_, true);
    QVERIFY(TraceEnabled);
    SettingsForm = new TSettingsForm();
    LogForm = new TLogForm();
    Form1 = new TForm1();
}

void SplitAnswerTest::cleanup() {
    if (Form1 != nullptr && Form1->Window()->isVisible())
        Form1->Window()->close();
    delete Form1;
    Form1 = nullptr;
    delete LogForm;
    LogForm = nullptr;
    delete SettingsForm;
    SettingsForm = nullptr;
    FreeGlobals();
    sim_.reset();
    dir_.reset();
}

QStringList SplitAnswerTest::LogLines() const {
    QStringList lines;
    for (int i = 0; i < LogForm->LogMemo->count(); ++i)
        lines << LogForm->LogMemo->item(i)->text();
    return lines;
}

void SplitAnswerTest::DialReachesTalkMode_data() {
    QTest::addColumn<int>("pauseMs"); // between the bytes of every answer
    QTest::addColumn<bool>("ringWait");
    QTest::newRow("3 ms") << 3 << false;
    QTest::newRow("10 ms") << 10 << false;
    QTest::newRow("3 ms, ring wait armed") << 3 << true;
}

void SplitAnswerTest::DialReachesTalkMode() {
    QFETCH(int, pauseMs);
    QFETCH(bool, ringWait);
    WriteProfile(0);
    WriteSetting("SRing", ringWait ? "1" : "0");
    Form1->Window()->show();
    QTRY_VERIFY(Form1->Shown);
    QCOMPARE(Form1->RingCB->isChecked(), ringWait);
    SilenceDirectWrites(*sim_);
    sim_->SetSplitAnswers(pauseMs);
    sim_->ClearReceived();
    Form1->PhoneEdit->setText("5551234");
    QTest::mouseClick(Form1->DialButton, Qt::LeftButton);
    // Talk mode, or the time-out of a command whose answer went unrecognised.
    const auto timedOut = [this] { return LogLines().join('\n').contains("Timeout"); };
    QTRY_VERIFY2_WITH_TIMEOUT(Form1->Talking || timedOut(), qPrintable(LogLines().join('\n')),
                              Generous);
    QVERIFY2(!timedOut(), qPrintable(LogLines().join('\n')));
    QVERIFY(Form1->Talking);
    QVERIFY(sim_->WaitForReceived("ATX4DT5551234;\rAT#CLS=8#VLS=6A\rAT#SPK=1,5,1\r", Generous));
}

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    SplitAnswerTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "SplitAnswerTest.moc"
