/*
 * Checks which endpoints TouchPorts::list() and the C call touch_list_endpoints() report for a
 * virtual MIDI setup. Each test builds devices, entities and endpoints, plugs the device in, and
 * compares the result with the expected records. Sources are listed before destinations, and that
 * order matters to the capacity tests as well. The parameterized suite covers how flags and names
 * decide an endpoint's role, and the last tests cover the limits on record count and name length.
 */
#include "VirtualTouch.h"

#include "midi/TouchPorts.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using Found = std::vector<TouchEndpoint>;

// An endpoint here is either a source or a destination, so one flag sets both fields.
TouchEndpoint endpoint(PortRole role, bool isSource, std::string device, std::string entity,
                       std::string name) {
    return {.role = role,
            .isSource = isSource,
            .isDestination = !isSource,
            .device = std::move(device),
            .entity = std::move(entity),
            .endpoint = std::move(name)};
}

using TouchDiscoveryTest = VirtualMidiTest;

TEST_F(TouchDiscoveryTest, ListsSourcesFirstThenEachEntitysDestinations) {
    addTouch(*midi);
    EXPECT_EQ(TouchPorts::list(), (Found{endpoint(PortRole::Public, true, "MPC Touch",
                                                  "MPC Touch Public", "MPC Touch Public"),
                                         endpoint(PortRole::Private, true, "MPC Touch",
                                                  "MPC Touch Private", "MPC Touch Private"),
                                         endpoint(PortRole::Public, false, "MPC Touch",
                                                  "MPC Touch Public", "MPC Touch Public"),
                                         endpoint(PortRole::Private, false, "MPC Touch",
                                                  "MPC Touch Private", "MPC Touch Private")}));
}

TEST_F(TouchDiscoveryTest, DeviceNameMatchesInAnyCaseAndOnlyTouchDevicesAreScanned) {
    // The entity and source are both called "Public", so only the device name can keep this one
    // out of the list.
    const MidiDeviceRef other = midi->addDevice("Launchpad");
    midi->addSource(midi->addEntity(other, "Public"), "Public");
    midi->plug(other);
    EXPECT_TRUE(TouchPorts::list().empty());

    addTouch(*midi, "akai mpc touch");
    const Found found = TouchPorts::list();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].device, "akai mpc touch");
}

TEST_F(TouchDiscoveryTest, SkipsOfflineAndNamelessDevicesAndSourcesWithoutEntity) {
    const VirtualTouch touch = addTouch(*midi);
    // With the real candidate offline, the list stays empty only if the nameless device and the
    // source without an entity are skipped too. Bringing the device back must then give exactly
    // its own four endpoints.
    midi->setOffline(touch.device, true);
    EXPECT_TRUE(TouchPorts::list().empty());

    const MidiDeviceRef nameless = midi->addDevice(std::nullopt);
    midi->addSource(midi->addEntity(nameless, "MPC Touch Public"), "MPC Touch Public");
    midi->plug(nameless);
    midi->addVirtualSource("MPC Touch Public");
    EXPECT_TRUE(TouchPorts::list().empty());

    midi->setOffline(touch.device, false);
    EXPECT_EQ(TouchPorts::list().size(), 4u);
}

// One entity per row, on a Touch device; what discovery makes of its source and destination.
struct ClassifyCase {
    const char* what;
    std::optional<std::string> entityName;
    bool entityPrivate;
    std::optional<std::string> sourceName;
    bool sourcePrivate;
    Found expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description instead
// of the raw bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* out) {
    *out << c.what;
}

class ClassifyTest : public VirtualMidiTest, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(ClassifyTest, ClassifiesEntity) {
    const ClassifyCase& c = GetParam();
    const MidiDeviceRef device = midi->addDevice("MPC Touch");
    const MidiEntityRef entity = midi->addEntity(device, c.entityName, c.entityPrivate);
    midi->addSource(entity, c.sourceName, c.sourcePrivate);
    // The destination has a neutral name and no private flag, so its role can come only from the
    // entity.
    midi->addDestination(entity, "Out");
    midi->plug(device);
    EXPECT_EQ(TouchPorts::list(), c.expected) << c.what;
}

const std::string dev = "MPC Touch";

