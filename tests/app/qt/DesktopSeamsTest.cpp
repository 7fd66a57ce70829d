// The platform seams the Qt front end gives the app core: the main queue on the event loop, the
// screens as displays, child processes, the settings file, the direct-touch socket on the event
// loop and the sound settings lookup.
#include "app/qt/AppSettings.h"
#include "app/qt/ChildAppProcess.h"
#include "app/qt/DesktopGeometry.h"
#include "app/qt/NotifiedTouchPort.h"
#include "app/qt/SoundSettings.h"
#include "app/qt/TaskQueues.h"
#include "config/JSONValue.h"
#include "platform/ChildProcess.h"
#include "platform/Settings.h"
#include "tests/app/DescriptorListing.h"
#include "tests/app/TouchDatagram.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// Three tasks come from a worker and a fourth from the main thread. The event loop does not turn
// until processUntil, so before that nothing may have run.
TEST(MainThreadQueueTest, WorkPostedFromAnyThreadRunsOnTheMainThreadInOrder) {
    auto queue = std::make_shared<MainThreadQueue>();
    std::vector<int> ran;
    std::vector<bool> onMain;
    // Makes a task that notes its number and whether it ran on the application's thread. The
    // vectors have no lock, which holds only as long as the queue runs its tasks on the main
    // thread.
    auto record = [&](int value) {
        return [&, value] {
            ran.push_back(value);
            onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        };
    };
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            queue->post(record(i));
        }
    });
    // Joining before the last post settles the order: 0, 1 and 2 are queued before 3.
    other.join();
    queue->post(record(3));
    EXPECT_TRUE(ran.empty()) << "posted work waits for the event loop";
    ASSERT_TRUE(processUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(onMain, std::vector<bool>(4, true));
}

// The worker ends right after posting and runs no Qt event loop, so a timer tied to that thread
// would not fire. The delay has to be kept on the main thread.
TEST(MainThreadQueueTest, DelayedWorkWaitsItsDelayEvenWhenPostedFromAnotherThread) {
    auto queue = std::make_shared<MainThreadQueue>();
    std::vector<std::string> ran;
    // Taken before the worker starts, so the measured span covers the whole delay and can only be
    // longer than it.
    const auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lateRan;
    std::thread other([&] {
        queue->postAfter(300ms, [&] {
            ran.push_back("late");
            lateRan = std::chrono::steady_clock::now();
        });
    });
    other.join();
    // Posted after the delayed task but due at once, so it must overtake it.
    queue->post([&] { ran.push_back("now"); });
    ASSERT_TRUE(processUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "late"}));
    EXPECT_GE(lateRan - posted, 300ms);
}

// The global form counts y upwards from the primary screen's bottom edge, and a frame's origin is
// its lower left corner. For the second screen that gives 1080 - 0 - 800 = 280.
TEST(ScreenDisplaysTest, ThePrimaryScreenFirstAndFramesInTheGlobalForm) {
    const auto displays = screenDisplays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0], (Display{"HDMI-1", {0, 0, 1920, 1080}}));
    // Top-aligned to the right of the primary: its bottom edge is 280 above the primary's.
    EXPECT_EQ(displays[1], (Display{"MPC Touch", {1920, 280, 1280, 800}}));
}

// The conversion is y = 1080 - top - height, and the same formula leads back. Here 1080 - 1080 -
// 480 = -480, negative because the window lies below the primary screen.
TEST(ScreenDisplaysTest, DesktopAndGlobalFramesConvertBothWays) {
    const QRect below(100, 1080, 640, 480); // a window just under the primary
    EXPECT_EQ(globalFrame(below), (Rect{100, -480, 640, 480}));
    EXPECT_EQ(desktopFrame(globalFrame(below)), below);
    // The second screen the other way round: 1080 - 280 - 800 = 0, the top of the desktop.
    EXPECT_EQ(desktopFrame({1920, 280, 1280, 800}), QRect(1920, 0, 1280, 800));
}

// Exit statuses as the watcher reports them, safe to read from the test's thread.
struct ExitRecord {
    std::mutex mutex;
    std::vector<int> statuses;
    // The callback keeps a pointer to this record, so the record must outlive the process that
    // reports to it. The tests declare it before the process for that reason.
    std::function<void(int)> callback() {
        return [this](int status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        };
    }
    // Gives a copy made under the lock, so the caller can compare it while the watcher may still
    // add to the original.
    std::vector<int> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }
};

