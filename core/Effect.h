#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"
#include "core/Messages.h"
#include "core/RecyclingAllocator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// Values the core puts in a `ui` object for the emulator page. The objects, the effects and their
// lists are built and dropped at every input, so their blocks are recycled.
using UiValue = std::variant<std::string, bool, std::int64_t>;
using UiObject = std::map<std::string, UiValue, std::less<std::string>,
                          RecyclingAllocator<std::pair<const std::string, UiValue>>>;

class Effect;
using Effects = std::vector<Effect, RecyclingAllocator<Effect>>;

// One output instruction of the core. Immutable once built; copies share the same node, so
// nesting (`after`, `batch`) costs no deep copies.
class Effect {
public:
    struct ToSample;
    struct ToTouch;
    struct Ui;
    struct Log;
    struct After;
    struct Batch;
    struct Timer;
    struct TouchStartup;
    using Case = std::variant<ToSample, ToTouch, Ui, Log, After, Batch, Timer, TouchStartup>;

    static Effect toSample(Bytes bytes);
    static Effect toTouch(PortRole role, Bytes bytes);
    static Effect ui(UiObject object);
    static Effect log(std::string text);
    static Effect after(int ms, Effect effect);
    static Effect batch(Effects effects);
    static Effect timer(CoreTimer timer);
    static Effect touchStartup();

    const Case& value() const;
    template <class T> const T* as() const;

    // One line for diagnostics, e.g. "after 35ms [timer walkStart(2)]".
    std::string summary() const;

    bool operator==(const Effect& other) const;

private:
    explicit Effect(Case value);
    std::shared_ptr<const Case> node_;
};

struct Effect::ToSample { // MIDI bytes for the emulated Sample
    Bytes bytes;
    bool operator==(const ToSample&) const = default;
};
struct Effect::ToTouch { // MIDI bytes for one Touch port, sent paced
    PortRole role = PortRole::Public;
    Bytes bytes;
    bool operator==(const ToTouch&) const = default;
};
struct Effect::Ui { // a status or knob object for the emulator page
    UiObject object;
    bool operator==(const Ui&) const = default;
};
struct Effect::Log { // one line for the bridge log
    std::string text;
    bool operator==(const Log&) const = default;
};
struct Effect::After { // carry out `effect` no sooner than `ms` later
    int ms = 0;
    Effect effect;
    bool operator==(const After&) const = default;
};
struct Effect::Batch { // carry out the members in order
    Effects effects;
    bool operator==(const Batch&) const = default;
};
struct Effect::Timer { // hand the timer back to the core at once
    CoreTimer timer;
    bool operator==(const Timer&) const = default;
};
struct Effect::TouchStartup { // send the Touch start-up sequence
    bool operator==(const TouchStartup&) const = default;
};

// Defined once the cases are complete: the variant's traits must not see them earlier.
inline const Effect::Case& Effect::value() const {
    return *node_;
}
template <class T> const T* Effect::as() const {
    return std::get_if<T>(node_.get());
}

} // namespace ostrel
