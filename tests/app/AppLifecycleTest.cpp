/*
 * Checks how the App moves between idle, starting, running and stopping, and what it shows and
 * logs on the way. A start tests its preconditions, probes the emulator's ports, opens a terminal
 * if needed and polls the page; an answer brings up bridge, audio and page. A stop takes these
 * down at once, then has the emulator save and stop in the background, and a quit waits for that
 * outcome. The tests look at what changed at once, then call settle and look again, so the place
 * of an expectation before or after settle is part of what it checks.
 */
#include "AppHarness.h"

#include <gmock/gmock.h>

namespace ostrel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Start and stop show these at once, before any posted work runs.
const std::string waiting = "Waiting for the MPC Sample\u2026";
const std::string saving = "Saving and stopping\u2026";

using AppStartTest = AppHarness;

// Each case breaks one precondition. The refusal goes to both the status line and the log.
TEST_F(AppStartTest, RefusesWithTheReasonAndStaysIdle) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    // The root lies under the configured home folder, so the first message shortens /home/user to
    // ~.
    const std::vector<Case> cases{
        {"root not found", [this] { config.root.found = false; },
         "Emulator folder not found. Expected ~/Documents/Mervick/Ostrel"
         "/vendor/revovoz-evi-vavado/lab.py"},
        {"owners",
         [this] {
             conflicts = {"MPC (process)", "Live (process)"};
         },
         "Quit first: MPC (process), Live (process)"},
        {"no display", [this] { displays = {primary}; }, "MPC Touch display not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        makeApp().start();
        settle();
        EXPECT_EQ(lastStatus(), c.text);
        EXPECT_TRUE(noted(c.text));
        EXPECT_FALSE(app->isStarting());
        // These two lists are not cleared between cases, so they show that no case so far got as
        // far as a probe or a window.
        EXPECT_THAT(probedPorts, IsEmpty());
        EXPECT_THAT(windows, IsEmpty());
        // Reset the harness for the next case.
        config.root.found = true;
        conflicts.clear();
        displays = {primary, touch};
        statuses.clear();
        notes.clear();
    }
}

// With both ports open no terminal is needed, and the first page request goes out without time
// having to move.
TEST_F(AppStartTest, EmulatorAlreadyUpGoesStraightToPolling) {
    ports = {{8765, true}, {5554, true}};
    makeApp().start();
    EXPECT_EQ(lastStatus(), waiting);
    // Waiting is shown but not logged, unlike the refusals and failures of a start.
    EXPECT_FALSE(noted(waiting));
    EXPECT_TRUE(app->isStarting());
    ASSERT_EQ(windows.size(), 1u); // the splash, before anything is probed
    settle();
    // Probing is posted, so it shows only after settle: the page port first, then the control
    // port.
    EXPECT_THAT(probedPorts, ElementsAre(8765, 5554));
    EXPECT_THAT(processes, IsEmpty());
    EXPECT_THAT(requestedURLs, ElementsAre("http://127.0.0.1:8765/touch?audio=native"));
}

// With 8765 open and 5554 closed both are probed and the terminal is still needed. With 8765
// closed the answer is already known, so 5554 is not asked.
TEST_F(AppStartTest, AsksTheTerminalUnlessBothPortsAnswer) {
    struct Case {
        bool page, control;
        std::vector<std::uint16_t> probed;
    };
    for (const Case& c : {Case{true, false, {8765, 5554}}, Case{false, true, {8765}}}) {
        SCOPED_TRACE(c.probed.size());
        // Each case makes a new App, but these lists belong to the harness and would carry over.
        processes.clear();
        probedPorts.clear();
        ports = {{8765, c.page}, {5554, c.control}};
        makeApp().start();
        settle();
        EXPECT_EQ(probedPorts, c.probed);
        ASSERT_EQ(processes.size(), 1u);
        // The command is a relative path, so the working directory matters: it has to be the
        // scripts folder under the root.
        EXPECT_EQ(processes[0]->spec,
                  (ProcessSpec{{launcherProgram, "x-terminal-emulator", "-e", "./run-lab.command"},
                               config.root.path + "/scripts"}));
        EXPECT_TRUE(processes[0]->running);  // launched from the background queue
        EXPECT_EQ(requestedURLs.size(), 1u); // polling starts at once, Terminal or not
        requestedURLs.clear();
    }
}

// The launcher is argv[0], so the terminal it is to open comes second.
TEST_F(AppStartTest, TheTerminalSettingNamesTheProgram) {
    config.terminal = "xterm";
    makeApp().start();
    settle();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]->spec.argv[1], "xterm");
}

