/*
 * Builds the output instructions of the core, compares them and renders them as text. Each factory
 * wraps its data in one case of the variant, and the private constructor puts that into a shared,
 * constant node. `after` and `batch` hold further effects, so comparison and `summary` descend
 * recursively through the nested nodes.
 */
#include "core/Effect.h"

#include <type_traits>

namespace ostrel {

namespace {

// Booleans need a branch of their own, as `std::to_string` would print them as 1 or 0.
std::string uiValueText(const UiValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else {
                return std::to_string(v);
            }
        },
        value);
}

} // namespace

// `allocate_shared` puts the case and its reference count into one block, taken from the recycling
// allocator. The node is const, so copies can share it without seeing changes.
Effect::Effect(Case value)
    : node_(std::allocate_shared<const Case>(RecyclingAllocator<Case>(), std::move(value))) {}

Effect Effect::toSample(Bytes bytes) {
    return Effect(ToSample{std::move(bytes)});
}
Effect Effect::toTouch(PortRole role, Bytes bytes) {
    return Effect(ToTouch{role, std::move(bytes)});
}
Effect Effect::ui(UiObject object) {
    return Effect(Ui{std::move(object)});
}
Effect Effect::log(std::string text) {
    return Effect(Log{std::move(text)});
}
Effect Effect::after(int ms, Effect effect) {
    return Effect(After{ms, std::move(effect)});
}
Effect Effect::batch(Effects effects) {
    return Effect(Batch{std::move(effects)});
}
Effect Effect::timer(CoreTimer timer) {
    return Effect(Timer{timer});
}
Effect Effect::touchStartup() {
    return Effect(TouchStartup{});
}

// Copies of one effect share a node and compare equal at once; otherwise the cases are compared by
// content, including nested effects.
bool Effect::operator==(const Effect& other) const {
    return node_ == other.node_ || *node_ == *other.node_;
}

// Nested effects appear in brackets: a batch of a log line and a delayed frame reads "batch [log
// x; after 30ms [toSample 90 24 7F]]". An empty batch gives "batch []".
std::string Effect::summary() const {
    struct Render {
        std::string operator()(const ToSample& e) const { return "toSample " + hexString(e.bytes); }
        std::string operator()(const ToTouch& e) const {
            return "toTouch " + std::string(label(e.role)) + " " + hexString(e.bytes);
        }
        std::string operator()(const Ui& e) const {
            std::string text = "ui ";
            bool first = true;
            for (const auto& [key, value] : e.object) { // std::map: ascending key order
                if (!first) {
                    text += ',';
                }
                first = false;
                text += key + "=" + uiValueText(value);
            }
            return text;
        }
        std::string operator()(const Log& e) const { return "log " + e.text; }
        std::string operator()(const After& e) const {
            return "after " + std::to_string(e.ms) + "ms [" + e.effect.summary() + "]";
        }
        std::string operator()(const Batch& e) const {
            std::string text = "batch [";
            for (std::size_t i = 0; i < e.effects.size(); ++i) {
                if (i > 0) {
                    text += "; ";
                }
                text += e.effects[i].summary();
            }
            return text + "]";
        }
        std::string operator()(const Timer& e) const {
            return "timer " + std::string(e.timer.name()) + "(" + std::to_string(e.timer.walkSeq) +
                   ")";
        }
        std::string operator()(const TouchStartup&) const { return "touchStartup"; }
    };
    // `Render` needs an overload for each case of the variant, so a newly added case does not
    // compile until it has one.
    return std::visit(Render{}, *node_);
}

} // namespace ostrel
