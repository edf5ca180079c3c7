#include "DosBeep.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Tone = std::pair<unsigned, unsigned>;

// Restores the real sound even when a test fails half-way.
struct RecordingBeeps {
    std::vector<Tone> tones;
    RecordingBeeps() {
        SetBeepHandler([this](unsigned hz, unsigned ms) { tones.emplace_back(hz, ms); });
    }
    ~RecordingBeeps() { SetBeepHandler({}); }
};

} // namespace

TEST(DosBeep, AnInstalledHandlerRecordsEveryToneInOrder) {
    RecordingBeeps recorder;
    DosBeep(1000, 500);
    DosBeep(440, 20);
    DosBeep(1000, 500);
    const std::vector<Tone> expected{{1000, 500}, {440, 20}, {1000, 500}};
    EXPECT_EQ(recorder.tones, expected);
}

TEST(DosBeep, AnEmptyHandlerRestoresTheRealSoundAndTheRecorderHearsNoMore) {
    std::vector<Tone> tones;
    SetBeepHandler([&tones](unsigned hz, unsigned ms) { tones.emplace_back(hz, ms); });
    DosBeep(800, 10);
    SetBeepHandler({});
    // Played on the sound device, or waited out silently where there is none.
    DosBeep(800, 20);
    EXPECT_EQ(tones, (std::vector<Tone>{{800, 10}}));
}

TEST(DosBeep, TheRealToneReturnsWithOrWithoutASoundDevice) {
    SetBeepHandler({});
    DosBeep(1000, 20);
    DosBeep(1000, 0);
    SUCCEED();
}
