#pragma once

#include "runtime/CaptureFolder.h"

#include <QSettings>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The app's user settings through QSettings, kept in the one settings file every part of the
// program reads (platform/Settings.h: a JSON object), so native audio and the owner check see what
// the window stores. Settings other than the app's own are kept as they are; a file that is not a
// JSON object is read as empty and never overwritten.
class AppSettings {
public:
    explicit AppSettings(const std::string& path);

    // "Use Chrome for the Touch screen"; off when unset.
    bool chrome() const;
    void setChrome(bool on);
    // "Record sessions": each bridge start writes what it receives to a new capture file; off
    // when unset.
    bool recordSessions() const;
    void setRecordSessions(bool on);
    // "Reload the configuration when it changes": the bridge loads the three files again when
    // one of them changes on disk; off when unset.
    bool reloadConfiguration() const;
    void setReloadConfiguration(bool on);
    // "Reload the Touch page when it fails": a failed page is loaded again while the emulator's
    // page answers; off when unset.
    bool reloadPage() const;
    void setReloadPage(bool on);
    // The native-audio buffer target in frames.
    std::optional<std::int64_t> audioTargetFrames() const;
    // "captureKeepFiles" and "captureKeepMiB": how many captures "Record sessions" keeps; a value
    // that is not a positive whole number keeps the default.
    CaptureKeeping captureKeeping() const;
    void setAudioTargetFrames(std::int64_t frames);
    // "audioOutput": the output native audio plays into by its name; the default when unset.
    std::optional<std::string> audioOutput() const;
    void setAudioOutput(const std::string& name);
    // "mapping": the name of the mapping in use, the user's or one that came with Ostrel
    // (MappingFolder.h).
    std::optional<std::string> mapping() const;
    void setMapping(const std::string& name);
    // The program that runs the emulator's start script, in place of the desktop's terminal.
    std::optional<std::string> terminal() const;
    // The name the installed touch driver sends its points to.
    std::optional<std::string> directTouchName() const;

private:
    bool flag(const char* key) const;
    std::optional<std::string> text(const char* key) const;
    // Written at once: native audio reads the file when it starts.
    void store(const char* key, const QVariant& value);

    mutable QSettings settings_;
};

} // namespace ostrel
