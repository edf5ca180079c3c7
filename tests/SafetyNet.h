#pragma once

// How long a test waits for what it awaits before it gives up and says what
// it waited for. A safety net for a machine slowed by load, not a time
// limit: the awaited event ends the wait however soon it comes.
constexpr int SafetyNetMs = 60000;

// For a run that ends only at its bound of 10,000 polls (a CTS or a room
// that never comes). Load stretches every poll: a scripted poll hands the
// processor on and may get it back only after other threads' turns, so the
// run took up to 88 s beside 16 busy loops on 8 cores. Well within the
// test's ctest limit of 300 s, with room for the rest of the test.
constexpr int PollBoundSafetyNetMs = 3 * SafetyNetMs;