// Each failure returns the App to idle, which is why the same App can start again in the second
// half.
TEST_F(AppStartTest, ProbeAndLaunchFailures) {
    ports[8765] = std::unexpected(std::string("Too many open files"));
    makeApp().start();
    settle();
    EXPECT_EQ(lastStatus(), "Cannot check Sample: Too many open files");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_FALSE(app->isStarting());
    // A probe error is not taken for a closed port: the start ends there and no page is requested.
    EXPECT_THAT(requestedURLs, IsEmpty());

    ports[8765] = false;
    processLaunchError = "No such file or directory";
    app->start();
    settle();
    EXPECT_EQ(lastStatus(),
              "Cannot open the terminal x-terminal-emulator: No such file or directory");
    EXPECT_FALSE(app->isStarting());
}

// Exit status 0 leaves the start polling, while 1 ends it with a message.
TEST_F(AppStartTest, TheLauncherExitingNonZeroFailsTheStartOnlyWhileItIsCurrent) {
    makeApp().start();
    settle();
    ASSERT_EQ(processes.size(), 1u);
    processes[0]->exit(0);
    settle();
    EXPECT_TRUE(app->isStarting());
    processes[0]->exit(1);
    settle();
    EXPECT_EQ(lastStatus(),
              "The terminal x-terminal-emulator failed to start. See scripts/run-lab.command.");
    EXPECT_FALSE(app->isStarting());

    // A launcher of a start that has since been stopped fails nothing.
    app->start();
    settle();
    // processes[0] belongs to the start that failed and processes[1] to the one about to be
    // stopped. The third start launches its own, so an exit of processes[1] must not end it.
    ASSERT_EQ(processes.size(), 2u);
    app->stop();
    settle();
    app->start();
    settle();
    processes[1]->exit(1);
    settle();
    EXPECT_TRUE(app->isStarting());
}

// Neither a 404 nor a missing answer ends the polling, so here the deadline of 180 s has to.
TEST_F(AppStartTest, PollsEverySecondUntilTheDeadline) {
    makeApp().start();
    settle();
    auto start = time.now();
    int requests = 0;
    std::optional<int> answer = 404;
    // The 400 s limit belongs to the test: if the App never timed out, the loop would still end
    // and the checks below would fail.
    while (app->isStarting() && time.now() - start < std::chrono::seconds(400)) {
        if (!pendingGets.empty()) {
            ++requests;
            // Answering takes no virtual time, so requests come one second apart: one at 0 s and
            // one each second after that make about 181 by the deadline.
            answerPage(answer);
            answer = answer ? std::nullopt : std::optional<int>(404); // refusal, then 404
        }
        time.advance(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(lastStatus(), "Timed out waiting for /touch. Check the terminal window.");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_GE(time.now() - start, std::chrono::seconds(180));
    // The margin of 2 s leaves room for the 250 ms steps and for a last poll near the deadline.
    EXPECT_LE(time.now() - start, std::chrono::seconds(182));
    EXPECT_GE(requests, 180);
    EXPECT_LE(requests, 182);
    EXPECT_THAT(bridges, IsEmpty());
}

// A 200 ends the polling, and bridge, audio and page all start before answerPage returns.
TEST_F(AppStartTest, APageAnswerStartsBridgeAudioAndPage) {
    ports = {{8765, true}, {5554, true}};
    makeApp().start();
    settle();
    answerPage(200);
    ASSERT_EQ(bridges.size(), 1u);
    const BridgeOptions& options = bridges[0]->options;
    EXPECT_EQ(options.serverURL, "ws://127.0.0.1:8765/bridge");
    EXPECT_EQ(options.rootPath, config.root.path);
    EXPECT_FALSE(options.profilePath || options.mappingPath || options.controlsPath);
    EXPECT_FALSE(options.verbose);
    EXPECT_TRUE(options.lights);
    EXPECT_FALSE(options.watch) << "the desktop's setting turns it on";
    EXPECT_TRUE(app->isRunning());
    EXPECT_FALSE(app->isStarting());
    EXPECT_EQ(audios.size(), 1u);
    EXPECT_EQ(lastStatus(), waiting); // until the runner reports its state
    EXPECT_EQ(lastScreenStatus(), "Touch screen: loading Sample panel\u2026");
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "page load http://127.0.0.1:8765/touch?audio=native"),
              events.end());

    // The first flag is shown as Touch and the second as Bridge, the reverse of their order in the
    // text: {false, true} reads as bridge connected, Touch waiting.
    bridges[0]->onStateChange({false, true});
    settle();
    EXPECT_EQ(lastStatus(), "Bridge: connected \u00B7 Touch: waiting");
    bridges[0]->onStateChange({true, false});
    settle();
    EXPECT_EQ(lastStatus(), "Bridge: offline \u00B7 Touch: connected");

    app->start(); // refused while running
    settle();
    EXPECT_EQ(bridges.size(), 1u);
}

