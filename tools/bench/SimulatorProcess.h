#pragma once

// Both benchmarks run the modem simulator in a child process, started before
// any thread exists, so that the CPU time they measure is the dialer's side
// alone. The child lives until the parent ends it with SIGTERM.

#include "ModemSimulator.h"

#include <string>

#include <sys/types.h>
#include <unistd.h>

// Returns the child's pid and its device path in path; -1 when it failed.
// When silentCommand is not empty, the simulator stays silent to it.
inline pid_t StartSimulatorProcess(std::string& path, const std::string& silentCommand = {}) {
    int toParent[2];
    int toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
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
        }
        sim.Stop();
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char buffer[256] = {};
    std::size_t n = 0;
    while (n < sizeof buffer - 1) {
        const ssize_t r = read(toParent[0], buffer + n, 1);
        if (r <= 0 || buffer[n] == '\n')
            break;
        ++n;
    }
    buffer[n] = '\0';
    close(toParent[0]);
    path = buffer;
    return pid;
}
