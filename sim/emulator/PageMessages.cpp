/*
 * Builds the JSON frames that tell the page about the panel, and decodes the frames the page sends
 * back. pageSnapshot gives the whole state at once, and pageMessages turns one later change into
 * the frames for it, so a page that takes the snapshot first and then the changes in order stays
 * in step. Nothing is kept between calls: what is sent comes from the arguments alone.
 */
#include "sim/emulator/PageMessages.h"

#include "config/JSONFields.h"
#include "sim/emulator/PanelMessages.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isPad(const std::string& name) {
    // Whole names are compared, so "PAD BANK" and "PAD 01" are not pads.
    for (int n = 1; n <= PanelState::padCount; ++n) {
        if (name == "PAD " + std::to_string(n)) {
            return true;
        }
    }
    return false;
}

// The controls the page draws, each under the first kind it fits. The table is keyed by name,
// so ids give the panel's order back (the shipped table lists its buttons by ascending id).
JSONValue pageControls(const ControlsTable& table) {
    // These point into the table, which outlives the call, so no control is copied.
    std::vector<const SampleControl*> ordered;
    for (const auto& [name, control] : table.controls) {
        ordered.push_back(&control);
    }
    // Stable, so controls that share an id keep the order in which the table lists them.
    std::ranges::stable_sort(ordered, {}, [](const SampleControl* c) { return c->id; });

    JSONValue::Array buttons;
    JSONValue::Array knobs;
    JSONValue::Array wheels;
    for (const SampleControl* control : ordered) {
        // A pad with a press template would otherwise be listed among the buttons; the pads get
        // their own list below, in number order.
        if (isPad(control->name)) {
            continue;
        }
        // The order of these tests decides the kind: a control that can be both pressed and turned
        // is a button only, and one with no template at all is left out.
        if (control->press || control->release) {
            JSONValue::Object button{{"name", control->name}};
            if (control->led) {
                // A button without an LED has no "led" key, rather than a null one.
                button.emplace_back("led", *control->led);
            }
            buttons.push_back(std::move(button));
        } else if (control->set) {
            knobs.push_back(control->name);
        } else if (control->turn) {
            wheels.push_back(control->name);
        }
    }
    JSONValue::Array pads;
    for (int n = 1; n <= PanelState::padCount; ++n) {
        std::string name = "PAD " + std::to_string(n);
        if (table.controls.contains(name)) {
            pads.push_back(std::move(name));
        }
    }
    return JSONValue::Object{
        {"buttons", std::move(buttons)},
        {"pads", std::move(pads)},
        {"knobs", std::move(knobs)},
        {"wheels", std::move(wheels)},
    };
}

std::string bankMessage(int bank) {
    // Bank 0 is "A" and bank 2 is "C".
    return JSONValue(JSONValue::Object{{"t", "bank"}, {"bank", std::string(1, char('A' + bank))}})
        .compactSorted();
}

} // namespace

std::string pageSnapshot(const ControlsTable& table, const Panel& panel) {
    JSONValue snapshot = panel.state().json();
    snapshot.set("t", JSONValue("panel"));
    snapshot.set("controls", pageControls(table));
    const std::vector<int>& ids = panel.bankLedIds();
    JSONValue::Array bankLeds(ids.begin(), ids.end());
    snapshot.set("bankLeds", JSONValue(std::move(bankLeds)));
    // Null until the panel has a "ui" object to show.
    snapshot.set("ui", panel.ui().value_or(JSONValue()));
    return snapshot.compactSorted();
}

std::vector<std::string> pageMessages(const PanelEvent& event, const Panel& panel) {
    if (const auto* led = std::get_if<PanelEvent::Led>(&event.value)) {
        std::vector<std::string> out{ledMessage(led->id, led->level)};
        const std::vector<int>& bankLeds = panel.bankLedIds();
        // A bank's position among the bank LEDs is its number: with LEDs 57 to 64, lighting 59
        // gives index 2, bank "C". An LED that goes dark names no bank, so a change of bank sends
        // one bank frame although two LEDs change.
        if (auto it = std::ranges::find(bankLeds, led->id); it != bankLeds.end() && led->level) {
            out.push_back(bankMessage(static_cast<int>(it - bankLeds.begin())));
        }
        return out;
    }
    if (const auto* pad = std::get_if<PanelEvent::Pad>(&event.value)) {
        return {padMessage(pad->index, pad->rgb)};
    }
    if (const auto* value = std::get_if<PanelEvent::Value>(&event.value)) {
        return {JSONValue(JSONValue::Object{
                              {"t", "value"}, {"control", value->control}, {"v", value->value}})
                    .compactSorted()};
    }
    // A pad hit ends up here; the new colour, if it differs, comes as an event of its own.
    return {};
}

std::string pageUiMessage(const JSONValue& ui) {
    return JSONValue(JSONValue::Object{{"t", "ui"}, {"ui", ui}}).compactSorted();
}

PageFrame decodePageFrame(std::string_view text) {
    auto json = JSONValue::parse(text);
    // Valid JSON that is not an object, such as a number or an array, has no pairs and is refused
    // too.
    if (!json || json->objectPairs() == nullptr) {
        return {PageFrame::Malformed{}};
    }
    auto type = jsonfields::stringMember(*json, "t");
    auto control = jsonfields::stringMember(*json, "control");
    // Both kinds of frame need a control, so this is settled before the type is looked at. The
    // name is not checked against the table here; Panel ignores names it does not know.
    if (!control) {
        return {PageFrame::Malformed{}};
    }
    // A missing "t" is an empty optional, which equals neither word, so it falls through to
    // Malformed.
    if (type == "press") {
        return {PageFrame::Press{std::move(*control)}};
    }
    if (type == "release") {
        return {PageFrame::Release{std::move(*control)}};
    }
    return {PageFrame::Malformed{}};
}

} // namespace ostrel