// A bridge failure ends the start before any audio is made; an audio failure does not. One App
// goes through all the starts, so bridges and audios count across them.
TEST_F(AppStartTest, BridgeAndAudioFailures) {
    bridgeStartResult = std::unexpected(BridgeError::config("no controls"));
    startThroughPage();
    EXPECT_EQ(lastStatus(), "Bridge: " + BridgeError::config("no controls").description());
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_FALSE(app->isRunning());
    EXPECT_THAT(audios, IsEmpty());

    // Audio failing is shown and logged, the page loads anyway with the bridge running, and
    // Start is refused until Stop.
    bridgeStartResult = {};
    // Takes effect when the next FakeAudio is made, in the start below.
    audioStartError = "no output device";
    events.clear();
    startThroughPage();
    EXPECT_EQ(lastStatus(), "Native audio failed: no output device");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_TRUE(app->isRunning());
    EXPECT_FALSE(app->isStarting());
    EXPECT_THAT(events, Contains("page load http://127.0.0.1:8765/touch?audio=native"));
    app->start();
    settle();
    // One bridge from the failed start and one from this start; the refused start adds none.
    EXPECT_EQ(bridges.size(), 2u);

    // The next Start tries the device again; the failed one is never stopped, as it never ran.
    app->stop();
    settle();
    EXPECT_THAT(events, Not(Contains("audio stop")));
    audioStartError.reset();
    startThroughPage();
    // The device that failed and the new one. The start that failed at the bridge made no audio.
    ASSERT_EQ(audios.size(), 2u);
    EXPECT_TRUE(app->isRunning());
    events.clear();
    app->stop();
    // There is no settle before this check, because stop halts the audio before it returns.
    EXPECT_THAT(events, Contains("audio stop"));
}

// The main window's sound line: what native audio does once a second while it runs, what stopped
// it from starting, and off once stopped.
TEST_F(AppStartTest, TheSoundLineFollowsNativeAudio) {
    startRunning();
    ASSERT_EQ(audios.size(), 1u);
    // The line is filled as the start completes, without waiting for the first interval.
    EXPECT_EQ(soundStatuses.back(),
              "Sound: playing \u00B7 512 frames (12 ms) \u00B7 PulseAudio null");
    audios[0]->soundStatus.outputLost = true;
    // One millisecond short of the interval the old text must still stand; the next millisecond
    // brings the change.
    time.advance(App::soundInterval - std::chrono::milliseconds(1));
    EXPECT_NE(soundStatuses.back(), "Sound: no output device (trying again)") << "not before 1 s";
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(soundStatuses.back(), "Sound: no output device (trying again)");

    app->stop();
    settle();
    EXPECT_EQ(soundStatuses.back(), "Sound: off");
    // Counting the lines, instead of comparing the last one, also catches an update that repeats
    // the same text.
    const auto shown = soundStatuses.size();
    time.advance(std::chrono::seconds(5));
    EXPECT_EQ(soundStatuses.size(), shown) << "a stopped start's line is not followed";

    audioStartError = "no output device";
    startThroughPage();
    EXPECT_EQ(soundStatuses.back(), "Sound: no output device");
    app->stop();
    settle();

    audioStartError.reset();
    // The App asks for this setting again at a start, so the one made earlier follows the change.
    chrome = true;
    startThroughPage();
    EXPECT_EQ(soundStatuses.back(), "Sound: off (Chrome mode)");
}

// The match is case-sensitive: a line with a capital Failed is logged but leaves the screen line
// as it was.
TEST_F(AppStartTest, BridgeLogLinesWithFailedShowOnTheScreenLine) {
    startRunning();
    const std::string failed = "output: send failed on Public: -4";
    bridges[0]->log(failed);
    settle();
    EXPECT_TRUE(noted(failed));
    EXPECT_EQ(lastScreenStatus(), "Controller output error: " + failed);
    bridges[0]->log("Failed is not the word");
    settle();
    EXPECT_TRUE(noted("Failed is not the word"));
    EXPECT_EQ(lastScreenStatus(), "Controller output error: " + failed);
}

