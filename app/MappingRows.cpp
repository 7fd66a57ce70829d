/*
 * Joins the Touch profile, the mapping and the panel's controls into one list of rows, and finds
 * the row that an incoming message belongs to. mappingRows sorts the profile's controls into
 * groups, fills each row from its mapping entry and puts the groups together, with the spares
 * after the buttons. Entries that no row has claimed come last, since finding them means searching
 * the rows already made. rowPlayed then walks the finished list and takes the first match, so the
 * order of the rows also decides between controls that share a number.
 */
#include "app/MappingRows.h"

#include "config/MappingWarnings.h"
#include "core/QLink.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace ostrel {

namespace {

constexpr std::string_view touchSuffix = " TOUCH";

// A null entry leaves the row with its default actions, empty descriptions and no warnings. `name`
// is the entry's key in the mapping, passed on for the warnings.
void describeEntry(MappingRow& row, const MappingEntryRef& entry, const ControlsTable& controls,
                   const std::string& name) {
    if (!entry) {
        return;
    }
    row.action = MappingAction::of(*entry);
    if (entry->shift) {
        row.shiftAction = MappingAction::of(*entry->shift);
    }
    row.does = row.action.description();
    row.doesWithShift = row.shiftAction.description();
    row.warnings = mappingEntryWarnings(name, *entry, controls);
}

// Gives null for a name the table lacks, which describeEntry accepts. The map's transparent
// std::less<> lets a string_view be looked up without building a string.
MappingEntryRef entryOf(const std::map<std::string, MappingEntryRef, std::less<>>& table,
                        std::string_view name) {
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Reads the digits after the four characters of "PAD ", so "PAD 12" gives 12. The min keeps the
// start inside a shorter name, and a name without a number there gives 0.
int padNumber(std::string_view name) {
    int number = 0;
    std::from_chars(name.data() + std::min<std::size_t>(4, name.size()), name.data() + name.size(),
                    number);
    return number;
}

// The spares as the bridge assigns them: sorted by note, a spare named after a mapped button is
// that button, the others take the next control of "spares.order" the panel has.
void addSpares(const TouchProfile& profile, const Mapping& mapping, const ControlsTable& controls,
               std::vector<MappingRow>& rows) {
    std::vector<SpareButton> spares = profile.spares;
    // Stable, so spares with the same note keep the profile's order. The order matters because it
    // decides which control each spare takes.
    std::ranges::stable_sort(spares, {}, &SpareButton::id);
    std::size_t cursor = 0;
    int k = 0;
    for (const SpareButton& spare : spares) {
        // Counts the spares named after a button too: if the second of three is one, the others
        // are "SPARE 1" and "SPARE 3".
        ++k;
        MappingRow row;
        row.kind = MappingRow::Kind::spare;
        row.channel = spare.channel;
        row.id = spare.id;
        // A name without an entry in the mapping's buttons is not enough; such a spare takes its
        // control from the order like an unnamed one.
        if (spare.name && mapping.buttons.contains(*spare.name)) {
            row.control = *spare.name;
            row.section = MappingSection::buttons;
            describeEntry(row, entryOf(mapping.buttons, *spare.name), controls, *spare.name);
            rows.push_back(std::move(row));
            continue;
        }
        row.control = "SPARE " + std::to_string(k);
        std::vector<std::string> skipped;
        // The cursor runs on from spare to spare, so each place in the order is used at most once.
        // With the order A, X, B and no X on the panel, the first spare takes A at index 0; the
        // second passes X, carries the warning about it and takes B at index 2. A third finds the
        // cursor at 3, the end, and gets no action.
        while (cursor < mapping.spareOrder.size() &&
               !controls.controls.contains(mapping.spareOrder[cursor])) {
            skipped.push_back(mapping.spareOrder[cursor++]);
        }
        row.warnings = spareOrderWarnings(skipped, controls);
        // Must be stored before the cursor moves past the control taken below.
        row.spareOrderIndex = cursor;
        if (cursor < mapping.spareOrder.size()) {
            row.action = MappingAction::send(mapping.spareOrder[cursor++]);
            row.does = row.action.description();
        }
        rows.push_back(std::move(row));
    }
}

// Entries the profile has no control for: nothing plays them, but loading still reads them and
// warns about them, so they are listed too.
void addEntriesWithoutControl(const Mapping& mapping, const ControlsTable& controls,
                              std::vector<MappingRow>& rows) {
    const std::vector<std::tuple<MappingSection, MappingRow::Kind,
                                 const std::map<std::string, MappingEntryRef, std::less<>>*>>
        sections{{MappingSection::buttons, MappingRow::Kind::button, &mapping.buttons},
                 {MappingSection::knobs, MappingRow::Kind::qlink, &mapping.knobs},
                 {MappingSection::wheel, MappingRow::Kind::wheel, &mapping.wheel}};
    for (const auto& [section, kind, table] : sections) {
        for (const auto& [name, entry] : *table) {
            // Section and name must both match, as the same name may stand in two sections. Rows
            // without a section, the pads and the spares fed from the order, never match.
            const bool listed = std::ranges::any_of(rows, [&](const MappingRow& row) {
                return row.section == section && row.control == name;
            });
            if (listed) {
                continue;
            }
            MappingRow row;
            row.kind = kind;
            row.control = name;
            row.section = section;
            row.inProfile = false;
            // Channels are 0-based, so none equals -1. This is what keeps rowPlayed off the row,
            // whose id stays 0 and could otherwise match a real message.
            row.channel = -1; // never played
            describeEntry(row, entry, controls, name);
            rows.push_back(std::move(row));
        }
    }
}

} // namespace

std::vector<MappingRow> mappingRows(const TouchProfile& profile, const Mapping& mapping,
                                    const ControlsTable& controls) {
    std::vector<MappingRow> buttons, pads, qlinks, wheel;
    std::map<std::string, int, std::less<>> touchNotes;
    for (const TouchControl& control : profile.controls) {
        MappingRow row;
        row.control = control.name;
        row.channel = control.channel;
        row.id = control.id;
        switch (control.kind) {
        case ControlKind::pad:
            row.kind = MappingRow::Kind::pad;
            row.does = mapping.padsPassThrough ? "its own note (pads pass through)"
                                               : control.name + " of the panel";
            pads.push_back(std::move(row));
            break;
        case ControlKind::cc:
            row.controller = true;
            if (qlinkIndex(control.name)) {
                row.kind = MappingRow::Kind::qlink;
                row.section = MappingSection::knobs;
                describeEntry(row, entryOf(mapping.knobs, control.name), controls, control.name);
                qlinks.push_back(std::move(row));
            } else {
                // The bridge turns these through a button entry of the name before a wheel one.
                row.kind = MappingRow::Kind::wheel;
                row.section = MappingSection::wheel;
                describeEntry(row, entryOf(mapping.wheel, control.name), controls, control.name);
                wheel.push_back(std::move(row));
            }
            break;
        case ControlKind::note:
            // A note such as "Q1 TOUCH" gets no row of its own: its number is kept under "Q1" for
            // the Q-Link's row. A name with the suffix but no Q-Link before it goes on to become a
            // button. The suffix test comes first, so the size subtraction cannot wrap around.
            if (control.name.ends_with(touchSuffix) &&
                qlinkIndex(std::string_view(control.name)
                               .substr(0, control.name.size() - touchSuffix.size()))) {
                touchNotes.emplace(control.name.substr(0, control.name.size() - touchSuffix.size()),
                                   control.id);
                break;
            }
            row.kind = MappingRow::Kind::button;
            row.section = MappingSection::buttons;
            describeEntry(row, entryOf(mapping.buttons, control.name), controls, control.name);
            buttons.push_back(std::move(row));
            break;
        }
    }
    // Done after the loop because the profile may list a touch note before or after its Q-Link.
    for (MappingRow& qlink : qlinks) {
        if (auto touch = touchNotes.find(qlink.control); touch != touchNotes.end()) {
            qlink.touchNote = touch->second;
        }
    }
    // Sorted by number since by name "PAD 10" would come before "PAD 2". The other groups made
    // here keep the profile's order.
    std::ranges::sort(pads, {}, [](const MappingRow& row) { return padNumber(row.control); });

    std::vector<MappingRow> rows = std::move(buttons);
    addSpares(profile, mapping, controls, rows);
    for (auto* group : {&pads, &qlinks, &wheel}) {
        std::ranges::move(*group, std::back_inserter(rows));
    }
    // Must run last: any control not yet in `rows` would have its entry listed a second time as
    // one outside the profile.
    addEntriesWithoutControl(mapping, controls, rows);
    return rows;
}

std::optional<std::size_t> rowPlayed(const std::vector<MappingRow>& rows,
                                     const RawMessage& message) {
    // In MIDI a note-on with velocity 0 means a release, so it does not count as a press.
    const bool noteOn = message.kind() == 0x90 && message.d2 > 0;
    const bool change = message.kind() == 0xB0;
    if (!noteOn && !change) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MappingRow& row = rows[i];
        if (row.channel != message.channel()) {
            continue;
        }
        // Notes and controllers share the numbers 0 to 127, so the kind of message must agree with
        // the row: controller 16 does not find a button on note 16. The last test lets a touch
        // find a Q-Link's row, although that row is a controller; an absent touchNote equals no
        // number.
        if ((change && row.controller && row.id == message.d1) ||
            (noteOn && !row.controller && row.id == message.d1) ||
            (noteOn && row.touchNote == message.d1)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace ostrel