// The short sleep keeps the child alive for the isRunning check right after launch. The status
// list is compared whole, so a second report seen by then would fail the test too.
TEST(ChildAppProcessTest, ReportsTheExitStatusOnceTheProcessHasEnded) {
    ExitRecord exits;
    ChildAppProcess process({{"sh", "-c", "sleep 0.2; exit 3"}, std::nullopt}, exits.callback());
    ASSERT_TRUE(process.launch().has_value());
    EXPECT_TRUE(process.isRunning());
    ASSERT_TRUE(waitUntil([&] { return !exits.seen().empty(); }));
    EXPECT_EQ(exits.seen(), std::vector<int>{3});
    EXPECT_FALSE(process.isRunning());
}

TEST(ChildAppProcessTest, TerminateAsksTheProcessToEnd) {
    ExitRecord exits;
    ChildAppProcess process({{"sleep", "30"}, std::nullopt}, exits.callback());
    ASSERT_TRUE(process.launch().has_value());
    process.terminate();
    ASSERT_TRUE(waitUntil([&] { return !exits.seen().empty(); }));
    // An end by signal is reported the way a shell does it, as 128 plus the signal number: SIGTERM
    // is 15, so 143.
    EXPECT_EQ(exits.seen(), std::vector<int>{128 + SIGTERM});
    EXPECT_FALSE(process.isRunning());
}

// The app starts the emulator's script by its name in its own folder, so that a repository path
// with a blank or a quote survives terminals that split "-e" at blanks. xterm on a virtual X
// display, with the script in such a folder, runs it there.
TEST(ChildAppProcessTest, XtermRunsTheScriptFromAFolderWithABlankAndAQuote) {
    // Both programs are needed. "command -v" fails for one that is not on the PATH, and the test
    // is then skipped, not failed.
    for (const char* program : {"xterm", "Xvfb"}) {
        if (std::system((std::string("command -v ") + program + " >/dev/null").c_str()) != 0) {
            GTEST_SKIP() << program << " is not installed on this machine";
        }
    }
    TempDirectory folder;
    const std::string scripts = folder.path() + "/Ostrel's repo/scripts";
    // Kept outside the oddly named folder, because the script writes this path unquoted into its
    // redirection.
    const std::string ran = folder.path() + "/ran";
    std::filesystem::create_directories(scripts);
    const std::string script =
        folder.write("Ostrel's repo/scripts/run-lab.command", "#!/bin/sh\npwd -P > " + ran + "\n");
    // The script is started as a program, so it needs the execute bit.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // The display number the server picked, written once it listens.
    const std::string displayFile = folder.path() + "/display";
    // With "-displayfd 1" the server picks a free display itself and writes its number to standard
    // output, here a file. This avoids a clash with displays already in use.
    auto server = ChildProcess::spawn({.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp"},
                                       .environment = {},
                                       .stdoutPath = displayFile,
                                       .stderrPath = folder.path() + "/xvfb.log"});
    ASSERT_TRUE(server.has_value()) << server.error();
    // The closing newline shows that the number is complete; without that check a half-written one
    // could be read.
    ASSERT_TRUE(waitUntil([&] { return fileContents(displayFile).ends_with("\n"); }));
    // Drops the newline and puts the colon in front: "7\n" becomes ":7".
    const std::string display =
        ":" + fileContents(displayFile).substr(0, fileContents(displayFile).size() - 1);

    ExitRecord exits;
    // The odd path is passed only as the working directory. What follows "-e" has neither blank
    // nor quote, so there is nothing for a terminal to split.
    ChildAppProcess terminal({{"xterm", "-display", display, "-e", "./run-lab.command"}, scripts},
                             exits.callback());
    ASSERT_TRUE(terminal.launch().has_value());
    ASSERT_TRUE(waitUntil([&] { return !exits.seen().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(exits.seen(), std::vector<int>{0});
    // "pwd -P" prints the path with symbolic links resolved, so the expected one is made canonical
    // too. Otherwise a linked temporary folder would make them differ.
    EXPECT_EQ(fileContents(ran), std::filesystem::canonical(scripts).string() + "\n");
}

// A failed start comes back from launch itself, with the system's text for the error, and the
// process does not count as running afterwards.
TEST(ChildAppProcessTest, AProgramThatCannotStartGivesTheSystemsReason) {
    ExitRecord exits;
    ChildAppProcess process({{"/nonexistent/ostrel-terminal"}, std::nullopt}, exits.callback());
    auto launched = process.launch();
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), "No such file or directory");
    EXPECT_FALSE(process.isRunning());
}

TEST(ChildAppProcessTest, DroppingARunningProcessEndsIt) {
    TempDirectory folder;
    const std::string pidFile = folder.path() + "/pid";
    {
        // "$$" is the shell's process ID, and exec keeps it for sleep, so the file names the very
        // process that was launched. The exit callback is left empty.
        ChildAppProcess process(
            {{"sh", "-c", "echo $$ > " + pidFile + "; exec sleep 30"}, std::nullopt}, {});
        ASSERT_TRUE(process.launch().has_value());
        // Waits for the complete line before the scope ends; otherwise the child could be ended
        // before it has written its ID.
        ASSERT_TRUE(waitUntil([&] { return fileContents(pidFile).ends_with("\n"); }));
    }
    const pid_t pid = std::stoi(fileContents(pidFile));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still exists, so a failure here also shows it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the child was reaped and is gone";
}

TEST(RunToEndTest, RunsInTheWorkingDirectoryAndGivesTheExitStatus) {
    TempDirectory folder;
    // The shell reaches "exit 4" only if its folder is the one given; otherwise the status is that
    // of the failed test, 1.
    EXPECT_EQ(runToEnd({{"sh", "-c", "test \"$(pwd)\" = \"" + folder.path() + "\" && exit 4"},
                        folder.path()}),
              4);
    EXPECT_EQ(runToEnd({{"true"}, std::nullopt}), 0);
    // A program that can't be started gives an error, kept apart from any exit status.
    auto missing = runToEnd({{"/nonexistent/python3"}, std::nullopt});
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());
}

