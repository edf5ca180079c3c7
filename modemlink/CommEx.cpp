/*
 * Maps modem outcomes between exception classes, event numbers and text. CommexUnitInit fills the
 * response words with their raisers and lengths, and must run before any matching. CommEventOf
 * turns a raised exception back into its event. TModemResponseHandlers holds one handler per
 * event, which Assign sets and Fire calls.
 */
#include "CommEx.h"

#include "ShortString.h"

#include <typeinfo>

// Indexed by TCommEvent, so the order must follow the ce values; ceNoDSR gets the "Modem Does Not
// Respond" text.
const std::array<const char*, CommEventCount> EventText = {
    "OK",         "VCON",        "RING",
    "BUSY",       "ERROR",       "CONNECT",
    "NO CARRIER", "NO DIALTONE", "Comm Not Opened",
    "Read error", "Timeout",     "Modem Does Not Respond",
    "No CTS",     "User Break",  "Unkwown Error",
};

std::array<std::string, ResponseCount> ResponseText;
std::array<TResponseRaiser, ResponseCount> ResponseClass{};
std::array<std::int16_t, ResponseCount> ResponseLen{};

const TCommEventHandler NoHandler;

namespace {

// Thrown without a message; only the class carries the event.
template <class E> [[noreturn]] void RaiseEmpty() {
    throw E();
}

template <class E> bool Is(const std::exception& e) {
    return typeid(e) == typeid(E);
}

} // namespace

TCommEvent CommEventOf(const std::exception* e) {
    // A null pointer or a non-comm exception gives ceUnknown, and so does ECommException itself,
    // which matches no case below.
    if (e == nullptr || dynamic_cast<const ECommException*>(e) == nullptr)
        return ceUnknown;
    // Exact class, not derivation: a subclass of an event class is no event.
    const std::exception& x = *e;
    if (Is<ECommOK>(x))
        return ceOK;
    if (Is<ECommVCON>(x))
        return ceVCON;
    if (Is<ECommRING>(x))
        return ceRING;
    if (Is<ECommBUSY>(x))
        return ceBUSY;
    if (Is<ECommERROR>(x))
        return ceERROR;
    if (Is<ECommCONNECT>(x))
        return ceCONNECT;
    if (Is<ECommNOCARRIER>(x))
        return ceNOCARRIER;
    if (Is<ECommNODIALTONE>(x))
        return ceNODIALTONE;
    if (Is<ECommNotOpened>(x))
        return ceNotOpened;
    if (Is<ECommReadError>(x))
        return ceReadError;
    if (Is<ECommTimeOut>(x))
        return ceTimeOut;
    if (Is<ECommNoDSR>(x))
        return ceNoDSR;
    if (Is<ECommNoCTS>(x))
        return ceNoCTS;
    if (Is<ECommUserBreak>(x))
        return ceUserBreak;
    return ceUnknown;
}

std::string CommEventMessage(TCommEvent event, const std::string& com, std::int16_t line) {
    std::string text = EventText[event];
    if (event != ceOK && event != ceVCON)
        text += " [COM : " + com + "] [LINE : " + std::to_string(line) + "]";
    return CutShortString(std::move(text));
}

void InitResponseLengths() {
    // Must run again after any change to ResponseText, since the matchers compare ResponseLen
    // bytes.
    for (int i = 0; i < ResponseCount; ++i)
        ResponseLen[i] = static_cast<std::int16_t>(ResponseText[i].size());
}

void CommexUnitInit() {
    ResponseText = {"\r\nOK\r\n",         "\r\nVCON\r\n",        "\r\nRING\r\n",
                    "\r\nBUSY\r\n",       "\r\nERROR\r\n",       "\r\nCONNECT\r\n",
                    "\r\nNO CARRIER\r\n", "\r\nNO DIALTONE\r\n", "\r\nNO DIAL TONE\r\n"};
    // Same index as ResponseText: both spellings of no dial tone, entries 7 and 8, raise
    // ECommNODIALTONE.
    ResponseClass = {
        RaiseEmpty<ECommOK>,        RaiseEmpty<ECommVCON>,       RaiseEmpty<ECommRING>,
        RaiseEmpty<ECommBUSY>,      RaiseEmpty<ECommERROR>,      RaiseEmpty<ECommCONNECT>,
        RaiseEmpty<ECommNOCARRIER>, RaiseEmpty<ECommNODIALTONE>, RaiseEmpty<ECommNODIALTONE>};
    InitResponseLengths();
}

void TModemResponseHandlers::ClearAll() {
    for (auto& entry : Entries)
        entry = nullptr;
}

void TModemResponseHandlers::Assign(TCommEventSet events, const TCommEventHandler& onSet,
                                    const TCommEventHandler& onOther) {
    for (TCommEvent e = 0; e < CommEventCount; ++e) {
        // Events in the set get onSet, even an empty one; the others keep their entry when onOther
        // is empty.
        if (events & EventBit(e))
            Entries[e] = onSet;
        else if (onOther)
            Entries[e] = onOther;
    }
}

void TModemResponseHandlers::Fire(TCommEvent event, std::int16_t line) {
    // A copy: the handler may clear and refill this very table while it runs.
    const TCommEventHandler handler = Entries[event];
    if (handler)
        handler(event, line);
}
