// The modem simulator as a program: prints the device to use as COMn and
// plays the modem until it is killed.
#include "ModemSimulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit = 0;

void OnSignal(int) {
    quit = 1;
}

void Usage() {
    std::cerr << "usage: modemsim [--com N] [--no-echo] [--answer COMMAND=WORD]... "
                 "[--ring-every SECONDS]\n"
                 "  --answer ATD=BUSY   answers commands starting with ATD with BUSY;\n"
                 "                      WORD may be any response word or 'silence'\n";
}

} // namespace

int main(int argc, char** argv) {
    modemsim::ModemSimulator sim;
    int com = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--com" && hasValue) {
            com = std::atoi(argv[++i]);
        } else if (arg == "--no-echo") {
            sim.SetEcho(false);
        } else if (arg == "--ring-every" && hasValue) {
            sim.SetRingEvery(std::atoi(argv[++i]) * 1000);
        } else if (arg == "--answer" && hasValue) {
            const std::string rule = argv[++i];
            const auto eq = rule.rfind('=');
            if (eq == std::string::npos || eq == 0) {
                Usage();
                return 2;
            }
            const std::string word = rule.substr(eq + 1);
            sim.SetRule(rule.substr(0, eq),
                        word == "silence" ? modemsim::Silence() : modemsim::Word(word));
        } else {
            Usage();
            return 2;
        }
    }
    if (com < 0 || com > 255) {
        Usage();
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    sim.SetCommandLog([](const std::string& command) {
        std::string shown;
        for (const unsigned char c : command) {
            if (c < 0x20 || c > 0x7E) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                shown += hex;
            } else {
                shown += static_cast<char>(c);
            }
        }
        std::cout << "> " << shown << std::endl;
    });
    if (!sim.Start()) {
        std::cerr << "modemsim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << sim.SlavePath() << "\n"
              << "QARNITH2_COM" << com << "=" << sim.SlavePath() << std::endl;
    while (!quit)
        usleep(100000); // the signal may land on the modem's thread
    sim.Stop();
    return 0;
}
