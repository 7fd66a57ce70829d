#pragma once

#include "config/ControlsTable.h"
#include "config/Mapping.h"
#include "config/MappingAction.h"
#include "config/TouchProfile.h"
#include "core/Messages.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One control of the Touch profile as the mapping window lists it: what it does now and with
// SHIFT held (for a Q-Link, in its second bank), in the mapping's terms, and what loading warns
// about its entry.
struct MappingRow {
    enum class Kind { button, spare, pad, qlink, wheel };

    Kind kind = Kind::button;
    std::string control; // the Touch control: "PLAY", "SPARE 1", "TC", "PAD 3", "Q1"
    // Where its entry is in the file; absent for a pad (the pads follow "pads.passThrough") and
    // for a spare that takes its control from "spares.order".
    std::optional<MappingSection> section;
    // A spare's place in "spares.order": the control it takes, or where the next one would go.
    std::optional<std::size_t> spareOrderIndex;
    MappingAction action;
    MappingAction shiftAction;
    // As shown: the actions' descriptions, or what a pad plays.
    std::string does;
    std::string doesWithShift;
    std::vector<std::string> warnings; // the loader's, in its words

    // What it sends: a note (buttons, spares, pads, a Q-Link's touch) or a controller (Q-Links
    // and the wheel), 0-based channel.
    int channel = 0;
    int id = 0;
    bool controller = false;
    std::optional<int> touchNote; // a Q-Link's touch sensor, which also finds its row
    // An entry of the file that names no control of the profile: nothing plays it.
    bool inProfile = true;
};

// Every control of the profile: the buttons by name, then the spares in the order the bridge
// gives them their controls, the pads, the Q-Links and the other turned controls; then the
// entries of the file that name no control of the profile, by section and name.
std::vector<MappingRow> mappingRows(const TouchProfile& profile, const Mapping& mapping,
                                    const ControlsTable& controls);

// The row a message from the Touch presses or turns: a note-on with a velocity, or a controller
// change; absent for anything else and for a control not in the rows.
std::optional<std::size_t> rowPlayed(const std::vector<MappingRow>& rows,
                                     const RawMessage& message);

} // namespace ostrel
