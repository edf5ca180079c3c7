// Costs of the main window against the modem simulator answering at once over
// a pseudo-terminal, on whatever Qt platform is set (offscreen by default):
// (a) Dial click to talk mode, without and with the ring wait armed, (b) CPU
// use with the ring wait armed, (c) CPU use while talk mode runs, (d) in talk
// mode, a key press to the first byte of its touch-tone command on the
// modem's side. Prints figures, with goals beside some; asserts nothing.
//
//   bench_dialer [--seconds N]   (N seconds for (b) and (c), 30 unless given)
#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "Globals.h"
#include "Led.h"
#include "LogForm.h"
#include "Modem.h"
#include "ModemSimulator.h"
#include "Phn.h"
#include "SettingsForm.h"
#include "SimulatorProcess.h"
#include "TApplication.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int DialRounds = 10;
constexpr int ArmedDialRounds = 20;
constexpr int KeyRounds = 50;
constexpr int WaitLimitMs = 10000;

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
    return Seconds(CLOCK_MONOTONIC);
}

// Runs the event loop until done() holds, blocking between events; false
// after the limit.
template <typename Done> bool RunUntil(Done done) {
    bool late = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&late] { late = true; });
    limit.start(WaitLimitMs);
    while (!done() && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

struct TCpuFigures {
    double wall = 0;
    double process = 0;
    double mainThread = 0;
};

// The event loop alone for the given time.
TCpuFigures RunFor(int seconds) {
    TCpuFigures f;
    const double w0 = WallSeconds();
    const double p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.wall = WallSeconds() - w0;
    f.process = Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
    f.mainThread = Seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    return f;
}

void PrintCpu(const char* what, const TCpuFigures& f) {
    std::printf("%s: wall %.2f s, process cpu %.2f ms (%.3f%% of one core), "
                "main thread %.2f ms\n",
                what, f.wall, f.process * 1e3, 100.0 * f.process / f.wall, f.mainThread * 1e3);
}

bool Dial() {
    Form1->PhoneEdit->setText("555-1234");
    Form1->DialButton->click();
    return RunUntil([] { return Form1->Talking; });
}

void Hangup() {
    Form1->HangupButton->click();
    RunUntil([] { return !CommBusy; });
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void PrintTimes(std::vector<double> times, const char* goal) {
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    std::printf("    %zu reached talk mode: min %.2f ms, median %.2f ms, max %.2f ms%s\n",
                times.size(), times.front(), Median(times), times.back(), goal);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_dialer [--seconds N]\n");
            return 2;
        }
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "bench_dialer: --seconds needs a positive number\n");
        return 2;
    }

    std::string path;
    const pid_t sim = StartSimulatorProcess(path);
    // A second one for (d), which stamps the arrival of a command's first byte.
    const TSimulatorProcess stamping = StartSimulator({}, true, WaitLimitMs);
    if (sim <= 0 || path.empty()) {
        std::fprintf(stderr, "bench_dialer: the simulator did not start\n");
        return 1;
    }
    setenv("QARNITH2_COM2", path.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    CommdataUnitInit();
    CommexUnitInit();
    ModemUnitInit();
    CommThrdUnitInit();
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    // The program as if it lay in a fresh directory, with a saved Rockwell
    // profile on COM2 beside it; no trace.
    QTemporaryDir dir;
    std::string argv0 = dir.filePath("qarnith2").toStdString();
    char* args[] = {argv0.data(), nullptr};
    GlobalsUnitInit(1, args);
    LEDUnitInit();
    LogUnitInit();
    PhnUnitInit();
    SettingsIni->WriteString("Settings", "Exists", "1");
    SettingsIni->WriteString("Settings", "ComPort", "2");
    SettingsIni->WriteString("Settings", "ModemType", "0");

    Form1 = new TForm1();
    SettingsForm = new TSettingsForm();
    LogForm = new TLogForm();
    Form1->Window()->show();
    RunUntil([] { return Form1->Shown; });
    // A box would stop the run; say what went wrong instead.
    app.SetOnException([](const Exception& e) {
        std::fprintf(stderr, "bench_dialer: exception: %s\n", e.Message().c_str());
    });

    std::printf("simulator on %s (answers OK at once), platform %s\n\n", path.c_str(),
                qPrintable(QGuiApplication::platformName()));

    // (a) Dial click to talk mode.
    std::printf("(a) Dial click to talk mode, Rockwell, %d rounds\n", DialRounds);
    std::vector<double> times;
    for (int round = 1; round <= DialRounds; ++round) {
        const double w0 = WallSeconds();
        const bool talking = Dial();
        const double ms = (WallSeconds() - w0) * 1e3;
        if (!talking) {
            std::printf("    round %d: no talk mode after %.0f ms\n", round, ms);
        } else {
            times.push_back(ms);
        }
        Hangup();
    }
    PrintTimes(times, "");

    // (a) again with the ring wait armed: the click first stops that wait,
    // caught at phases spread over its 100 ms pause. The hang-up re-arms it.
    std::printf("\n(a) Dial click to talk mode with the ring wait armed, Rockwell, %d rounds\n",
                ArmedDialRounds);
    Form1->RingCB->click();
    std::vector<double> armed;
    for (int round = 0; round < ArmedDialRounds; ++round) {
        if (!Form1->RingCB->isChecked() || !CommBusy) {
            std::printf("    round %d: the ring wait is not armed\n", round + 1);
            break;
        }
        QEventLoop phase;
        QTimer::singleShot(round * 37 % 100, &phase, &QEventLoop::quit);
        phase.exec();
        const double w0 = WallSeconds();
        const bool talking = Dial();
        const double ms = (WallSeconds() - w0) * 1e3;
        if (!talking)
            std::printf("    round %d: no talk mode after %.0f ms\n", round + 1, ms);
        else
            armed.push_back(ms);
        Form1->HangupButton->click();
    }
    PrintTimes(armed, " (goal: median at most 15 ms)");
    Form1->RingCB->click();
    RunUntil([] { return !CommBusy; });

    // (b) Ring wait armed.
    std::printf("\n(b) ring wait armed for %d s\n", seconds);
    Form1->RingCB->click();
    if (!Form1->RingCB->isChecked() || !CommBusy)
        std::printf("    the ring wait did not arm (checked %d, run active %d)\n",
                    Form1->RingCB->isChecked() ? 1 : 0, CommBusy ? 1 : 0);
    const TCpuFigures ring = RunFor(seconds);
    PrintCpu("    ring wait", ring);
    Form1->RingCB->click();
    RunUntil([] { return !CommBusy; });

    // (c) Talk mode.
    std::printf("\n(c) talk mode for %d s\n", seconds);
    if (Dial()) {
        const TCpuFigures talk = RunFor(seconds);
        PrintCpu("    talk mode", talk);
        std::printf("    conversation time shown: %s\n",
                    qPrintable(Form1->ConversationTimeLabel->text()));
    } else {
        std::printf("    no talk mode\n");
    }
    Hangup();

    // (d) A key press in talk mode to the first byte of its touch tone.
    std::printf("\n(d) key 5 in talk mode to the first byte of AT#VTS on the modem's side, "
                "%d rounds\n",
                KeyRounds);
    setenv("QARNITH2_COM2", stamping.path.c_str(), 1);
    Form1->TalkButton->click();
    if (stamping.path.empty() || !RunUntil([] { return Form1->Talking && !CommBusy; })) {
        std::printf("    no talk mode on the second simulator\n");
    } else {
        Form1->Window()->activateWindow();
        RunUntil([] { return QApplication::activeWindow() == Form1->Window(); });
        Form1->HangupButton->setFocus();
        std::vector<double> keys;
        for (int round = 1; round <= KeyRounds; ++round) {
            char c = 'a';
            if (write(stamping.request, &c, 1) != 1 || read(stamping.reply, &c, 1) != 1)
                break;
            const std::int64_t t0 = MonotonicNanoseconds();
            QTest::keyClick(static_cast<QWidget*>(nullptr), '5');
            std::int64_t stamp = 0;
            if (read(stamping.reply, &stamp, sizeof stamp) != sizeof stamp)
                break;
            if (stamp > 0)
                keys.push_back(double(stamp - t0) / 1e6);
            RunUntil([] { return !CommBusy; });
        }
        if (!keys.empty()) {
            std::sort(keys.begin(), keys.end());
            const std::size_t n = keys.size();
            const double median = n % 2 == 1 ? keys[n / 2] : (keys[n / 2 - 1] + keys[n / 2]) / 2.0;
            std::printf("    %zu tones: min %.2f ms, median %.2f ms, max %.2f ms\n", n,
                        keys.front(), median, keys.back());
        } else {
            std::printf("    no tone reached the modem\n");
        }
    }
    Hangup();

    Form1->Window()->close();
    delete LogForm;
    LogForm = nullptr;
    delete SettingsForm;
    SettingsForm = nullptr;
    delete Form1;
    Form1 = nullptr;
    app.SetOnException({});
    FreeGlobals();

    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    if (stamping.pid > 0) {
        close(stamping.request);
        waitpid(stamping.pid, nullptr, 0);
    }
    return 0;
}
