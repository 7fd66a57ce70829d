#include "config/MappingAction.h"

#include <algorithm>

namespace ostrel {

const char* sectionKey(MappingSection section) {
    switch (section) {
    case MappingSection::buttons:
        return "buttons";
    case MappingSection::knobs:
        return "knobs";
    case MappingSection::wheel:
        return "wheel";
    }
    return "buttons";
}

MappingAction MappingAction::send(std::string control) {
    MappingAction action;
    action.kind = Kind::send;
    action.control = std::move(control);
    return action;
}

MappingAction MappingAction::macro(std::vector<std::string> steps) {
    MappingAction action;
    action.kind = Kind::macro;
    action.steps = std::move(steps);
    return action;
}

MappingAction MappingAction::bridgeAction(std::string name, std::optional<int> bank) {
    MappingAction action;
    action.kind = Kind::bridge;
    action.bridge = std::move(name);
    action.bank = bank;
    return action;
}

MappingAction MappingAction::of(const MappingEntry& entry) {
    if (entry.send) {
        return send(*entry.send);
    }
    if (entry.macro) {
        return macro(*entry.macro);
    }
    if (entry.bridge) {
        return bridgeAction(*entry.bridge, entry.bank);
    }
    return none();
}

std::string MappingAction::description() const {
    switch (kind) {
    case Kind::none:
        return "";
    case Kind::send:
        return control;
    case Kind::macro: {
        std::string text = "macro:";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            text += (i == 0 ? " " : ", ") + steps[i];
        }
        return text;
    }
    case Kind::bridge: {
        auto known = std::ranges::find_if(
            bridgeActions, [&](const BridgeActionName& action) { return action.name == bridge; });
        std::string text = "bridge: " + (known == bridgeActions.end() ? bridge : known->label);
        if (bank) {
            text += *bank >= 0 && *bank < padBankCount
                        ? std::string(" ") + static_cast<char>('A' + *bank)
                        : " " + std::to_string(*bank);
        }
        return text;
    }
    }
    return "";
}

namespace {

JSONValue::Object actionMembers(const MappingAction& action) {
    using Kind = MappingAction::Kind;
    JSONValue::Object members;
    switch (action.kind) {
    case Kind::none:
        break;
    case Kind::send:
        members.emplace_back("send", action.control);
        break;
    case Kind::macro: {
        JSONValue::Array steps(action.steps.begin(), action.steps.end());
        members.emplace_back("macro", std::move(steps));
        break;
    }
    case Kind::bridge:
        members.emplace_back("bridge", action.bridge);
        if (action.bank) {
            members.emplace_back("bank", *action.bank);
        }
        break;
    }
    return members;
}

bool isActionKey(std::string_view key) {
    return std::ranges::find(actionKeys, key) != actionKeys.end();
}

} // namespace

JSONValue withAction(const JSONValue& entry, const MappingAction& action) {
    JSONValue::Object members = actionMembers(action);
    const JSONValue::Object* old = entry.objectPairs();
    if (old == nullptr) {
        return JSONValue(std::move(members));
    }
    JSONValue::Object result;
    bool placed = false;
    for (const auto& member : *old) {
        if (!isActionKey(member.first)) {
            result.push_back(member);
        } else if (!std::exchange(placed, true)) {
            result.insert(result.end(), members.begin(), members.end());
        }
    }
    if (!placed) {
        result.insert(result.begin(), members.begin(), members.end());
    }
    return JSONValue(std::move(result));
}

std::vector<MappingAction::Kind> usableKinds(MappingSection section, std::string_view name,
                                             bool shiftLayer) {
    using Kind = MappingAction::Kind;
    if (section == MappingSection::buttons && name == "SHIFT") {
        return shiftLayer ? std::vector<Kind>{} : std::vector{Kind::send};
    }
    if (section == MappingSection::buttons) {
        return {Kind::send, Kind::macro, Kind::bridge};
    }
    if (section == MappingSection::wheel && shiftLayer) {
        return {};
    }
    return {Kind::send};
}

} // namespace ostrel
