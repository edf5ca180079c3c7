// Costs of command runs against the modem simulator answering at once over a
// pseudo-terminal: (a) a four-command run, (b) an armed ring wait, (c) a
// silent response wait, (d) a stop during a ring wait, (e) the length of one
// poll. Prints figures with their goals beside them; asserts nothing.
#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "DosCalls.h"
#include "Modem.h"
#include "ModemSimulator.h"
#include "SimulatorProcess.h"
#include "WinMessages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Counts polls (input-queue counts) on the way to the real port.
class TPollCounter : public TDosBackend {
public:
    APIRET Open(const std::string& n, HFILE& h, ULONG f, ULONG m) override {
        return PosixDosBackend().Open(n, h, f, m);
    }
    APIRET Read(HFILE h, void* b, ULONG c, ULONG& a) override {
        return PosixDosBackend().Read(h, b, c, a);
    }
    APIRET Write(HFILE h, const void* b, ULONG c, ULONG& a) override {
        return PosixDosBackend().Write(h, b, c, a);
    }
    APIRET Close(HFILE h) override { return PosixDosBackend().Close(h); }
    APIRET DevIOCtl(HFILE h, ULONG cat, ULONG fn, void* p, ULONG pl, void* d, ULONG dl) override {
        if (cat == IOCTL_ASYNC && fn == ASYNC_GETINQUECOUNT) {
            // The first count is the purge ahead of the commands; the wait's
            // polls follow.
            const std::int64_t now = MonotonicNanoseconds();
            if (polls++ == 1)
                firstPoll = now;
            lastPoll = now;
        }
        return PosixDosBackend().DevIOCtl(h, cat, fn, p, pl, d, dl);
    }
    void Sleep(ULONG ms) override { PosixDosBackend().Sleep(ms); }
    void SleepBreakable(ULONG ms, std::stop_token stop) override {
        PosixDosBackend().SleepBreakable(ms, std::move(stop));
    }
    void Reset() {
        polls = 0;
        firstPoll = 0;
        lastPoll = 0;
    }
    // Written by the worker only, read once its run has ended.
    std::atomic<long> polls{0};
    std::atomic<std::int64_t> firstPoll{0};
    std::atomic<std::int64_t> lastPoll{0};
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct TRunFigures {
    double wall = 0;
    double cpu = 0;
    TPostedMessage result;
    bool done = false;
};

TRunFigures RunUntilResult(TModem& modem, TCommDataList& list, TMemoryStream& rx,
                           TMessageQueue& queue) {
    TRunFigures f;
    const double w0 = WallSeconds();
    const double c0 = CpuSeconds();
    StartCommThread(modem, list, rx, nullptr, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
    f.done = queue.Wait(f.result, 60000);
    f.wall = WallSeconds() - w0;
    f.cpu = CpuSeconds() - c0;
    StopCommThread();
    return f;
}

TRunFigures RunArmedFor(TModem& modem, TCommDataList& list, TMemoryStream& rx, TMessageQueue& queue,
                        int seconds) {
    TRunFigures f;
    const double w0 = WallSeconds();
    const double c0 = CpuSeconds();
    StartCommThread(modem, list, rx, nullptr, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    f.cpu = CpuSeconds() - c0;
    f.wall = WallSeconds() - w0;
    StopCommThread();
    f.done = queue.Wait(f.result, 5000);
    return f;
}

} // namespace

int main() {
    CommexUnitInit();
    CommThrdUnitInit();
    std::string path;
    const pid_t sim = StartSimulatorProcess(path, "ATSILENT");
    if (sim <= 0 || path.empty()) {
        std::fprintf(stderr, "bench_commrun: the simulator did not start\n");
        return 1;
    }
    setenv("QARNITH2_COM9", path.c_str(), 1);
    TPollCounter counter;
    SetDosBackend(&counter);

    TModem modem;
    modem.PortName = "COM9";
    modem.Open();
    TMessageQueue queue;
    TMemoryStream rx;
    TCommDataList list;

    std::printf("simulator on %s (answers at once, echo on)\n\n", path.c_str());

    // (a) reset, dial, voice mode, volume.
    std::printf("(a) four-command run, StartCommThread to result message\n");
    for (int round = 1; round <= 5; ++round) {
        list.Clear();
        list.AddCommand("ATZ");
        list.AddCommand("ATDT5551234;");
        list.AddCommand("AT#CLS=8");
        list.AddCommand("AT#VLS=6");
        std::size_t sent = 0;
        for (int i = 0; i < list.Count(); ++i)
            sent += list.Get(i).Data.Size();
        counter.Reset();
        const TRunFigures f = RunUntilResult(modem, list, rx, queue);
        std::printf("    run %d: event %ld index %ld, wall %.2f ms, cpu %.2f ms, "
                    "%zu bytes sent, %zu bytes received, %ld polls\n",
                    round, static_cast<long>(f.result.mp1), static_cast<long>(f.result.mp2),
                    f.wall * 1e3, f.cpu * 1e3, sent, rx.Size(), counter.polls.load());
    }

    // (b) ring wait: one empty command, time-out 0, armed for 10 s.
    list.Clear();
    list.AddCommandTimeout("", 0);
    counter.Reset();
    TRunFigures b = RunArmedFor(modem, list, rx, queue, 10);
    std::printf("\n(b) ring wait armed: wall %.2f s, cpu %.2f ms (%.3f%% of one core), "
                "%ld polls, ended with event %ld\n",
                b.wall, b.cpu * 1e3, 100.0 * b.cpu / b.wall, counter.polls.load(),
                static_cast<long>(b.result.mp1));

    // (c) silent response wait of 5 s (default time-out, the modem says nothing).
    list.Clear();
    list.AddCommand("ATSILENT");
    counter.Reset();
    TRunFigures c = RunArmedFor(modem, list, rx, queue, 5);
    std::printf("(c) silent response wait: wall %.2f s, cpu %.2f ms (%.3f%% of one core), "
                "%ld polls, ended with event %ld\n",
                c.wall, c.cpu * 1e3, 100.0 * c.cpu / c.wall, counter.polls.load(),
                static_cast<long>(c.result.mp1));

    // (d) StopComm during a ring wait, at phases spread over its 100 ms pause.
    constexpr int StopRounds = 20;
    std::vector<double> stops;
    for (int round = 0; round < StopRounds; ++round) {
        list.Clear();
        list.AddCommandTimeout("", 0);
        counter.Reset();
        StartCommThread(modem, list, rx, nullptr, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
        while (counter.polls.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 37 % 100));
        const double w0 = WallSeconds();
        StopCommThread();
        stops.push_back((WallSeconds() - w0) * 1e3);
        TPostedMessage m;
        queue.Wait(m, 5000);
    }
    std::printf("\n(d) StopComm during a ring wait, %d rounds: median %.2f ms, max %.2f ms "
                "(goal: at most 3 ms)\n",
                StopRounds, Median(stops), *std::max_element(stops.begin(), stops.end()));

    // (e) One poll of a silent response wait: the sleep of 1 ms it asks for,
    // the input count and the loop, from the first poll to the last.
    constexpr std::int16_t PollRounds = 3000;
    list.Clear();
    list.AddCommandTimeout("ATSILENT", PollRounds);
    counter.Reset();
    const TRunFigures e = RunUntilResult(modem, list, rx, queue);
    const long polls = counter.polls.load() - 1; // the purge ahead of the command
    const double pollMs = polls > 1 ? double(counter.lastPoll.load() - counter.firstPoll.load()) /
                                          1e6 / double(polls - 1)
                                    : 0.0;
    std::printf("(e) one poll, averaged over a silent wait of %ld polls ending with event %ld: "
                "%.4f ms (goal: at most 1.03 ms)\n",
                polls, static_cast<long>(e.result.mp1), pollMs);

    modem.Close();
    SetDosBackend(nullptr);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return 0;
}
