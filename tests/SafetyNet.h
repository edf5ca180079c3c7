#pragma once

// How long a test waits for what it awaits before it gives up and says what
// it waited for. A safety net for a machine slowed by load, not a time
// limit: the awaited event ends the wait however soon it comes. A run that
// ends only at its bound of 10,000 polls fits well within it: beside 16 busy
// loops on 8 cores its real 1 ms polls took up to 1.8 ms each, and the
// scripted port's polls pass at once.
constexpr int SafetyNetMs = 60000;
