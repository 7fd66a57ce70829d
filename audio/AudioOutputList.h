#pragma once

#include <string>
#include <vector>

namespace ostrel {

// One output a user can choose: the name that chooses it (the setting `audioOutput`,
// `ostrel-bridge --audio-output`) and what it is, in the words its system gives.
struct AudioOutputEntry {
    std::string name;
    std::string description;
    bool isDefault = false;
    bool operator==(const AudioOutputEntry&) const = default;
};

// The sound server's sinks (PulseAudio, or PipeWire's PulseAudio service), its default sink
// marked; empty when no server answers within a few seconds. Never starts a server.
std::vector<AudioOutputEntry> soundServerSinks();

// ALSA's playback devices as its configuration names them, as `aplay -L` lists them ("default",
// "hw:CARD=…,DEV=…", "pulse"), less the null device and the converters and effects that are only
// steps on the way to one, the one named "default" first and marked; for machines without a sound
// server.
std::vector<AudioOutputEntry> alsaPlaybackDevices();

// The name that chooses JACK, listed when a JACK server answers.
inline constexpr const char* jackOutputName = "jack";

// What there is to choose from: the sound server's sinks, else ALSA's playback devices; then
// JACK when a JACK server answers.
std::vector<AudioOutputEntry> audioOutputs();

// One line an output: its name, a tab, its description, " (default)" after the default's.
std::string audioOutputListing(const std::vector<AudioOutputEntry>& outputs);

} // namespace ostrel
