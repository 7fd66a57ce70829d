// The root-resolution check of the app's --self-test mode, on real folders of its own.
#include "app/App.h"

#include <filesystem>
#include <fstream>

namespace ostrel {

namespace fs = std::filesystem;

// Builds three folders with a marker file, resolves the root from different inputs and compares
// the results. Only the first wrong result is printed, since expect() stays quiet once `passed` is
// false.
bool App::selfTest(std::ostream& out, const std::string& temporaryDirectory, pid_t processID) {
    std::string directory = temporaryDirectory;
    if (!directory.ends_with('/')) {
        directory += '/';
    }
    // The process ID keeps runs side by side apart: "/tmp" or "/tmp/" with ID 42 gives
    // "/tmp/ostrel-root-test-42".
    const std::string base = directory + "ostrel-root-test-" + std::to_string(processID);
    bool passed = true;
    auto failed = [&](const std::string& what) {
        out << "Emulator folder self-test failed: " << what << "\n";
        passed = false;
    };
    // A folder base/name that holds the marker file.
    auto make = [&](const std::string& name) -> std::optional<std::string> {
        const std::string root = base + "/" + name;
        std::error_code error;
        fs::create_directories(root + "/" + emulator::folder, error);
        // Opening the temporary stream creates the empty marker file, and its state tells whether
        // that worked.
        if (error || !std::ofstream(root + RootResolution::marker)) {
            failed("cannot create " + root + RootResolution::marker);
            return std::nullopt;
        }
        return root;
    };
    auto expect = [&](const std::string& bundle, const std::optional<std::string>& configured,
                      const std::string& home, const ResolvedRoot& wanted) {
        const ResolvedRoot got = RootResolution::resolve(bundle, configured, home);
        if (passed && got != wanted) {
            failed("bundle " + bundle + " gave " + got.path + (got.found ? "" : " (not found)") +
                   ", not " + wanted.path + (wanted.found ? "" : " (not found)"));
        }
    };

    const auto repo = make("repo");
    // Later folders are skipped after a failure, so all three optionals hold a value wherever
    // `passed` is still true below.
    const auto plist = passed ? make("plist") : std::nullopt;
    const auto homeRoot = passed ? make("home/Documents/Mervick/Ostrel") : std::nullopt;
    if (passed) {
        const std::string home = base + "/home";
        const std::string installed = "/Applications/Ostrel.app";
        expect(*repo + "/dist/Ostrel.app", plist, home, {*repo, true});
        expect(installed, plist, home, {*plist, true});
        // base/gone is never created, so a configured folder without a marker has to fall through
        // to the home default.
        expect(installed, base + "/gone", home, {*homeRoot, true});
        expect(installed, std::nullopt, home, {*homeRoot, true});
        std::error_code error;
        if (passed && !fs::remove(*homeRoot + RootResolution::marker, error)) {
            failed("cannot delete " + *homeRoot + RootResolution::marker);
        }
        // With its marker deleted, the home folder is still the path given, but as not found.
        expect(installed, std::nullopt, home, {*homeRoot, false});
    }
    if (passed) {
        out << "Emulator folder resolution checks passed (bundle path, then Info.plist, then home "
               "default, else not found)\n";
    }
    std::error_code ignored;
    // Runs after a failure too, and an error in the clean-up does not change the result.
    fs::remove_all(base, ignored);
    return passed;
}

} // namespace ostrel
