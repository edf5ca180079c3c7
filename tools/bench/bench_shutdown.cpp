// The time from SIGTERM to the end of the built program, with a normal
// profile and with one grown by hand to 20 MB (an unknown section the program
// keeps), against the modem simulator; and how many times that shutdown
// replaces the profile (counted by the kernel's file events on its folder).
// The program counts as started once it catches SIGTERM and its CPU time has
// stood still for a while. Prints figures, with the goal beside them;
// asserts nothing.
//
//   bench_shutdown [--megabytes N] [--rounds N] [--program PATH]
//   (20 MB, 5 rounds and the program of this build unless given; another
//   program, an older build say, gives figures to compare)
#include "ModemSimulator.h"
#include "TestFiles.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int GivingUpMs = 120000;

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Catches(pid_t pid, int signal) {
    std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// User plus system time of the process, in clock ticks.
long CpuTicks(pid_t pid) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Started: catching SIGTERM, and no CPU used for five samples in a row.
bool WaitStarted(pid_t pid) {
    const double until = NowMs() + GivingUpMs;
    while (!Catches(pid, SIGTERM))
        if (NowMs() > until)
            return false;
        else
            SleepMs(10);
    long last = -1;
    for (int still = 0; still < 5;) {
        if (NowMs() > until)
            return false;
        SleepMs(100);
        const long ticks = CpuTicks(pid);
        still = ticks == last ? still + 1 : 0;
        last = ticks;
    }
    return true;
}

std::string Profile(std::size_t bytes) {
    std::string text = "[Settings]\nExists=1\nComPort=2\nModemType=0\n";
    if (bytes == 0)
        return text;
    text += "[Padding]\n";
    const std::string value(100, 'v');
    for (int i = 0; text.size() < bytes; ++i)
        text += "Key" + std::to_string(i) + "=" + value + "\n";
    return text;
}

struct TRound {
    double ms = -1;
    int status = -1;
    int replacements = -1;
};

std::string programPath = QARNITH2_EXE;

TRound OneRound(const std::string& profileText, const std::string& port) {
    TRound round;
    TempDir dir;
    const std::string program = dir.File("qarnith2");
    std::filesystem::create_symlink(programPath, program);
    Spit(dir.File("qarnith2.INI"), profileText);
    Spit(dir.File("qarnith2.phn"), "0301234:Office\r\n");
    FolderWatch watch(dir.Path());
    const pid_t pid = ::fork();
    if (pid < 0)
        return round;
    if (pid == 0) {
        ::setenv("QARNITH2_COM2", port.c_str(), 1);
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!WaitStarted(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return round;
    }
    watch.Reset();
    const double start = NowMs();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    round.ms = NowMs() - start;
    round.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    round.replacements = watch.Replacements("qarnith2.INI");
    return round;
}

void Measure(const char* label, std::size_t bytes, int rounds, const std::string& port,
             const char* goal) {
    const std::string text = Profile(bytes);
    std::vector<double> times;
    int status = 0;
    int replacements = 0;
    for (int i = 0; i < rounds; ++i) {
        const TRound r = OneRound(text, port);
        if (r.ms < 0) {
            std::printf("%-28s the program did not start\n", label);
            return;
        }
        times.push_back(r.ms);
        status = std::max(status, r.status);
        replacements = std::max(replacements, r.replacements);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-28s profile %6.1f MB  SIGTERM to exit: median %7.1f ms, worst %7.1f ms  "
                "exit status %d  profile replacements %d%s\n",
                label, static_cast<double>(text.size()) / 1e6, times[times.size() / 2],
                times.back(), status, replacements, goal);
}

} // namespace

int main(int argc, char** argv) {
    int megabytes = 20;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--program") == 0)
            programPath = argv[i + 1];
    }
    modemsim::ModemSimulator sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "bench_shutdown: cannot start the modem simulator\n");
        return 1;
    }
    std::printf("%s, ended by SIGTERM while idle (%d rounds each):\n", programPath.c_str(),
                rounds);
    Measure("normal profile", 0, rounds, sim.SlavePath(), "  (3 saves: goal 3)");
    const std::string label = "large profile";
    Measure(label.c_str(), static_cast<std::size_t>(megabytes) * 1000 * 1000, rounds,
            sim.SlavePath(), "  (goal: within 2000 ms for 20 MB, 3 replacements)");
    return 0;
}
