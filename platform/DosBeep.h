#pragma once

#include <functional>

// Plays a tone on the default sound device and returns when it has ended.
// Without a sound device it waits the same time silently.
void DosBeep(unsigned frequencyHz, unsigned durationMs);

// Tests replace the sound with a recorder; an empty function restores it.
using TBeepHandler = std::function<void(unsigned frequencyHz, unsigned durationMs)>;
void SetBeepHandler(TBeepHandler handler);