// The rows follow the order of precedence: "MIDI Port" excludes the entity, then the private flag,
// then "Private" in a name, then "Public". Names match in any case. In the "Port A" row with
// "Touch PUBLIC in", the source's own name makes it Public, but neither the entity nor "Out" gives
// the destination a role, so one endpoint results.
INSTANTIATE_TEST_SUITE_P(
    Entities, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"MIDI Port wins over the private flag",
                     "MPC Touch MIDI Port",
                     true,
                     "MIDI Port",
                     true,
                     {}},
        ClassifyCase{"private flag wins over a Public name",
                     "MPC Touch Public",
                     true,
                     "In",
                     false,
                     {endpoint(PortRole::Private, true, dev, "MPC Touch Public", "In"),
                      endpoint(PortRole::Private, false, dev, "MPC Touch Public", "Out")}},
        ClassifyCase{"Private in the name wins over Public",
                     "public and private",
                     false,
                     "In",
                     false,
                     {endpoint(PortRole::Private, true, dev, "public and private", "In"),
                      endpoint(PortRole::Private, false, dev, "public and private", "Out")}},
        ClassifyCase{"a source's own Public name counts in the source pass only",
                     "Port A",
                     false,
                     "Touch PUBLIC in",
                     false,
                     {endpoint(PortRole::Public, true, dev, "Port A", "Touch PUBLIC in")}},
        ClassifyCase{"a source flagged private keeps the role the source pass gave it",
                     "MPC Touch Public",
                     false,
                     "In",
                     true,
                     {endpoint(PortRole::Private, true, dev, "MPC Touch Public", "In"),
                      endpoint(PortRole::Public, false, dev, "MPC Touch Public", "Out")}},
        ClassifyCase{"neither flag nor name", "Port A", false, "In", false, {}},
        ClassifyCase{"an entity without a name", std::nullopt, false, std::nullopt, false, {}}));

TEST_F(TouchDiscoveryTest, CopiesAtMostCapacityRecordsInScanOrder) {
    addTouch(*midi);
    // Zeroed so that the check on the third record can tell an untouched entry from a written one.
    // A capacity of zero or below yields no records. With a capacity of 2 only the two sources
    // fit, Public as role 0 and Private as role 1.
    touch_endpoint_info infos[4] = {};
    EXPECT_EQ(touch_list_endpoints(infos, 0), 0);
    EXPECT_EQ(touch_list_endpoints(infos, -1), 0);
    ASSERT_EQ(touch_list_endpoints(infos, 2), 2);
    EXPECT_EQ(infos[0].role, 0);
    EXPECT_EQ(infos[0].is_source, 1);
    EXPECT_EQ(infos[1].role, 1);
    EXPECT_EQ(infos[1].is_source, 1);
    EXPECT_EQ(infos[2].device[0], '\0') << "nothing past the capacity is written";
}

TEST_F(TouchDiscoveryTest, CutsLongNamesAndRepairsBrokenUtf8) {
    // The device name has 90 characters and is cut to 63, and the 120-character endpoint name is
    // cut to 95. The source's own name says nothing about a role, so it is listed because of
    // "Public" in the entity name.
    const std::string longDevice = "MPC Touch " + std::string(80, 'd');
    const MidiDeviceRef device = midi->addDevice(longDevice);
    const MidiEntityRef entity = midi->addEntity(device, "Public \xC3");
    midi->addSource(entity, std::string(120, 'e'));
    midi->plug(device);

    touch_endpoint_info info{};
    ASSERT_EQ(touch_list_endpoints(&info, 1), 1);
    EXPECT_EQ(std::string(info.device), longDevice.substr(0, 63));
    EXPECT_EQ(std::string(info.endpoint), std::string(95, 'e'));

    const Found found = TouchPorts::list();
    ASSERT_EQ(found.size(), 1u);
    // 0xC3 starts a two-byte UTF-8 sequence that never continues, so it is replaced by U+FFFD,
    // encoded as EF BF BD.
    EXPECT_EQ(found[0].entity, "Public \xEF\xBF\xBD");
}

TEST_F(TouchDiscoveryTest, HoldsAtMost32Candidates) {
    const MidiDeviceRef device = midi->addDevice("MPC Touch");
    const MidiEntityRef entity = midi->addEntity(device, "MPC Touch Public");
    // Forty sources meet a buffer of forty, so the result of 32 comes from the limit on candidates
    // and not from the caller's capacity.
    for (int i = 0; i < 40; ++i) {
        midi->addSource(entity);
    }
    midi->plug(device);
    touch_endpoint_info infos[40] = {};
    EXPECT_EQ(touch_list_endpoints(infos, 40), 32);
}

} // namespace
} // namespace ostrel
