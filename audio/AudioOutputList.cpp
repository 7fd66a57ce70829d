#include "audio/AudioOutputList.h"

#include "audio/JackAudioOutput.h"

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace ostrel {

namespace {

// A server that takes the connection but does not answer is given up on after this.
constexpr auto answerLimit = std::chrono::seconds(3);

// What the server's answers fill in; `pending` counts the answers still to come.
struct SinkQuery {
    std::vector<AudioOutputEntry> sinks;
    std::string defaultSink;
    int pending = 0;
    bool failed = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (info && info->default_sink_name) {
        query->defaultSink = info->default_sink_name;
    }
    --query->pending;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int last, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (last != 0) {
        query->failed = query->failed || last < 0;
        --query->pending;
        return;
    }
    if (info && info->name) {
        query->sinks.push_back({info->name, info->description ? info->description : info->name});
    }
}

} // namespace

std::vector<AudioOutputEntry> soundServerSinks() {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(),
                                                                   pa_mainloop_free);
    if (!loop) {
        return {};
    }
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Ostrel"), pa_context_unref);
    if (!context ||
        pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    // Runs the loop until `done` or the deadline; whether `done` came.
    const auto runUntil = [&](auto done) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
                return false;
            }
        }
        return true;
    };
    const auto state = [&] {
        return pa_context_get_state(context.get());
    };
    if (!runUntil([&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); }) ||
        state() != PA_CONTEXT_READY) {
        pa_context_disconnect(context.get());
        return {};
    }
    SinkQuery query;
    const auto ask = [&](pa_operation* operation) {
        if (operation) {
            ++query.pending;
            pa_operation_unref(operation);
        }
    };
    ask(pa_context_get_server_info(context.get(), onServerInfo, &query));
    ask(pa_context_get_sink_info_list(context.get(), onSinkInfo, &query));
    // A server that goes away while listing ends the loop with what came so far.
    const bool answered =
        runUntil([&] { return query.pending == 0 || !PA_CONTEXT_IS_GOOD(state()); });
    pa_context_disconnect(context.get());
    if (!answered || query.pending != 0 || query.failed) {
        return {};
    }
    for (AudioOutputEntry& sink : query.sinks) {
        sink.isDefault = sink.name == query.defaultSink;
    }
    return query.sinks;
}

std::vector<AudioOutputEntry> alsaPlaybackDevices() {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) {
        return {};
    }
    std::vector<AudioOutputEntry> devices;
    // Each hint's texts are the caller's to free.
    const auto take = [](char* text) {
        std::string taken = text ? text : "";
        std::free(text);
        return taken;
    };
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::string name = take(snd_device_name_get_hint(*hint, "NAME"));
        const std::string description = take(snd_device_name_get_hint(*hint, "DESC"));
        // No direction means both; "Input" is capture only.
        const std::string direction = take(snd_device_name_get_hint(*hint, "IOID"));
        // The converters and effects of ALSA's plugin package describe themselves as plugins
        // ("Rate Converter Plugin Using …", "Plugin for channel upmix …"): steps on the way to a
        // device, not one to choose.
        const bool isPluginStep =
            description.starts_with("Rate Converter Plugin") || description.starts_with("Plugin ");
        // ALSA's JACK plugin goes by the name that chooses our own JACK client, listed when a
        // JACK server answers.
        if (name.empty() || name == "null" || name == jackOutputName || direction == "Input" ||
            isPluginStep) {
            continue;
        }
        // ALSA's descriptions run over lines ("HDA Intel PCH, ALC3246 Analog\nFront speakers").
        std::string oneLine = description.empty() ? name : description;
        for (char& c : oneLine) {
            if (c == '\n' || c == '\t') {
                c = ' ';
            }
        }
        devices.push_back({name, oneLine, name == "default"});
    }
    snd_device_name_free_hint(hints);
    // The default device is always there (ALSA's own configuration defines it), though only a
    // card's or a server's configuration gives it a hint.
    if (std::none_of(devices.begin(), devices.end(),
                     [](const AudioOutputEntry& device) { return device.isDefault; })) {
        devices.insert(devices.begin(), {"default", "ALSA's default device", true});
    }
    return devices;
}

std::vector<AudioOutputEntry> audioOutputs() {
    auto outputs = soundServerSinks();
    if (outputs.empty()) {
        outputs = alsaPlaybackDevices();
    }
    if (JackAudioOutput::serverAnswers()) {
        outputs.push_back({jackOutputName, "JACK (client Ostrel, ports out_L and out_R)"});
    }
    return outputs;
}

std::string audioOutputListing(const std::vector<AudioOutputEntry>& outputs) {
    std::string listing;
    for (const AudioOutputEntry& output : outputs) {
        listing +=
            output.name + "\t" + output.description + (output.isDefault ? " (default)" : "") + "\n";
    }
    return listing;
}

} // namespace ostrel
