/*
 * Builds the configuration that core tests start from and records what the core's effects come to.
 * Small builders make mapping entries and controls, and testConfig() joins them into a profile, a
 * controls table and a mapping that refer to each other by name. CoreHarness connects a session,
 * its core and a virtual executor, whose callback appends each leaf effect to a shared list of
 * lines. take() and takeTimed() read that list and empty it, so a test alternates between driving
 * the core and taking what came out.
 */
#include "CoreHarness.h"

#include <memory>

namespace ostrel::testing_support {

// The shifted meaning hangs off the main entry as an entry of its own: sends("ERASE", sends("X"))
// sends ERASE and holds a second entry for X in its shift member. Without a second argument that
// member stays null.
MappingEntryRef sends(std::string control, MappingEntryRef shift) {
    auto entry = std::make_shared<MappingEntry>();
    entry->send = std::move(control);
    entry->shift = std::move(shift);
    return entry;
}

// The action name is stored unchecked, which lets testConfig() map a button to "bogus".
MappingEntryRef bridgeAction(std::string action, std::optional<int> bank) {
    auto entry = std::make_shared<MappingEntry>();
    entry->bridge = std::move(action);
    entry->bank = bank;
    return entry;
}

MappingEntryRef macro(std::vector<std::string> controls) {
    auto entry = std::make_shared<MappingEntry>();
    entry->macro = std::move(controls);
    return entry;
}

// Every control gets all four frame templates, whatever its role. A test that needs one missing
// resets it afterwards, as testConfig() does for NOPRESS.
SampleControl sampleControl(std::string name, int id, std::optional<int> led) {
    return SampleControl{.name = std::move(name),
                         .id = id,
                         .press = "90 {id} {value}",
                         .release = "80 {id} {value}",
                         .set = "B0 {id} {value}",
                         .turn = "B1 {id} {value}",
                         .led = led};
}

TouchControl touchControl(std::string name, ControlKind kind, int channel, int id,
                          std::optional<int> led) {
    return TouchControl{.name = std::move(name),
                        .kind = kind,
                        .channel = channel,
                        .id = id,
                        .port = PortRole::Public,
                        .led = led};
}

BridgeConfig testConfig() {
    BridgeConfig config;
    TouchProfile& profile = config.profile;
    for (int n = 1; n <= 16; ++n) {
        // Pad names count from 1, hence the minus one: PAD 1 gets 36 - 1 + 1 = 36 and PAD 16 gets
        // 51.
        profile.controls.push_back(
            touchControl("PAD " + std::to_string(n), ControlKind::pad, 9, firstPadNote - 1 + n));
    }
    // These are of the pad kind, but their names fall outside PAD 1 to PAD 16 and the controls
    // table below has no entry for them. Only the first element spells out its type; the loop
    // deduces the list's element type from it.
    for (auto [name, id] : {std::pair{"PAD 17", 60}, {"PAD 0", 61}, {"PAD X", 62}}) {
        profile.controls.push_back(touchControl(name, ControlKind::pad, 9, id));
    }
    for (auto [name, id, hasLed] : {std::tuple{"SHIFT", note::shift, false},
                                    {"PLAY", note::play, true},
                                    {"REC", note::rec, true},
                                    {"STOP", note::stop, true},
                                    {"BANK A", note::bankA, true},
                                    {"BANK B", note::bankB, true},
                                    {"FULL LEVEL", note::fullLevel, true},
                                    {"QLINK BANK", note::qlinkBank, false},
                                    {"MACRO", note::macro, false},
                                    {"ERASE", note::erase, true},
                                    {"UNMAPPED", note::unmapped, false},
                                    {"Q1 TOUCH", note::q1Touch, false},
                                    {"Q2 TOUCH", note::q2Touch, false},
                                    {"Q3 TOUCH", note::q3Touch, false},
                                    {"Q4 TOUCH", note::q4Touch, false},
                                    {"BANK C", note::bankC, true},
                                    {"NOTHING", note::nothing, false},
                                    {"BROKEN", note::broken, false}}) {
        profile.controls.push_back(touchControl(name, ControlKind::note, 0, id,
                                                hasLed ? std::optional<int>(id) : std::nullopt));
    }
    // Q3, Q5 and SLIDER exist here but get no entry in the mapping below, so tests also have
    // controllers that nothing is assigned to.
    for (auto [name, id] : {std::pair{"Q1", cc::q1},
                            {"Q2", cc::q2},
                            {"Q3", cc::q3},
                            {"Q4", cc::q4},
                            {"Q5", cc::q5},
                            {"DATA WHEEL", cc::wheel},
                            {"SLIDER", cc::slider}}) {
        profile.controls.push_back(touchControl(name, ControlKind::cc, 0, id));
    }

    ControlsTable& controls = config.controls;
    for (const SampleControl& control :
         {sampleControl("SHIFT", 1), sampleControl("PLAY", 2, 102), sampleControl("REC", 3, 103),
          sampleControl("STOP", 4, 104), sampleControl("X", 5), sampleControl("PAD BANK", 6),
          sampleControl("A", 7), sampleControl("B", 8), sampleControl("C", 9),
          sampleControl("ERASE", 10), sampleControl("JOG", 11), sampleControl("TUNE", 12),
          sampleControl("LEVEL", 13), sampleControl("FILTER", 14), sampleControl("VOLUME", 15)}) {
        // The key is the control's own name, so a repeated name would replace the earlier control
        // silently.
        controls.controls[control.name] = control;
    }
    // A control with no press frame, although its release frame remains. The BROKEN button is
    // mapped to it.
    SampleControl releaseOnly = sampleControl("NOPRESS", 16);
    releaseOnly.press.reset();
    controls.controls[releaseOnly.name] = releaseOnly;
    for (int n = 1; n <= 16; ++n) {
        controls.controls["PAD " + std::to_string(n)] =
            sampleControl("PAD " + std::to_string(n), 59 + n);
    }
    for (int bank = 0; bank < 8; ++bank) {
        // Goes from LED number to bank letter: 201 gives "A" and 208 gives "H". The cast is needed
        // because adding an int to a char yields an int.
        controls.bankLeds[firstBankLed + bank] = std::string(1, char('A' + bank));
    }

    Mapping& mapping = config.mapping;
    mapping.padsPassThrough = false;
    // UNMAPPED and the Q TOUCH notes are in the profile but deliberately have no entry here. A
    // name added to this table needs a matching control in the profile, and each sends() target
    // one in the controls table.
    mapping.buttons = {
        {"SHIFT", sends("SHIFT")},
        {"PLAY", sends("PLAY")},
        {"REC", sends("REC")},
        {"STOP", sends("STOP")},
        {"ERASE", sends("ERASE", sends("X"))},
        {"BANK A", bridgeAction("bank", 0)},
        {"BANK B", bridgeAction("bank", 1)},
        {"BANK C", bridgeAction("bank", 2)},
        {"FULL LEVEL", bridgeAction("fullLevel")},
        {"QLINK BANK", bridgeAction("qlinkBank")},
        {"MACRO", macro({"A", "B", "C"})},
        {"NOTHING", bridgeAction("bogus")},
        {"BROKEN", sends("NOPRESS")},
    };
    // Q1 and Q4 have different targets unshifted but share FILTER when shifted, so two knobs can
    // reach the same control.
    mapping.knobs = {
        {"Q1", sends("TUNE", sends("FILTER"))},
        {"Q2", sends("LEVEL")},
        {"Q4", sends("VOLUME", sends("FILTER"))},
    };
    mapping.wheel = {{"DATA WHEEL", sends("JOG")}};
    return config;
}

// The initialisers depend on the member order in the header: core refers into session, and the
// executor uses session too, so session must be built first. The callback captures this and writes
// to lines_, which is built last; it must not run during construction, and the harness must stay
// at one address.
CoreHarness::CoreHarness(BridgeConfig config, bool lights)
    : session(std::move(config), lights), core(session.core()),
      executor(session, [this](std::int64_t ms, const Effect& leaf) {
          lines_.push_back({ms, leaf.summary()});
      }) {}

// Empties the whole list, not just the matching lines. After take("toSample"), effects of other
// kinds from the same period are gone, so a test that needs several kinds should take everything
// once and sort it out itself.
std::vector<std::string> CoreHarness::take(std::string_view kind) {
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
        if (line.text.starts_with(kind)) {
            texts.push_back(line.text);
        }
    }
    lines_.clear();
    return texts;
}

std::vector<std::string> CoreHarness::takeTimed(std::string_view kind) {
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
        // The kind is matched against the text before the time is put in front, so "toSample"
        // still finds what is returned as "30 toSample 80 06 00".
        if (line.text.starts_with(kind)) {
            texts.push_back(std::to_string(line.ms) + " " + line.text);
        }
    }
    lines_.clear();
    return texts;
}

} // namespace ostrel::testing_support
