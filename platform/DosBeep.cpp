#include "DosBeep.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

std::mutex handlerMutex;
TBeepHandler beepHandler;

constexpr unsigned kSampleRate = 44100;
// Half of full scale: audible, yet no clipping on cheap speakers.
constexpr double kAmplitude = 16000.0;
// How much latency the device may buffer; the drain waits it out anyway.
constexpr unsigned kLatencyUs = 100000;

// ALSA prints its complaints (no card, no config) to stderr by default; the
// beep is a courtesy, so a missing device must stay quiet.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

std::vector<std::int16_t> SineSamples(unsigned frequencyHz, unsigned durationMs) {
    const std::size_t count = static_cast<std::size_t>(kSampleRate) * durationMs / 1000;
    std::vector<std::int16_t> samples(count);
    const double step = 2.0 * std::numbers::pi * frequencyHz / kSampleRate;
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<std::int16_t>(kAmplitude * std::sin(step * static_cast<double>(i)));
    }
    return samples;
}

// Plays the tone and waits for its end; false when no device could play it.
bool PlayTone(unsigned frequencyHz, unsigned durationMs) {
    snd_lib_error_set_handler(SilentAlsaError);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return false;
    }
    bool played = false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           kSampleRate, 1, kLatencyUs) >= 0) {
        const std::vector<std::int16_t> samples = SineSamples(frequencyHz, durationMs);
        const std::int16_t* next = samples.data();
        snd_pcm_uframes_t left = samples.size();
        played = true;
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, left);
            if (written < 0) {
                written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            }
            if (written < 0) {
                played = false;
                break;
            }
            next += written;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
        if (played) {
            snd_pcm_drain(pcm);
        }
    }
    snd_pcm_close(pcm);
    return played;
}

} // namespace

void SetBeepHandler(TBeepHandler handler) {
    std::lock_guard lock(handlerMutex);
    beepHandler = std::move(handler);
}

void DosBeep(unsigned frequencyHz, unsigned durationMs) {
    TBeepHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = beepHandler;
    }
    if (handler) {
        handler(frequencyHz, durationMs);
        return;
    }
    if (!PlayTone(frequencyHz, durationMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
}