// The descriptors are opened before any child starts and stay open through both rounds, so each
// way of starting has something it could wrongly pass on.
TEST(ChildAppProcessTest, AChildOfTheAppInheritsOnlyTheStandardThree) {
    LeakyDescriptors leaky;
    ASSERT_TRUE(leaky.open());
    TempDirectory folder;
    // Each starter returns only after its child has ended, because the loop reads the child's
    // listing straight afterwards.
    const struct {
        const char* how;
        std::function<void(const ProcessSpec&)> start;
    } starters[] = {
        {"runToEnd",
         [](const ProcessSpec& spec) {
             EXPECT_EQ(runToEnd(spec), 0);
         }},
        {"ChildAppProcess",
         [](const ProcessSpec& spec) {
             ExitRecord exits;
             ChildAppProcess process(spec, exits.callback());
             // A failed ASSERT leaves only this lambda, not the test. The loop goes on to check
             // the listing.
             ASSERT_TRUE(process.launch().has_value());
             ASSERT_TRUE(waitUntil([&] { return !exits.seen().empty(); }));
             EXPECT_EQ(exits.seen(), std::vector<int>{0});
         }},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.how);
        // One file for each way of starting, so the second round can't pass on the first one's
        // listing.
        const std::string listing = folder.path() + "/" + starter.how;
        starter.start({listDescriptorsInto(listing), std::nullopt});
        EXPECT_EQ(listedDescriptors(listing), standardAndListing);
    }
}

// The worker runs no event loop, so waiting for the child must not depend on one. The result is
// read after the join, which makes the worker's write visible here.
TEST(RunToEndTest, WorksFromAThreadOtherThanTheMainOne) {
    std::optional<std::expected<int, std::string>> result;
    std::thread other([&] { result = runToEnd({{"sh", "-c", "exit 7"}, std::nullopt}); });
    other.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
}

