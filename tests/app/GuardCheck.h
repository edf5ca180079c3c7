#pragma once

#include "TApplication.h"

#include <cstdio>

// A window test program's exit status: its own, or a failure when any
// exception unwound through Qt's code on the way (a handler bound without
// the guard), even where the test itself saw the right box.
inline int ExitStatusWithGuardCheck(int status, const TApplication& app) {
    if (app.UnguardedExceptions() == 0)
        return status;
    std::fprintf(stderr, "FAIL: %d exception(s) unwound through Qt's code\n",
                 app.UnguardedExceptions());
    return status != 0 ? status : 1;
}
