#include "audio/PortAudioOutput.h"

#include "audio/AudioLibraryMessages.h"
#include "platform/ThreadPriority.h"

#include <pa_linux_alsa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace ostrel {

namespace {

// How much audio beyond its buffer a device asks for before it counts as running, and how long
// start() waits for that.
constexpr double runningAfter = 0.05;
constexpr auto startLimit = std::chrono::seconds(3);

AudioOutputError paError(PaError error) {
    if (error == paUnanticipatedHostError) {
        if (const auto* host = Pa_GetLastHostErrorInfo(); host && host->errorText) {
            return {host->errorText};
        }
    }
    return {Pa_GetErrorText(error)};
}

} // namespace

PortAudioOutput::PortAudioOutput(Options options) : options_(std::move(options)) {}

PortAudioOutput::~PortAudioOutput() {
    stopEngine();
}

std::expected<void, AudioOutputError> PortAudioOutput::open() {
    // PortAudio opens every ALSA device it knows of to list them, and some of ALSA's plugins say
    // what they find on standard error.
    AudioLibraryMessages::StandardErrorCapture libraryOutput;
    if (PaError error = Pa_Initialize(); error != paNoError) {
        return std::unexpected(paError(error));
    }
    initialised_ = true;

    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (options_.device) {
        device = paNoDevice;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const auto* info = Pa_GetDeviceInfo(i);
            if (info && info->maxOutputChannels > 0 && *options_.device == info->name) {
                device = i;
                break;
            }
        }
    }
    // A name PortAudio does not list is one of ALSA's own ("hw:CARD=PCH,DEV=0", "plug:dmix"), as
    // ALSA's configuration lists them: opened through ALSA by that name, with the defaults of
    // ALSA's default device.
    PaAlsaStreamInfo alsaDevice{};
    const PaDeviceInfo* info = nullptr;
    if (device != paNoDevice) {
        info = Pa_GetDeviceInfo(device);
    } else if (const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
               options_.device && alsa >= 0) {
        const auto* api = Pa_GetHostApiInfo(alsa);
        info = api ? Pa_GetDeviceInfo(api->defaultOutputDevice) : nullptr;
        PaAlsa_InitializeStreamInfo(&alsaDevice);
        alsaDevice.deviceString = options_.device->c_str();
    }
    if (!info) {
        return std::unexpected(AudioOutputError{
            options_.device ? "no audio output device named \"" + *options_.device + "\""
                            : std::string("no audio output device")});
    }
    const bool byAlsaName = alsaDevice.deviceString != nullptr;
    const double rate = options_.sampleRate.value_or(info->defaultSampleRate);
    PaStreamParameters parameters{};
    parameters.device = byAlsaName ? paUseHostApiSpecificDeviceSpecification : device;
    parameters.hostApiSpecificStreamInfo = byAlsaName ? &alsaDevice : nullptr;
    parameters.channelCount = deviceChannels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info->defaultLowOutputLatency;

    if (auto prepared = converter_.prepare(rate); !prepared) {
        return prepared;
    }

    // A fixed period no longer than the smallest buffer target: left to itself the host picks
    // periods of thousands of frames through ALSA's PulseAudio plugin, which empty a small queue
    // at once and then let it pile up.
    const auto framesPerBuffer = static_cast<unsigned long>(
        std::lround(static_cast<double>(options_.periodFrames) * rate / streamRate));
    parameters.suggestedLatency =
        std::min(info->defaultLowOutputLatency, 2.0 * static_cast<double>(framesPerBuffer) / rate);
    PaStream* stream = nullptr;
    if (PaError error = Pa_OpenStream(&stream, nullptr, &parameters, rate, framesPerBuffer,
                                      paClipOff, &PortAudioOutput::callback, this);
        error != paNoError) {
        return std::unexpected(paError(error));
    }
    stream_ = stream;
    framesRequested_.store(0, std::memory_order_relaxed);
    closing_.store(false, std::memory_order_relaxed);
    // A device that fails (its server gone, through ALSA's plugin; a device unplugged) ends the
    // stream, and says so here.
    Pa_SetStreamFinishedCallback(stream_, &PortAudioOutput::onFinished);
    if (PaError error = Pa_StartStream(stream_); error != paNoError) {
        return std::unexpected(paError(error));
    }
    const auto* streamInfo = Pa_GetStreamInfo(stream_);
    sampleRate_ = streamInfo ? streamInfo->sampleRate : rate;
    latency_ = streamInfo ? streamInfo->outputLatency : 0;
    period_ = std::lround(static_cast<double>(framesPerBuffer) * streamRate / sampleRate_);
    awaitRunning();
    const auto* api = Pa_GetHostApiInfo(info->hostApi);
    name_ = std::string("PortAudio ") + (api ? api->name : "?") + " " +
            (byAlsaName ? *options_.device : std::string(info->name));
    return {};
}

// Some devices take audio for their buffer at once and then nothing for a while (ALSA's
// PulseAudio plugin: about a second); a stream that starts meanwhile would pile up in the queue and
// play that much late until the drift correction has worked it off. So the engine counts as
// started once the device has asked for more than its buffer, or after a bound on a device that
// never does.
void PortAudioOutput::awaitRunning() const {
    const auto running = static_cast<std::int64_t>((latency_ + runningAfter) * sampleRate_);
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (framesRequested_.load(std::memory_order_relaxed) < running &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PortAudioOutput::close() {
    if (stream_) {
        closing_.store(true, std::memory_order_relaxed);
        // Returns once the callback has finished for good, after which this thread is the only
        // one touching the buffers' consumer side.
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
    }
    converter_.release();
    if (initialised_) {
        Pa_Terminate();
        initialised_ = false;
    }
}

int PortAudioOutput::callback(const void*, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    static_cast<PortAudioOutput*>(self)->render(static_cast<float*>(output), frames);
    return paContinue;
}

void PortAudioOutput::onFinished(void* self) {
    auto* output = static_cast<PortAudioOutput*>(self);
    if (!output->closing_.load(std::memory_order_relaxed)) {
        output->fail("PortAudio: the device stopped");
    }
}

std::string PortAudioOutput::devicePriority() const {
    return priorityAsked_.load(std::memory_order_acquire) ? priority_ : std::string();
}

// The device's real-time thread: no lock, no allocation, nothing that can wait, but for the first
// call, which asks for its priority while start() still waits for the device to run.
void PortAudioOutput::render(float* out, std::size_t frames) {
    if (!priorityAsked_.load(std::memory_order_relaxed)) {
        priority_ = raiseThreadPriority(ThreadPriorityLevel::realTime).text();
        priorityAsked_.store(true, std::memory_order_release);
    }
    framesRequested_.fetch_add(static_cast<std::int64_t>(frames), std::memory_order_relaxed);
    if (buffers_.beginPeriod()) {
        converter_.reset();
    }
    const std::size_t written = converter_.pull(buffers_, out, frames);
    // What the queue could not fill (stopped, or run dry) is silence.
    std::fill(out + written * deviceChannels, out + frames * deviceChannels, 0.0f);
    buffers_.endPeriod();
}

} // namespace ostrel
