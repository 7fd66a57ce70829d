#pragma once

#include "platform/AlsaTranslation.h"
#include "virtualtouch/SimulatedTouch.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

// A sequencer client standing in for an MPC Touch: the client "MPC Touch" with a port per USB cable
// (0 Public, 1 Private, 2 the MIDI jack on the back), named as the kernel names them generically
// ("MPC Touch MIDI 1".."3") or with the device's own names. It sends from a port to whoever
// subscribed to it and records what reaches each port. Unplugging closes the client, as the kernel
// removes a USB device's client; plugging opens it again, and it comes back with the same client
// and port numbers, as a replugged Touch does when nothing took its numbers meanwhile. Every call
// may come from any thread.
class AlsaVirtualTouch : public SimulatedTouch {
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class Naming { Generic, Device };
    static constexpr int cables = 3;

    // Whether this machine has a sequencer this user may open.
    static bool sequencerAvailable();

    // Plugged in at once; check plugged() before use.
    explicit AlsaVirtualTouch(Naming naming = Naming::Generic);
    ~AlsaVirtualTouch() override;
    AlsaVirtualTouch(const AlsaVirtualTouch&) = delete;
    AlsaVirtualTouch& operator=(const AlsaVirtualTouch&) = delete;

    bool plugged() const;
    // The sequencer client number it was last given; -1 before the first successful plug.
    int client() const;
    std::string portName(int cable) const;

    // plug() is false when the client could not be opened again or came back under another number.
    void unplug() override;
    bool plug() override;

    // Sends complete messages from a cable's port to its subscribers.
    bool send(int cable, const Bytes& bytes);
    // Everything that has reached a cable's port since it was plugged, one entry per event.
    std::vector<Bytes> received(int cable);

    // Cable 0 is the Public port, cable 1 the Private one. takeReceived() hands over what has
    // arrived and forgets it, so a Touch that runs for hours holds nothing it has reported.
    bool play(PortRole role, const Bytes& bytes) override;
    std::vector<TouchOutput> takeReceived() override;

private:
    void close();
    void readPending();

    Naming naming_;
    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    AlsaEventCodec codec_;
    std::vector<std::vector<Bytes>> received_ = std::vector<std::vector<Bytes>>(cables);
    mutable std::mutex lock_;
};

} // namespace ostrel
