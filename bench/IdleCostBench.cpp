// What silence costs. On a private PulseAudio server and then a private PipeWire one: the emulator
// stand-in (ostrel-emulator) streams silence to ostrel-bridge playing native audio, with a virtual
// Touch connected (its printer thread, which looks for lights every 5 ms where a real Touch's
// input sleeps, left out of the bridge's figure and shown apart); then the stand-in is started
// again with its steady 440 Hz tone and the same is measured beside it, in the same run. Then the
// whole desktop app idle on the stand-in, as a user leaves it between takes: the app (its page in
// the web engine, the bridge, native audio), the stand-in it starts, the sound server, under Xvfb.
// Each is measured over 20 s once settled: CPU as a share of one core (user and system time of
// every thread, from /proc), and wake-ups a second (context switches). Aims: the bridge and the
// sound server together, while the stream is silent, at most a third of what they spend beside the
// tone; the whole idle desktop run at most 2 % of a core (the display server aside, which a desktop
// runs anyway).
//
// The desktop app listens on the emulator's fixed ports: run the program in a network namespace
// of its own where they may be taken,
//   tests/support/run-in-private-network.sh build/test/bench/idle_cost_bench
// A part this machine cannot run (no server of a kind, no Xvfb, ports taken) says so and is left
// out.
#include "platform/ChildProcess.h"
#include "tests/audio/AudioDeviceHarness.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/support/BringLoopbackUp.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/ThreadUsage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;
using testing::statFields;
using testing::threadsOf;
using testing::ThreadUsage;

// Past the stand-in's 2 s before it batches its silence.
constexpr auto settleTime = 6s;
constexpr const char* virtualTouchThread = "ostrel.printer";
constexpr auto window = 20s;
// The desktop app's start: the stand-in started through its terminal, the page loaded, the bridge
// and native audio running, the stream silent for seconds.
constexpr auto desktopSettleTime = 25s;

// The processes whose parent chain leads to `ancestor`.
std::vector<pid_t> descendantsOf(pid_t ancestor) {
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The parent is the second field after the name.
        const auto fields = statFields(entry.path() / "stat");
        if (fields.size() >= 2) {
            parents[std::stoi(name)] = std::stoi(fields[1]);
        }
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.contains(up) ? parents[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// What a group of processes spent over a window.
struct Spent {
    double percentOfCore = 0;
    double wakeUpsPerSecond = 0;
    std::vector<std::pair<std::string, double>> busiestThreads; // name, % of a core

    // The same without the threads of this name.
    Spent without(const std::string& name) const {
        Spent rest = *this;
        for (const auto& [thread, usage] : byThread) {
            if (thread == name) {
                rest.percentOfCore -= usage.first;
                rest.wakeUpsPerSecond -= usage.second;
            }
        }
        std::erase_if(rest.busiestThreads, [&](const auto& entry) { return entry.first == name; });
        return rest;
    }
    std::map<std::string, std::pair<double, double>> byThread; // name: % of a core, wake-ups
};

using Group = std::vector<pid_t>;

std::map<std::string, ThreadUsage> threadsOfGroup(const Group& group) {
    std::map<std::string, ThreadUsage> all;
    for (pid_t pid : group) {
        all.merge(threadsOf(pid));
    }
    return all;
}

// Each group's spending over the same window.
std::vector<Spent> measure(const std::vector<Group>& groups) {
    std::vector<std::map<std::string, ThreadUsage>> before;
    for (const auto& group : groups) {
        before.push_back(threadsOfGroup(group));
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<Spent> spent;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Spent total;
        for (const auto& [id, after] : threadsOfGroup(groups[g])) {
            const auto earlier = before[g].find(id);
            const double cpu =
                after.cpuSeconds - (earlier != before[g].end() ? earlier->second.cpuSeconds : 0);
            const auto switches =
                after.switches - (earlier != before[g].end() ? earlier->second.switches : 0);
            total.percentOfCore += cpu / seconds * 100;
            total.wakeUpsPerSecond += static_cast<double>(switches) / seconds;
            total.busiestThreads.emplace_back(after.name, cpu / seconds * 100);
            total.byThread[after.name].first += cpu / seconds * 100;
            total.byThread[after.name].second += static_cast<double>(switches) / seconds;
        }
        std::ranges::sort(total.busiestThreads,
                          [](const auto& a, const auto& b) { return a.second > b.second; });
        spent.push_back(total);
    }
    return spent;
}

std::string fixed(double value, int precision = 2) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

std::string cell(const Spent& spent) {
    std::string text =
        fixed(spent.percentOfCore) + " % (" + fixed(spent.wakeUpsPerSecond, 0) + "/s)";
    return text + std::string(text.size() < 22 ? 22 - text.size() : 0, ' ');
}

// The three busiest.
std::string threadsText(const Spent& spent) {
    std::string text;
    for (std::size_t i = 0; i < spent.busiestThreads.size() && i < 3; ++i) {
        const auto& [name, percent] = spent.busiestThreads[i];
        text += (text.empty() ? "" : ", ") + name + " " + fixed(percent);
    }
    return text;
}

bool answers(std::uint16_t port) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
    return !error;
}

std::optional<ChildProcess> spawn(std::vector<std::string> argv, const Environment& environment,
                                  const std::string& log) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = environment;
    options.stdoutPath = log;
    options.stderrPath = log;
    auto child = ChildProcess::spawn(options);
    if (!child) {
        std::cout << "  " << options.argv.front() << " cannot be started: " << child.error()
                  << "\n";
        return std::nullopt;
    }
    return std::move(*child);
}

