// Costs of the settings profile with a normal profile and with one grown by
// hand to 20 MB: opening it (part of the start-up), and for each kind of save
// (SaveSettings, the settings dialog's OK) how many times one save replaces
// the file, counted by the kernel's file events on the profile's folder, and
// how long one save takes (median of several rounds, each changing a value so
// that there is something to write). Prints figures, with goals beside them;
// asserts nothing.
//
//   bench_profile [--megabytes N] [--rounds N]   (20 and 7 unless given)
#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "Globals.h"
#include "IniFile.h"
#include "Modem.h"
#include "SettingsForm.h"
#include "TApplication.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A profile as the program leaves it, and optionally many sections of
// someone else's behind it.
std::string Profile(std::size_t extraBytes) {
    std::string text = "[Settings]\nExists=1\nComPort=2\nModemType=0\nToneDialing=1\n"
                       "WaitDialTone=1\nWTop=100\nWLeft=100\nWViewMode=0\n"
                       "WFontName=System Proportional\nWFontSize=10\nSVolume=-500\n"
                       "MVolume=-500\nDTMFDuration=2\nSRing=0\nSAnswer=0\n"
                       "[InitStrings]\nRockwell=&F1\nCirrusLogic=Z\nUSRobotics=&F1\n"
                       "[Phonebook]\nCloseOnLeave=0\nTop=10\nLeft=10\nWidth=400\nHeight=300\n"
                       "PhoneBookFile=\n[Log]\nShow=1\nClose=0\nHeight=200\nWidth=400\n"
                       "Top=0\nLeft=0\n";
    text.reserve(text.size() + extraBytes + 100);
    for (std::size_t i = 0; text.size() < extraBytes; ++i) {
        text += "[Other" + std::to_string(i) + "]\n";
        text += "Entry=a value of someone else's, of ordinary length " + std::to_string(i) + "\n";
    }
    return text;
}

struct Figures {
    double openMs = 0;
    int saveSettingsReplacements = 0;
    double saveSettingsMs = 0;
    int okReplacements = 0;
    double okMs = 0;
};

// One save, `rounds` times: replacements of the first round, median time.
void Measure(const std::string& folder, const std::string& name, int rounds,
             const std::function<void(int round)>& save, int& replacements, double& ms) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        FolderWatch watch(folder);
        const double start = NowMs();
        save(round);
        times.push_back(NowMs() - start);
        if (round == 0)
            replacements = watch.Replacements(name);
    }
    ms = Median(times);
}

Figures Run(std::size_t extraBytes, int rounds, const std::string& port) {
    Figures f;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    Spit(folder + "/qarnith2.INI", Profile(extraBytes));
    std::string argv0 = folder + "/qarnith2";
    char* args[] = {argv0.data(), nullptr};
    setenv("QARNITH2_COM2", port.c_str(), 1);
    const double start = NowMs();
    GlobalsUnitInit(1, args);
    LoadSettings();
    f.openMs = NowMs() - start;
    ApplySettings();

    Measure(
        folder, "qarnith2.INI", rounds,
        [](int round) {
            SettingsBlock.WTop = static_cast<std::int16_t>(200 + round);
            SaveSettings();
        },
        f.saveSettingsReplacements, f.saveSettingsMs);

    SettingsForm = new TSettingsForm();
    SettingsForm->SettingsFormOnShow();
    Measure(
        folder, "qarnith2.INI", rounds,
        [](int) {
            SettingsForm->ToneDialingCB->setChecked(!SettingsForm->ToneDialingCB->isChecked());
            SettingsForm->BitBtn1->click();
        },
        f.okReplacements, f.okMs);
    delete SettingsForm;
    SettingsForm = nullptr;
    CloseModem();
    FreeGlobals();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int megabytes = 20;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
            megabytes = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_profile [--megabytes N] [--rounds N]\n");
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A pseudo-terminal stands in for the modem's port: the OK reopens it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "bench_profile: no pseudo-terminal\n");
        return 1;
    }
    const std::string port = ::ptsname(master);
    const int keepOpen = ::open(port.c_str(), O_RDWR | O_NOCTTY);

    CommdataUnitInit();
    CommexUnitInit();
    ModemUnitInit();
    CommThrdUnitInit();
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.SetOnException([](const Exception& e) {
        std::fprintf(stderr, "bench_profile: exception: %s\n", e.Message().c_str());
    });

    const Figures normal = Run(0, rounds, port);
    const Figures large = Run(static_cast<std::size_t>(megabytes) * 1024 * 1024, rounds, port);

    std::printf("settings profile, %d rounds a save (median)\n", rounds);
    std::printf("%-34s %14s %14s\n", "", "normal", (std::to_string(megabytes) + " MB").c_str());
    std::printf("%-34s %11.1f ms %11.1f ms\n", "open and load (start-up)", normal.openMs,
                large.openMs);
    std::printf("%-34s %14d %14d   goal 1\n", "SaveSettings: replacements",
                normal.saveSettingsReplacements, large.saveSettingsReplacements);
    std::printf("%-34s %11.1f ms %11.1f ms\n", "SaveSettings: time", normal.saveSettingsMs,
                large.saveSettingsMs);
    std::printf("%-34s %14d %14d   goal 1\n", "settings OK: replacements", normal.okReplacements,
                large.okReplacements);
    std::printf("%-34s %11.1f ms %11.1f ms\n", "settings OK: time", normal.okMs, large.okMs);
    if (keepOpen >= 0)
        ::close(keepOpen);
    ::close(master);
    return 0;
}
