/*
 * Listens to the Touch's input ports and logs each note-on together with the profile control that
 * has the same channel and note. Construction loads the names; start() claims the Touch, installs
 * the port callbacks and then opens the inputs. The callbacks only post to the learn queue, where
 * packet() parses the bytes, so parsers and names need no lock. With a control name given, a
 * note-on also prints a profile entry and calls onDone.
 */
#include "runtime/TouchLearn.h"

#include "config/ConfigLoading.h"
#include "config/RepoPaths.h"
#include "config/TouchProfileFile.h"
#include "platform/PrintLine.h"
#include "runtime/TouchClaim.h"

#include <cstdio>

namespace ostrel {

namespace {

// The dash keeps pairs apart: channel 1 with note 11 is "1-11", channel 11 with note 1 is "11-1".
// Filling and looking up the map both go through here, with the same channel count.
std::string noteKey(int channel, int note) {
    return std::to_string(channel) + "-" + std::to_string(note);
}

// The profile's note controls by key; empty when the profile cannot be found, read or used. A
// root the user named that is no repository is an error all the same: the names would otherwise
// silently come from nowhere.
std::expected<std::map<std::string, std::string>, ConfigError>
noteNames(std::optional<std::string> profilePath, std::optional<std::string> rootPath) {
    // Asked first, because rootPath is moved away in the call below.
    const bool rootNamed = RepoPaths::rootNamed(rootPath);
    // Only the profile is read. Naming the other two files, as empty, keeps them from failing
    // the resolution when no repository is found but the profile's own path was given.
    auto paths = RepoPaths::resolve(std::move(rootPath), std::move(profilePath), std::string(),
                                    std::string());
    if (!paths) {
        if (rootNamed) {
            return std::unexpected(paths.error());
        }
        return {};
    }
    auto json = readObjectFile(paths->profile);
    if (!json) {
        return {};
    }
    auto profile = touchProfileFromJSON(*json);
    if (!profile) {
        return {};
    }
    std::map<std::string, std::string> names;
    for (const TouchControl& control : profile->controls) {
        if (control.kind == ControlKind::note) {
            // The port is not part of the key, so a note gets the same name on either port. Of two
            // controls with one channel and note, the later one wins.
            names.insert_or_assign(noteKey(control.channel, control.id), control.name);
        }
    }
    return names;
}

std::string hexByte(int value) {
    char text[3];
    // The mask keeps the text to two digits, which with the terminator just fill the buffer: 36
    // gives "24".
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value) & 0xFFu);
    return text;
}

} // namespace

std::string profileSnippet(const std::string& name, const LearnedNote& note) {
    // LearnedNote counts channels from 0 and the profile from 1, so channel 0 is written as 1.
    return "\"" + name +
           "\": {\"kind\": \"note\", \"channel\": " + std::to_string(note.channel + 1) +
           ", \"id\": " + std::to_string(note.note) + ", \"port\": \"" +
           std::string(rawValue(note.role)) + "\"}";
}

std::shared_ptr<TouchLearn> TouchLearn::create(std::optional<std::string> profilePath,
                                               std::optional<std::string> rootPath,
                                               std::optional<std::string> name) {
    return std::shared_ptr<TouchLearn>(
        new TouchLearn(std::move(profilePath), std::move(rootPath), std::move(name)));
}

TouchLearn::TouchLearn(std::optional<std::string> profilePath, std::optional<std::string> rootPath,
                       std::optional<std::string> name)
    : log(printLine), onlyName_(std::move(name)) {
    if (auto names = noteNames(std::move(profilePath), std::move(rootPath))) {
        names_ = std::move(*names);
    } else {
        // A constructor cannot return the error, so it waits here for start() to report.
        rootError_ = names.error();
    }
}

std::expected<void, BridgeError> TouchLearn::start() {
    if (rootError_) {
        return std::unexpected(BridgeError::config(rootError_->description()));
    }
    auto claim = claimTouch();
    if (!claim) {
        return std::unexpected(claim.error());
    }
    lock_ = std::move(*claim);

    // The ports belong to this object and hold the callbacks, so a shared pointer in them would
    // keep the tool alive for good. A packet still queued when the tool is gone finds the weak
    // pointer empty and is dropped.
    std::weak_ptr<TouchLearn> weak = weak_from_this();
    ports_.onPacket = [weak, queue = q_](PortRole role, const Bytes& bytes, std::uint64_t) {
        queue->async([weak, role, bytes] {
            if (auto self = weak.lock()) {
                self->packet(role, bytes);
            }
        });
    };
    ports_.onSetupChanged = [weak, queue = q_] {
        queue->async([weak] {
            if (auto self = weak.lock()) {
                self->ports_.rescan();
            }
        });
    };

    // Zero inputs is no failure: the tool then waits, and a setup change makes it scan again.
    auto inputs = ports_.open(false);
    if (!inputs) {
        return std::unexpected(BridgeError::midi(inputs.error().description()));
    }
    // The start lines go through the queue too, so the sink is only ever called from there.
    q_->sync([&] {
        if (*inputs > 0) {
            log("learn: listening on " + std::to_string(*inputs) +
                " MPC Touch input port(s), no output opened. Press buttons on the Touch; Ctrl-C "
                "to stop.");
        } else {
            log("learn: MPC Touch not found yet; waiting for it to appear");
        }
        if (onlyName_) {
            log("learn: press \"" + *onlyName_ + "\" now");
        }
    });
    return {};
}

void TouchLearn::stop() {
    // The ports close before the lock goes, so another bridge cannot take the lock while they are
    // still open.
    ports_.close();
    if (lock_) {
        lock_->release();
        lock_.reset();
    }
}

void TouchLearn::packet(PortRole role, const Bytes& bytes) {
    // Each port has its own parser, so the bytes of the two streams never mix.
    for (const RawMessage& message : parsers_[role].feed(bytes)) {
        // In MIDI a note-on with velocity 0 means note-off, so a release is not listed as a press.
        if (message.kind() != 0x90 || message.d2 == 0) {
            continue;
        }
        // For 90 24 7F this holds channel 0 and note 36, and the line reads "90 24 7F  note-on ch1
        // note 36 (0x24)".
        LearnedNote learned{role, message.bytes(), message.channel(), message.d1, std::nullopt};
        if (auto name = names_.find(noteKey(learned.channel, learned.note)); name != names_.end()) {
            learned.name = name->second;
        }
        const std::string suffix = learned.name ? "  (profile: " + *learned.name + ")" : "";
        log(std::string(label(role)) + " " + hexString(learned.bytes) + "  note-on ch" +
            std::to_string(learned.channel + 1) + " note " + std::to_string(learned.note) + " (0x" +
            hexByte(learned.note) + ")" + suffix);
        if (onNote) {
            onNote(learned);
        }
        if (!onlyName_) {
            continue;
        }
        log("  profile snippet: " + profileSnippet(*onlyName_, learned));
        if (onDone) {
            onDone();
        }
        // The rest of the packet is left unread, so one packet prints at most one entry.
        return;
    }
}

} // namespace ostrel