// A user of our own for the programs: settings, state and runtime files in the folder.
Environment privateUser(const testing::TempDirectory& folder, const testing::SoundServer& server) {
    Environment environment = server.environment();
    for (const char* name : {"config", "state", "runtime"}) {
        fs::create_directories(folder.path() + "/" + name);
        fs::permissions(folder.path() + "/" + name, fs::perms::owner_all);
    }
    environment.emplace_back("XDG_CONFIG_HOME", folder.path() + "/config");
    environment.emplace_back("XDG_STATE_HOME", folder.path() + "/state");
    environment.emplace_back("XDG_RUNTIME_DIR", folder.path() + "/runtime");
    return environment;
}

void silenceBesideTone(const std::string& kind) {
    std::cout << "\nSilence beside the tone on " << kind << ", " << window.count()
              << " s each: % of a core (wake-ups a second)\n";
    testing::TempDirectory folder;
    const auto server = testing::startServer(kind, folder.path(), 48000);
    if (!server->whyNot().empty()) {
        std::cout << "  not measured: no " << kind << " server: " << server->whyNot() << "\n";
        return;
    }
    const Environment environment = privateUser(folder, *server);
    // A Touch that is played nothing: the bridge runs as with the device plugged in.
    const std::string script = folder.write("idle.replay", "# nothing is played\n");
    std::vector<Spent> silent, tone;
    std::pair<double, double> virtualTouch;
    for (bool withTone : {false, true}) {
        testing::EmulatorProcess standIn(folder.path(), {0, 0, 0},
                                         withTone ? std::vector<std::string>{"--tone", "440"}
                                                  : std::vector<std::string>{},
                                         {}, false);
        if (!standIn.listening()) {
            std::cout << "  the stand-in did not start: " << standIn.output() << "\n";
            return;
        }
        auto bridge =
            spawn({OSTREL_BRIDGE_PROGRAM, "--root", OSTREL_SOURCE_DIR, "--url", standIn.bridgeURL(),
                   "--audio", "--audio-port", std::to_string(standIn.ports().audio),
                   "--virtual-touch", script, "--keep"},
                  environment, folder.path() + "/bridge.log");
        if (!bridge) {
            return;
        }
        std::this_thread::sleep_for(settleTime);
        auto spent = measure({{bridge->pid()}, server->pids(), {standIn.pid()}});
        // The virtual Touch's printer looks for lights to print every 5 ms; a real Touch's input
        // sleeps until the Touch sends.
        virtualTouch = spent[0].byThread[virtualTouchThread];
        spent[0] = spent[0].without(virtualTouchThread);
        (withTone ? tone : silent) = spent;
        bridge->signal(SIGINT);
        bridge->wait(5s);
        standIn.signal(SIGTERM);
        standIn.wait(5s);
    }
    const char* names[] = {"bridge", "sound server", "stand-in"};
    std::cout
        << "                        silent                tone                  silent/tone\n";
    for (std::size_t g = 0; g < 3; ++g) {
        std::cout << "  " << std::left << std::setw(22) << names[g] << cell(silent[g])
                  << cell(tone[g]) << fixed(silent[g].percentOfCore / tone[g].percentOfCore)
                  << "\n";
    }
    const double silentTogether = silent[0].percentOfCore + silent[1].percentOfCore;
    const double toneTogether = tone[0].percentOfCore + tone[1].percentOfCore;
    const double ratio = silentTogether / toneTogether;
    std::cout << "  bridge + sound server " << std::left << std::setw(22)
              << (fixed(silentTogether) + " %") << std::setw(22) << (fixed(toneTogether) + " %")
              << fixed(ratio)
              << (ratio <= 1.0 / 3 ? " (aim: at most 0.33)" : " (over the aim of 0.33)")
              << "\n  the bridge's busiest threads, silent: " << threadsText(silent[0])
              << "; beside the tone: " << threadsText(tone[0])
              << "\n  left out of the bridge: the virtual Touch's printer thread, "
              << fixed(virtualTouch.first) << " % (" << fixed(virtualTouch.second, 0) << "/s)"
              << std::endl;
}