// A finished reload or a configuration error takes the status line. The warning at the end does
// not, so the error stays in view.
TEST_F(AppStartTest, AReloadOfTheConfigurationShowsOnTheStatusLine) {
    startRunning();
    for (const std::string line :
         {"Mapping reloaded", "configuration error: cannot read /repo/mappings/default.json"}) {
        bridges[0]->log(line);
        settle();
        EXPECT_TRUE(noted(line));
        EXPECT_EQ(lastStatus(), line);
    }
    bridges[0]->log("warning: mapping X: Sample control \"Y\" is not in controls.json");
    settle();
    EXPECT_EQ(lastStatus(), "configuration error: cannot read /repo/mappings/default.json");
}

using AppStopTest = AppHarness;

TEST_F(AppStopTest, TearsDownInOrderThenAsksTheEmulator) {
    startRunning();
    events.clear();
    ports[5554] = true;
    app->stop();
    // Compared before settle, so the whole teardown happens inside stop. The page's script has to
    // be sent before the window that holds the page closes. ElementsAre allows no extra event, and
    // none is a terminate, since this start found the emulator up and launched no terminal.
    EXPECT_THAT(events,
                ElementsAre("page remove handler", "page evaluate window.ostrelDirect?.(3, 0, 0)",
                            "audio stop", "bridge stop", "window close"));
    EXPECT_EQ(openPorts, 0);
    EXPECT_EQ(lastScreenStatus(), "Touch screen: stopped");
    EXPECT_EQ(lastStatus(), saving);
    EXPECT_TRUE(app->isStopping());
    EXPECT_FALSE(app->isRunning());
    settle();
    // The command runs as posted work, so the saving text stays until settle lets it finish.
    ASSERT_EQ(ranProcesses.size(), 1u);
    EXPECT_EQ(ranProcesses[0], (ProcessSpec{{"/usr/bin/env", "python3", "lab.py", "stop"},
                                            config.root.path + "/vendor/revovoz-evi-vavado"}));
    EXPECT_EQ(lastStatus(), "Stopped");
    EXPECT_FALSE(noted("Stopped"));
    EXPECT_FALSE(app->isStopping());
}

// The control port decides whether the command runs: when it is closed there is nothing to stop,
// and a probe error is a failed stop and not a closed port. One App serves all the cases, as each
// stop leaves it idle again.
TEST_F(AppStopTest, TheStopCommandsOutcome) {
    struct Case {
        std::expected<bool, std::string> listening;
        std::expected<int, std::string> command;
        std::string status;
        std::size_t ran;
    };
    const std::vector<Case> cases{
        {false, 0, "Stopped", 0},
        {true, 0, "Stopped", 1},
        {true, 1, "Stop failed; check the terminal window and save manually.", 1},
        {true, std::unexpected(std::string("No such file or directory")),
         "Stop failed: No such file or directory", 1},
        {std::unexpected(std::string("Too many open files")), 0, "Stop failed: Too many open files",
         0},
    };
    makeApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ranProcesses.clear();
        ports[5554] = c.listening;
        stopCommandResult = c.command;
        app->stop();
        settle();
        EXPECT_EQ(ranProcesses.size(), c.ran);
        EXPECT_EQ(lastStatus(), c.status);
        // A plain stop shows its outcome without logging it, even when it fails; a quit logs the
        // failure.
        EXPECT_FALSE(noted(c.status));
    }
}

// The request is already out when the stop comes, so its answer arrives late and must start
// nothing.
TEST_F(AppStopTest, StopWhilePollingIgnoresTheNextAnswer) {
    makeApp().start();
    settle();
    ASSERT_EQ(pendingGets.size(), 1u);
    ASSERT_EQ(processes.size(), 1u);
    app->stop();
    EXPECT_EQ(events.front(), "window made on MPC Touch");
    // The launcher of this start is still running, so stop terminates it.
    EXPECT_NE(std::find(events.begin(), events.end(), "terminate " + std::string(launcherProgram)),
              events.end());
    answerPage(200);
    // Five seconds cover several polling intervals, enough for a leftover poll to show itself.
    time.advance(std::chrono::seconds(5));
    EXPECT_THAT(bridges, IsEmpty());
    EXPECT_THAT(pendingGets, IsEmpty()); // no further poll
    EXPECT_EQ(lastStatus(), "Stopped");
}

