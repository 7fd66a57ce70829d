#pragma once

#include "config/MappingEntry.h"

#include <map>
#include <string>
#include <vector>

namespace ostrel {

// A Touch button that mirrors emulator LEDs: `lit` names the control whose LED level it copies,
// `dim` one whose LED, when on, keeps the button at least dim.
struct ModeLed {
    std::string lit;
    std::string dim;

    bool operator==(const ModeLed&) const = default;
};

// The mapping from Touch controls to emulator actions.
struct Mapping {
    bool padsPassThrough = true;
    std::map<std::string, MappingEntryRef, std::less<>> knobs;
    std::map<std::string, MappingEntryRef, std::less<>> wheel;
    std::map<std::string, MappingEntryRef, std::less<>> buttons;
    std::vector<std::string> spareOrder;
    std::map<std::string, ModeLed, std::less<>> modeLeds;
    std::map<std::string, int, std::less<>> qlinkBankLeds;
    int litAtoD = 3;
    int dimEtoH = 1;
};

} // namespace ostrel
