/*
 * Keeps a run's owned command records in order: AddCommandTimeout appends one holding the text
 * plus CR and its timeout, and Get returns a bounds-checked reference.
 */
#include "CommData.h"

void TCommDataList::Clear() {
    Items.clear();
    Items.shrink_to_fit();
}

TCommData& TCommDataList::Get(std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // Each record is its own heap block, so this reference survives later appends.
    return *Items[static_cast<std::size_t>(index)];
}

TCommData& TCommDataList::AddItem() {
    Items.push_back(std::make_unique<TCommData>());
    return *Items.back();
}

void TCommDataList::AddCommandTimeout(const std::string& cmd, std::int16_t timeout) {
    TCommData& item = AddItem();
    // CR goes on every non-empty text, also one that already ends in CR.
    if (!cmd.empty()) {
        item.Data.Write(cmd.data(), cmd.size());
        item.Data.WriteByte('\r');
    }
    item.Timeout = timeout;
}

void CommdataUnitInit() {}