// A terminal for the app that runs the stand-in in place of the script it is given.
std::string standInTerminal(const testing::TempDirectory& folder) {
    const std::string path = folder.write(
        "terminal", std::string("#!/bin/sh\nexec ") + OSTREL_EMULATOR_PROGRAM + " --root " +
                        OSTREL_SOURCE_DIR + " --state " + folder.path() +
                        "/state/emulator.json > " + folder.path() + "/emulator.log 2>&1\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

void idleDesktop() {
    std::cout << "\nThe desktop app idle on the stand-in, PulseAudio, " << window.count()
              << " s: % of a core (wake-ups a second)\n";
    if (answers(8765)) {
        std::cout << "  not measured: the emulator's ports are taken here (run it in a network "
                     "namespace of its own, tests/support/run-in-private-network.sh)\n";
        return;
    }
    testing::TempDirectory folder;
    const auto server = testing::startServer("PulseAudio", folder.path(), 48000);
    if (!server->whyNot().empty()) {
        std::cout << "  not measured: no PulseAudio server: " << server->whyNot() << "\n";
        return;
    }
    Environment environment = privateUser(folder, *server);
    const std::string display = ":" + std::to_string(90 + ::getpid() % 500);
    auto xvfb = spawn({"Xvfb", display, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"},
                      environment, folder.path() + "/xvfb.log");
    if (!xvfb) {
        return;
    }
    std::this_thread::sleep_for(1s);
    environment.emplace_back("DISPLAY", display);
    environment.emplace_back("OSTREL_ROOT", OSTREL_SOURCE_DIR);
    folder.write("config/ostrel/settings.json",
                 "{\"terminal\": \"" + standInTerminal(folder) + "\"}\n");
    auto app =
        spawn({OSTREL_APP_PROGRAM, "--virtual-touch"}, environment, folder.path() + "/app.log");
    if (!app) {
        return;
    }
    std::this_thread::sleep_for(desktopSettleTime);
    if (!answers(8765)) {
        std::cout << "  not measured: the app did not start the stand-in; see " << folder.path()
                  << "/app.log\n";
        return;
    }
    // Everything started from here but the display server and the sound server: the app, its web
    // engine's processes, the terminal's stand-in (the detached launcher leaves it to us, the
    // subreaper).
    const auto startedByTheApp = [&] {
        Group found = descendantsOf(::getpid());
        const auto serverPids = server->pids();
        std::erase_if(found, [&](pid_t pid) {
            return pid == xvfb->pid() || std::ranges::find(serverPids, pid) != serverPids.end();
        });
        return found;
    };
    const Group desktop = startedByTheApp();
    const auto spent = measure({{app->pid()}, desktop, server->pids(), {xvfb->pid()}});
    const double whole = spent[1].percentOfCore + spent[2].percentOfCore;
    std::cout << "  the app                 " << cell(spent[0]) << threadsText(spent[0]) << "\n"
              << "  the app, its web engine and the stand-in (" << desktop.size() << " processes)  "
              << cell(spent[1]) << "\n  sound server            " << cell(spent[2])
              << "\n  the whole run           " << fixed(whole) << " %"
              << (whole <= 2 ? " (aim: at most 2 %)" : " (over the aim of 2 %)")
              << "\n  display server (Xvfb)   " << cell(spent[3]) << std::endl;
    app->signal(SIGTERM);
    app->wait(10s);
    // What the app left behind (it asks the stand-in to stop as it quits), ended and reaped.
    for (pid_t pid : startedByTheApp()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv) {
    using namespace ostrel;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments != std::vector<std::string>{"--no-desktop"}) {
        std::cerr << "usage: idle_cost_bench [--no-desktop]\n";
        return 2;
    }
    testing::bringLoopbackUp();
    // Programs that detach (the app's terminal) are handed to us, so they are measured and ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* kind : {"PulseAudio", "PipeWire"}) {
        silenceBesideTone(kind);
    }
    if (arguments.empty()) {
        idleDesktop();
    }
    return 0;
}
