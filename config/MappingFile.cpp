/*
 * Builds a Mapping from a parsed JSON tree, starting from the struct's defaults and overwriting
 * the parts the tree supplies. mappingFromJSON hands each section to its own reader, and the three
 * control tables share one reader that turns each member object into a linked entry through
 * mappingEntryFromJSON. A missing table section yields an empty table, while missing single
 * settings keep their default.
 */
#include "config/MappingFile.h"

#include "config/JSONFields.h"

namespace ostrel {

using namespace jsonfields;

namespace {

std::map<std::string, MappingEntryRef, std::less<>> readEntryTable(const JSONValue& json,
                                                                   std::string_view key) {
    std::map<std::string, MappingEntryRef, std::less<>> table;
    const JSONValue* object = objectMember(json, key);
    if (object == nullptr) {
        return table;
    }
    // A member whose value is not an object is skipped without affecting the others. Should a name
    // occur twice, emplace keeps the first.
    for (const auto& [name, value] : membersByName(*object)) {
        // Underscore members are comments.
        if (!name.starts_with('_') && value->objectPairs()) {
            table.emplace(std::string(name), mappingEntryFromJSON(*value));
        }
    }
    return table;
}

std::map<std::string, ModeLed, std::less<>> readModeLeds(const JSONValue& lights) {
    std::map<std::string, ModeLed, std::less<>> modeLeds;
    const JSONValue* object = objectMember(lights, "modeLeds");
    if (object == nullptr) {
        return modeLeds;
    }
    for (const auto& [name, value] : membersByName(*object)) {
        auto lit = stringMember(*value, "lit");
        auto dim = stringMember(*value, "dim");
        // Both names are required; an element with only one of them is left out.
        if (lit && dim) {
            modeLeds.emplace(std::string(name), ModeLed{*lit, *dim});
        }
    }
    return modeLeds;
}

std::map<std::string, int, std::less<>> readQlinkBankLeds(const JSONValue& lights) {
    std::map<std::string, int, std::less<>> leds;
    const JSONValue* object = objectMember(lights, "qlinkBankLeds");
    if (object == nullptr) {
        return leds;
    }
    for (const auto& [name, value] : membersByName(*object)) {
        auto led = integer(*value);
        if (!led) {
            return {}; // one value that is not an integer voids the whole table
        }
        leds.emplace(std::string(name), saturatedInt(*led));
    }
    return leds;
}

// Without a "lights" object the mapping is left untouched. The two bank levels fall back
// separately: a "bankLeds" holding only litAtoD 5 gives 5 and keeps dimEtoH at 1.
void readLights(const JSONValue& json, Mapping& mapping) {
    const JSONValue* lights = objectMember(json, "lights");
    if (lights == nullptr) {
        return;
    }
    mapping.modeLeds = readModeLeds(*lights);
    mapping.qlinkBankLeds = readQlinkBankLeds(*lights);
    if (const JSONValue* bankLeds = objectMember(*lights, "bankLeds")) {
        mapping.litAtoD = intMember(*bankLeds, "litAtoD").value_or(mapping.litAtoD);
        mapping.dimEtoH = intMember(*bankLeds, "dimEtoH").value_or(mapping.dimEtoH);
    }
}

} // namespace

MappingEntryRef mappingEntryFromJSON(const JSONValue& object) {
    // The chain of action objects linked by "shift", outermost first.
    std::vector<const JSONValue*> chain{&object};
    while (const JSONValue* shift = objectMember(*chain.back(), "shift")) {
        chain.push_back(shift);
    }
    // Entries are built from the innermost outwards, because each must receive its finished
    // successor before it is shared as const. For A with shift B with shift C, the order is C,
    // then B holding C, then A holding B.
    MappingEntryRef inner;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto entry = std::make_shared<MappingEntry>();
        entry->send = stringMember(**it, "send");
        entry->macro = stringArrayMember(**it, "macro");
        entry->bridge = stringMember(**it, "bridge");
        entry->bank = intMember(**it, "bank");
        // Moving leaves the new entry as the link's sole owner and empties `inner` for the next
        // assignment. The entry's destructor unlinks a chain iteratively only while each link has
        // one owner.
        entry->shift = std::move(inner);
        inner = std::move(entry);
    }
    // The chain holds at least the given object, so the result is never null.
    return inner;
}

Mapping mappingFromJSON(const JSONValue& json) {
    Mapping mapping;
    if (const JSONValue* pads = objectMember(json, "pads")) {
        mapping.padsPassThrough = boolMember(*pads, "passThrough").value_or(true);
    }
    mapping.knobs = readEntryTable(json, "knobs");
    mapping.wheel = readEntryTable(json, "wheel");
    mapping.buttons = readEntryTable(json, "buttons");
    if (const JSONValue* spares = objectMember(json, "spares")) {
        mapping.spareOrder = stringArrayMember(*spares, "order").value_or(mapping.spareOrder);
    }
    readLights(json, mapping);
    return mapping;
}

} // namespace ostrel
