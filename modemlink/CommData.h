#pragma once

#include "Exception.h"
#include "Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One modem command: the bytes to send and how many polls to wait for the
// answer (0 waits without limit, -1 counts as OK at once).
class TCommData {
public:
    TMemoryStream Data;
    std::int32_t ResponseLength = 0;
    std::int16_t Timeout = 30000;
};

DECLARE_EXCEPTION_CLASS(EListError, Exception)

// The commands of one run, in sending order. Owns its items.
class TCommDataList {
public:
    void Clear();
    std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
    TCommData& Get(std::int32_t index) const;
    TCommData& AddItem();
    void AddCommand(const std::string& cmd) { AddCommandTimeout(cmd, 30000); }
    void AddCommandTimeout(const std::string& cmd, std::int16_t timeout);

private:
    std::vector<std::unique_ptr<TCommData>> Items;
};

void CommdataUnitInit();
