#pragma once

// The modem simulator as the call tests use it.

#include "ModemSimulator.h"

#include <atomic>
#include <memory>
#include <string>

// No answer to the direct writes ahead of a run (DLE ETX, and the first
// reset, which the hang-up writes directly): an OK that came late would be
// read as the answer to one of the run's commands.
inline void SilenceDirectWrites(modemsim::ModemSimulator& sim) {
    auto resets = std::make_shared<std::atomic<int>>(0);
    sim.SetRule(
        [resets](const std::string& c) {
            return c == "\x10\x03" || ((c == "ATH&F1" || c == "ATHZ") && (*resets)++ == 0);
        },
        modemsim::Silence());
}
