#pragma once

#include "config/BridgeConfig.h"
#include "config/Bytes.h"
#include "config/PortRole.h"
#include "core/MidiStreamParser.h"
#include "midi/TouchPorts.h"
#include "platform/SerialQueue.h"
#include "runtime/BridgeError.h"
#include "runtime/BridgeLock.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// One note-on the learn tool lists.
struct LearnedNote {
    PortRole role = PortRole::Public;
    Bytes bytes;     // the message as it came, status first
    int channel = 0; // 0-based
    int note = 0;
    std::optional<std::string> name; // the profile's note control that claims it
};

// The entry for `note` under `name` in the form of the profile's "controls" object:
// "NAME": {"kind": "note", "channel": 1, "id": 36, "port": "public"}.
std::string profileSnippet(const std::string& name, const LearnedNote& note);

// A listening tool for writing Touch profile entries: opens only the MPC Touch's input ports,
// prints a line for every note-on with the profile control that already claims the note, and,
// when started for one named control, prints a ready-to-paste profile entry for the first
// note-on and reports that it is done. It never sends to the Touch nor talks to the emulator.
class TouchLearn : public std::enable_shared_from_this<TouchLearn> {
public:
    // A profile that cannot be found or read only leaves the lines without names; a root the
    // user named (`rootPath`, or $OSTREL_ROOT) that is no repository fails start().
    static std::shared_ptr<TouchLearn> create(std::optional<std::string> profilePath,
                                              std::optional<std::string> rootPath,
                                              std::optional<std::string> name);

    TouchLearn(const TouchLearn&) = delete;
    TouchLearn& operator=(const TouchLearn&) = delete;

    // Set both before start(); they are called on the learn queue. The default log writes the
    // line to standard output and flushes it.
    std::function<void(const std::string&)> log;
    std::function<void()> onDone; // after a profile entry has been printed
    // Each listed note-on, after its line, for a front end that shows them other than as text.
    std::function<void(const LearnedNote&)> onNote;

    // From the front end's thread, never from the learn queue. Fails when another program owns
    // the Touch, the lock is held or the ports cannot be opened; in the last case the lock stays
    // held until stop().
    std::expected<void, BridgeError> start();
    // Closes the ports and releases the lock; harmless when repeated.
    void stop();

private:
    TouchLearn(std::optional<std::string> profilePath, std::optional<std::string> rootPath,
               std::optional<std::string> name);

    // On the learn queue.
    void packet(PortRole role, const Bytes& bytes);

    const std::optional<std::string> onlyName_;
    // Shared with the MIDI callbacks, which post to it without ever holding the tool itself.
    const std::shared_ptr<SerialQueue> q_ = std::make_shared<SerialQueue>("ostrel.learn");
    // Learn queue only after construction.
    std::map<PortRole, MidiStreamParser> parsers_{{PortRole::Public, {}}, {PortRole::Private, {}}};
    std::map<std::string, std::string> names_; // "channel-note" (0-based channel) to name
    std::optional<ConfigError> rootError_;
    // Declared after the queue, so the session closes before the queue goes.
    TouchPorts ports_;
    std::unique_ptr<BridgeLock> lock_;
};

} // namespace ostrel