TEST(AppSettingsTest, WritesTheSettingsFileTheRestOfTheProgramReads) {
    TempDirectory folder;
    const std::string path = folder.path() + "/ostrel/settings.json";
    {
        // Neither the file nor its folder exists yet. Reading then gives the defaults, and the
        // first setter has to create both.
        AppSettings settings(path);
        EXPECT_FALSE(settings.chrome());
        EXPECT_FALSE(settings.recordSessions());
        EXPECT_FALSE(settings.reloadConfiguration());
        EXPECT_FALSE(settings.reloadPage());
        EXPECT_EQ(settings.audioTargetFrames(), std::nullopt);
        settings.setChrome(true);
        settings.setRecordSessions(true);
        settings.setReloadConfiguration(true);
        settings.setReloadPage(true);
        settings.setAudioTargetFrames(512);
        // Written at once, before the object goes: native audio reads the file when it starts.
        EXPECT_EQ(Settings::load(path).integer("audioTargetFrames"), 512);
    }
    // A second object on the same path has nothing in memory from the first, so its values come
    // from the file.
    AppSettings again(path);
    EXPECT_TRUE(again.chrome());
    EXPECT_TRUE(again.recordSessions());
    EXPECT_TRUE(again.reloadConfiguration());
    EXPECT_TRUE(again.reloadPage());
    EXPECT_EQ(again.audioTargetFrames(), 512);
}

// The file mixes keys read here with others, among them a list, a null and a nested object.
// Changing one setting must carry all of them over when the file is written.
TEST(AppSettingsTest, KeepsTheOtherSettingsOfTheFile) {
    TempDirectory folder;
    const std::string path = folder.write(
        "settings.json",
        R"({"ownerAppExecutable": ["Touch App", "Editor"], "terminal": "xterm", "scale": 1.5,
            "directTouchName": "touch.driver", "nothing": null, "nested": {"a": [1, true]}})");
    AppSettings settings(path);
    EXPECT_EQ(settings.terminal(), "xterm");
    EXPECT_EQ(settings.directTouchName(), "touch.driver");
    // False is also what an unset value reads as, yet it must be written out: the file is checked
    // for the key below.
    settings.setChrome(false);

    auto json = JSONValue::parse(fileContents(path));
    ASSERT_TRUE(json.has_value());
    // The compact form has no blanks between items, so the comparison does not depend on how the
    // file was laid out.
    EXPECT_EQ(json->get("ownerAppExecutable")->compactSorted(), R"(["Touch App","Editor"])");
    EXPECT_EQ(json->get("scale")->doubleValue(), 1.5);
    EXPECT_TRUE(json->get("nothing")->isNull());
    EXPECT_EQ(json->get("nested")->compactSorted(), R"({"a":[1,true]})");
    EXPECT_EQ(json->get("chrome")->boolValue(), false);
    EXPECT_EQ(Settings::load(path).string("terminal"), "xterm");
}

// A value is not converted: "yes" is no boolean, "512" no number and 3 no string. An empty touch
// name counts as unset too.
TEST(AppSettingsTest, SettingsOfAnotherTypeCountAsUnset) {
    TempDirectory folder;
    const std::string path = folder.write(
        "settings.json",
        R"({"chrome": "yes", "audioTargetFrames": "512", "terminal": 3, "directTouchName": ""})");
    AppSettings settings(path);
    EXPECT_FALSE(settings.chrome());
    EXPECT_EQ(settings.audioTargetFrames(), std::nullopt);
    EXPECT_EQ(settings.terminal(), std::nullopt);
    EXPECT_EQ(settings.directTouchName(), std::nullopt);
    // A number written with a decimal point still counts when it is whole, so 300.0 reads as 300.
    EXPECT_EQ(AppSettings(folder.write("whole.json", R"({"audioTargetFrames": 300.0})"))
                  .audioTargetFrames(),
              300);
}

TEST(AppSettingsTest, CaptureKeepingTakesPositiveWholeNumbersElseTheDefaults) {
    TempDirectory folder;
    // Rewrites the one file for each case and reads it with a new AppSettings, so no case sees the
    // values of the one before.
    const auto keeping = [&](const std::string& json) {
        const CaptureKeeping kept =
            AppSettings(folder.write("settings.json", json)).captureKeeping();
        return std::pair{kept.files, kept.bytes};
    };
    // The setting is in mebibytes and the result in bytes: 50 becomes 52,428,800, and the default
    // of 1024 becomes 1,073,741,824.
    constexpr std::uintmax_t mebibyte = 1024 * 1024;
    EXPECT_EQ(keeping("{}"), (std::pair<std::size_t, std::uintmax_t>{100, 1024 * mebibyte}));
    EXPECT_EQ(keeping(R"({"captureKeepFiles": 20, "captureKeepMiB": 50})"),
              (std::pair<std::size_t, std::uintmax_t>{20, 50 * mebibyte}));
    // Zero is not positive and "50" is text, so each falls back to its default.
    EXPECT_EQ(keeping(R"({"captureKeepFiles": 0, "captureKeepMiB": "50"})"),
              (std::pair<std::size_t, std::uintmax_t>{100, 1024 * mebibyte}));
}