// The emulator can be up without this App having started it, so stop asks it even when nothing
// runs here.
TEST_F(AppStopTest, StopWhileIdleStillAsksTheEmulator) {
    ports[5554] = true;
    makeApp().stop();
    settle();
    EXPECT_EQ(ranProcesses.size(), 1u);
    EXPECT_EQ(lastStatus(), "Stopped");
}

// Until settle, the first stop is still under way. The single probe of 5554 is its own; an
// accepted start would have made a window at once.
TEST_F(AppStopTest, WhileStoppingStartAndStopAreRefused) {
    ports[5554] = true;
    makeApp().stop();
    app->start();
    app->stop();
    settle();
    EXPECT_THAT(probedPorts, ElementsAre(5554));
    EXPECT_EQ(ranProcesses.size(), 1u);
    EXPECT_THAT(windows, IsEmpty());
}

TEST_F(AppStopTest, AStoppedRunnersStateChangesNoLongerShow) {
    startRunning();
    // Keeps the runner's callback within reach after the App has stopped the bridge.
    auto bridge = bridges[0];
    app->stop();
    bridge->onStateChange({false, false});
    settle();
    EXPECT_EQ(lastStatus(), "Stopped");
}

using AppQuitTest = AppHarness;

// Exit status 0 allows the quit and 1 denies it, so a failed save keeps the App open. The fake
// only records the answer, which lets the same App start again for the second pass.
TEST_F(AppQuitTest, QuitWaitsForTheEmulatorAndFollowsItsAnswer) {
    const std::string unsaved = "Stop failed; check the terminal window and save manually.";
    for (int exitStatus : {0, 1}) {
        SCOPED_TRACE(exitStatus);
        quitAnswers.clear();
        startRunning();
        ports[5554] = true;
        stopCommandResult = exitStatus;
        app->requestQuit();
        EXPECT_EQ(lastStatus(), saving);
        EXPECT_THAT(quitAnswers, IsEmpty());
        settle();
        EXPECT_THAT(quitAnswers, ElementsAre(exitStatus == 0));
        // A quit that could not save also says so in the log.
        EXPECT_EQ(noted(unsaved), exitStatus != 0);
        EXPECT_FALSE(noted("Stopped"));
        // A failed stop leaves its text; a later stop answers no quit.
        app->stop();
        settle();
        EXPECT_EQ(quitAnswers.size(), 1u);
    }
    // In the second pass both the quit and the later stop fail, yet only one line is logged. The
    // notes are not cleared between passes, so the count covers the whole test.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), unsaved), 1) << "only the quit's";
}

// The quit joins the stop under way: the command runs once and its outcome answers the quit.
TEST_F(AppQuitTest, QuitDuringAStopWaitsForThatStop) {
    ports[5554] = true;
    makeApp().stop();
    app->requestQuit();
    EXPECT_THAT(quitAnswers, IsEmpty());
    settle();
    EXPECT_EQ(ranProcesses.size(), 1u);
    EXPECT_THAT(quitAnswers, ElementsAre(true));
}

using AppLaunchTest = AppHarness;

TEST_F(AppLaunchTest, LogsDisplaysAndStartsByItself) {
    makeApp().launched();
    // Each display is logged as x, y, width and height with one decimal.
    EXPECT_EQ(notes.front(), "Displays: HDMI-1: (0.0, 0.0, 1920.0, 1080.0); MPC Touch: (1920.0, "
                             "280.0, 1280.0, 800.0)");
    EXPECT_FALSE(app->isStarting()); // posted, not run within launch
    settle();
    EXPECT_TRUE(app->isStarting());
}

// Owners found at launch are shown but not logged, unlike the same refusal from a direct start. A
// missing folder is logged in both cases.
TEST_F(AppLaunchTest, ShowsWhyItDoesNotStart) {
    conflicts = {"MPC (process)"};
    makeApp().launched();
    settle();
    EXPECT_EQ(lastStatus(), "Quit first: MPC (process)");
    EXPECT_FALSE(noted(lastStatus()));
    EXPECT_FALSE(app->isStarting());

    conflicts.clear();
    config.root.found = false;
    // This path lies outside /home/user, so the message gives it in full and not with ~.
    config.root.path = "/srv/elsewhere/Documents/Mervick/Ostrel";
    makeApp().launched();
    settle();
    EXPECT_EQ(lastStatus(),
              "Emulator folder not found. Expected "
              "/srv/elsewhere/Documents/Mervick/Ostrel/vendor/revovoz-evi-vavado/lab.py");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_THAT(probedPorts, IsEmpty());
}

} // namespace
} // namespace ostrel::testing
