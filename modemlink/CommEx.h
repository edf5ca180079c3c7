#pragma once

#include "Exception.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The outcome of a command run, 0 to 14. Carried as 32 bits wherever it travels.
using TCommEvent = std::int32_t;

enum : TCommEvent {
    ceOK = 0,
    ceVCON = 1,
    ceRING = 2,
    ceBUSY = 3,
    ceERROR = 4,
    ceCONNECT = 5,
    ceNOCARRIER = 6,
    ceNODIALTONE = 7,
    ceNotOpened = 8,
    ceReadError = 9,
    ceTimeOut = 10,
    ceNoDSR = 11,
    ceNoCTS = 12,
    ceUserBreak = 13,
    ceUnknown = 14,
};

constexpr int CommEventCount = 15;

// The common base that CommEventOf looks for; never raised itself.
DECLARE_EXCEPTION_CLASS(ECommException, Exception)
DECLARE_EXCEPTION_CLASS(ECommOK, ECommException)
DECLARE_EXCEPTION_CLASS(ECommVCON, ECommException)
DECLARE_EXCEPTION_CLASS(ECommRING, ECommException)
DECLARE_EXCEPTION_CLASS(ECommBUSY, ECommException)
DECLARE_EXCEPTION_CLASS(ECommERROR, ECommException)
DECLARE_EXCEPTION_CLASS(ECommCONNECT, ECommException)
DECLARE_EXCEPTION_CLASS(ECommNOCARRIER, ECommException)
DECLARE_EXCEPTION_CLASS(ECommNODIALTONE, ECommException)
DECLARE_EXCEPTION_CLASS(ECommNotOpened, ECommException)
DECLARE_EXCEPTION_CLASS(ECommReadError, ECommException)
DECLARE_EXCEPTION_CLASS(ECommTimeOut, ECommException)
DECLARE_EXCEPTION_CLASS(ECommNoDSR, ECommException)
DECLARE_EXCEPTION_CLASS(ECommNoCTS, ECommException)
DECLARE_EXCEPTION_CLASS(ECommUserBreak, ECommException)

// The event of an exception, by its exact class; anything else is ceUnknown.
TCommEvent CommEventOf(const std::exception* e);

extern const std::array<const char*, CommEventCount> EventText;

// The log line of a run's result: the event text, and for everything but OK
// and VCON the port and line. At most 255 characters.
std::string CommEventMessage(TCommEvent event, const std::string& com, std::int16_t line);

// The response words the command-run thread recognises, framed by CR LF,
// in order of non-decreasing length: the matcher relies on that order.
constexpr int ResponseCount = 9;
using TResponseRaiser = void (*)();
extern std::array<std::string, ResponseCount> ResponseText;
extern std::array<TResponseRaiser, ResponseCount> ResponseClass;
extern std::array<std::int16_t, ResponseCount> ResponseLen;

void InitResponseLengths();
void CommexUnitInit();

// A result handler bound to its object; an empty one is never called.
using TCommEventHandler = std::function<void(TCommEvent event, std::int16_t line)>;
extern const TCommEventHandler NoHandler;

// A set of events, bit n for event n.
using TCommEventSet = std::uint32_t;
constexpr TCommEventSet EventBit(TCommEvent e) {
    return TCommEventSet{1} << e;
}

class TModemResponseHandlers {
public:
    void ClearAll();
    void Assign(TCommEventSet events, const TCommEventHandler& onSet,
                const TCommEventHandler& onOther);
    void Fire(TCommEvent event, std::int16_t line);

    std::array<TCommEventHandler, CommEventCount> Entries;
};
