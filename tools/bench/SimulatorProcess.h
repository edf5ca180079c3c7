#pragma once

// Both benchmarks run the modem simulator in a child process, started before
// any thread exists, so that the CPU time they measure is the dialer's side
// alone. The child lives until the parent ends it with SIGTERM or closes its
// request pipe.

#include "ModemSimulator.h"

#include <cstdint>
#include <ctime>
#include <string>

#include <sys/types.h>
#include <unistd.h>

struct TSimulatorProcess {
    pid_t pid = -1;
    std::string path; // the device to use as the COM port
    int request = -1; // stamping: a byte arms the next stamp
    int reply = -1;   // stamping: 'r' once armed, then the stamp
};

inline std::int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Starts the child; pid -1 when it failed. When silentCommand is not empty,
// the simulator stays silent to it. A stamping child answers each request
// byte by emptying its record, replying 'r', and then replying the moment
// the next byte arrives, on the shared monotonic clock in nanoseconds (0
// when none came within stampLimitMs).
inline TSimulatorProcess StartSimulator(const std::string& silentCommand = {},
                                        bool stamping = false, int stampLimitMs = 10000) {
    TSimulatorProcess s;
    int toParent[2];
    int toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0)
        return s;
    s.pid = fork();
    if (s.pid == 0) {
        close(toParent[0]);
        close(toChild[1]);
        modemsim::ModemSimulator sim;
        if (!silentCommand.empty())
            sim.SetRule(silentCommand, modemsim::Silence());
        if (!sim.Start())
            _exit(1);
        const std::string p = sim.SlavePath() + "\n";
        if (write(toParent[1], p.data(), p.size()) < 0)
            _exit(1);
        char c;
        while (read(toChild[0], &c, 1) > 0) {
            if (!stamping)
                continue;
            sim.ClearReceived();
            if (write(toParent[1], "r", 1) < 0)
                break;
            // The record was emptied: any byte counts, and commands begin with A.
            const bool seen = sim.WaitForReceived("A", stampLimitMs);
            const std::int64_t ns = seen ? MonotonicNanoseconds() : 0;
            if (write(toParent[1], &ns, sizeof ns) < 0)
                break;
        }
        sim.Stop();
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    s.request = toChild[1];
    s.reply = toParent[0];
    char c;
    while (read(s.reply, &c, 1) == 1 && c != '\n')
        s.path += c;
    return s;
}

// The plain child: its pid, and its device path in path.
inline pid_t StartSimulatorProcess(std::string& path, const std::string& silentCommand = {}) {
    const TSimulatorProcess s = StartSimulator(silentCommand);
    path = s.path;
    return s.pid;
}