// The text breaks off after a comma. Even the terminal, readable up to there, counts as unset, and
// a setter leaves the file byte for byte as it was, so a user's slip while editing costs no
// settings.
TEST(AppSettingsTest, AFileThatIsNotAJSONObjectIsNeverOverwritten) {
    TempDirectory folder;
    const std::string broken = R"({"terminal": "xterm",)";
    const std::string path = folder.write("settings.json", broken);
    AppSettings settings(path);
    EXPECT_EQ(settings.terminal(), std::nullopt);
    settings.setChrome(true);
    EXPECT_EQ(fileContents(path), broken);
}

TEST(NotifiedTouchPortTest, DatagramsArriveThroughTheEventLoopWhileThePortIsOpen) {
    TempDirectory dir;
    ScopedVariable runtime{"XDG_RUNTIME_DIR", dir.path()};
    const std::string name = "notified";
    // Declared before the port, whose callback writes to it, so that it outlives the port.
    std::vector<std::size_t> received;
    auto port = openNotifiedTouchPort(
        name, [&](std::span<const std::uint8_t> message) { received.push_back(message.size()); });
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(openNotifiedTouchPort(name, [](std::span<const std::uint8_t>) {}), nullptr)
        << "the name is held";

    // The two sizes differ, so the list shows the order of arrival as well as the number. The
    // socket holds both datagrams until the event loop turns.
    EXPECT_TRUE(testing::sendDatagram(name, std::vector<std::uint8_t>(24)));
    EXPECT_TRUE(testing::sendDatagram(name, std::vector<std::uint8_t>(32)));
    EXPECT_TRUE(received.empty()) << "read from the event loop, not at once";
    ASSERT_TRUE(processUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::size_t>{24, 32}));

    // The port must be closed before the name is opened again; while it was open, the same call
    // gave null.
    port.reset();
    EXPECT_NE(openNotifiedTouchPort(name, [](std::span<const std::uint8_t>) {}), nullptr)
        << "closing the port gives the name back";
}

// A folder standing in for PATH, holding programs that do nothing.
class FakePath {
public:
    // The file gets the execute bit, as a program on a real PATH would have.
    void add(const std::string& program) {
        folder_.write(program, "#!/bin/sh\n");
        std::filesystem::permissions(folder_.path() + "/" + program,
                                     std::filesystem::perms::owner_all);
    }
    // A folder that does not exist comes first, so the search has to go on past an entry it can't
    // read.
    std::string variable() const { return "/nonexistent:" + folder_.path(); }
    std::string path(const std::string& program) const { return folder_.path() + "/" + program; }

private:
    TempDirectory folder_;
};

// Programs are added from the least preferred to the most and stay in place, so each new one must
// win over those already found. The desktop settings programs are given the name of their sound
// page; the volume control needs no argument.
TEST(SoundSettingsTest, TheVolumeControlFirstThenADesktopsSettingsOnItsSoundPage) {
    FakePath path;
    EXPECT_EQ(SoundSettings::find(path.variable()), std::nullopt);
    // An empty PATH gives no result rather than an error.
    EXPECT_EQ(SoundSettings::find(""), std::nullopt);
    path.add("systemsettings");
    EXPECT_EQ(SoundSettings::find(path.variable()),
              (std::vector<std::string>{path.path("systemsettings"), "kcm_pulseaudio"}));
    path.add("gnome-control-center");
    EXPECT_EQ(SoundSettings::find(path.variable()),
              (std::vector<std::string>{path.path("gnome-control-center"), "sound"}));
    path.add("pavucontrol");
    EXPECT_EQ(SoundSettings::find(path.variable()),
              (std::vector<std::string>{path.path("pavucontrol")}));
}

} // namespace
} // namespace ostrel::testing
