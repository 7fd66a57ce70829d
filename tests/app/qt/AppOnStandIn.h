#pragma once

// The desktop app on the emulator's fixed ports, in a repository of the test's own whose files are
// the source tree's, with the virtual MIDI system and native audio on a clocked device; its user
// folders and settings in the test's folder.
#include "app/PortProbe.h"
#include "app/qt/ChildAppProcess.h"
#include "app/qt/DesktopApp.h"
#include "audio/ClockedAudioOutput.h"
#include "config/EmulatorAddress.h"
#include "sim/emulator/EmulatorServer.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/runtime/FileContents.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <unistd.h>

namespace ostrel::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stand-in on the ports the app expects.
const EmulatorServer::Ports fixedPorts{emulator::pagePort, emulator::controlPort,
                                       emulator::audioPort};

class AppOnStandInTest : public ::testing::Test {
protected:
    TempDirectory folder;
    const std::string root = folder.path() + "/root";
    const std::string settingsPath = folder.path() + "/config/ostrel/settings.json";
    const std::string touchName = "test-direct";
    ScopedVariable midi{"OSTREL_MIDI", "virtual"};
    ScopedVariable state{"XDG_STATE_HOME", folder.path() + "/state"};
    ScopedVariable runtime{"XDG_RUNTIME_DIR", folder.path() + "/run"};
    ScopedVariable config{"XDG_CONFIG_HOME", folder.path() + "/config"};
    bool portsWereFree = false;

    void SetUp() override {
        // A repository of the test's own, its files the source tree's: the log goes to its out/.
        for (const char* part : {"hardware", "mappings", "scripts", "vendor/revovoz-evi-vavado"}) {
            fs::create_directories(fs::path(root + "/" + part).parent_path());
            fs::create_directory_symlink(std::string(OSTREL_SOURCE_DIR) + "/" + part,
                                         root + "/" + part);
        }
        ASSERT_EQ(probeLoopbackPort(fixedPorts.control, 1000ms), false)
            << "another emulator holds the fixed ports";
        portsWereFree = true;
    }

    void TearDown() override {
        // An emulator a test's terminal started is no child of the test; ask it to stop. One that
        // held the ports before the test is someone else's, and is left running.
        if (portsWereFree && probeLoopbackPort(fixedPorts.control, 1000ms) == true) {
            runToEnd({{"/usr/bin/env", "python3", "lab.py", "stop"},
                      root + "/vendor/revovoz-evi-vavado"});
        }
    }

    void writeSettings(const std::string& extra = "") {
        folder.write("config/ostrel/settings.json",
                     R"({"directTouchName": ")" + touchName + "\"" + extra + "}");
    }

    std::unique_ptr<DesktopApp> make(std::shared_ptr<AppVirtualTouch> virtualTouch = nullptr) {
        DesktopApp::Options options;
        options.config.root = {root, true};
        options.config.home = folder.path();
        options.config.detachedLauncher = OSTREL_DETACH_PROGRAM;
        options.config.temporaryDirectory = folder.path() + "/";
        options.config.processID = ::getpid();
        options.settingsPath = settingsPath;
        options.virtualTouch = std::move(virtualTouch);
        options.audioOutput = [] {
            return std::make_unique<ClockedAudioOutput>();
        };
        return std::make_unique<DesktopApp>(std::move(options));
    }

    std::string log() const { return fileContents(root + "/out/app.log"); }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return processUntil([&] { return log().find(text) != std::string::npos; }, limit);
    }

    // Runs the event loop until the app ends it; false when it did not within the limit.
    static bool appEnds(std::chrono::milliseconds limit) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(limit);
        return QCoreApplication::exec() == 0;
    }

    // Started and showing the page: the bridge on the stand-in and the page on the Touch display,
    // a view of the size given.
    void expectRunning(DesktopApp& app, const std::string& pageSize = "(1280.0, 800.0)") {
        ASSERT_TRUE(processUntil(
            [&] {
                return labelText(app, "status").starts_with("Bridge: connected \u00B7 Touch: ");
            },
            60s))
            << labelText(app, "status");
        ASSERT_TRUE(processUntil(
            [&] {
                return labelText(app, "screenStatus") ==
                       "Touch screen: Sample panel loaded \u00B7 " + pageSize;
            },
            30s))
            << labelText(app, "screenStatus");
    }
};

} // namespace ostrel::testing
