#include "app/qt/ChildAppProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// How often the watcher looks for the exit; a terminal or browser ends on a human time scale.
constexpr auto watchInterval = 20ms;
// Time a terminated process gets to tidy up before it is killed.
constexpr auto terminationGrace = 1000ms;

} // namespace

ChildAppProcess::ChildAppProcess(ProcessSpec spec, std::function<void(int status)> onExit)
    : spec_(std::move(spec)), onExit_(std::move(onExit)) {}

ChildAppProcess::~ChildAppProcess() {
    watcher_ = {};
    std::lock_guard lock(mutex_);
    if (child_ && running_ && terminated_) {
        child_->wait(terminationGrace);
    }
}

std::expected<void, std::string> ChildAppProcess::launch() {
    ChildProcess::Options options;
    options.argv = spec_.argv;
    options.stdoutPath = "/dev/null";
    options.stderrPath = "/dev/null";
    options.workingDirectory = spec_.workingDirectory;
    auto child = ChildProcess::spawn(options);
    if (!child) {
        return std::unexpected(child.error());
    }
    {
        std::lock_guard lock(mutex_);
        child_ = std::move(*child);
        running_ = true;
    }
    watcher_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
    return {};
}

bool ChildAppProcess::isRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

void ChildAppProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (child_ && running_) {
        terminated_ = true;
        child_->signal(SIGTERM);
    }
}

void ChildAppProcess::watch(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::optional<int> status;
        {
            std::lock_guard lock(mutex_);
            status = child_->wait(0ms);
            // A child that cannot be waited for any more has ended without a status to tell.
            running_ = !status && child_->pid() >= 0;
        }
        if (status && onExit_) {
            onExit_(*status);
        }
        if (status || !isRunning()) {
            return;
        }
        std::this_thread::sleep_for(watchInterval);
    }
}

std::expected<int, std::string> runToEnd(const ProcessSpec& spec) {
    if (spec.argv.empty()) {
        return std::unexpected(std::string("no program given"));
    }
    QProcess process;
    process.setProgram(QString::fromStdString(spec.argv.front()));
    QStringList arguments;
    for (std::size_t i = 1; i < spec.argv.size(); ++i) {
        arguments << QString::fromStdString(spec.argv[i]);
    }
    process.setArguments(arguments);
    if (spec.workingDirectory) {
        process.setWorkingDirectory(QString::fromStdString(*spec.workingDirectory));
    }
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // QProcess passes on every descriptor not opened close-on-exec; it has no flag against that.
    process.setChildProcessModifier(closeAllButStandardOnExec);
    process.start();
    if (!process.waitForStarted(-1)) {
        return std::unexpected(process.errorString().toStdString());
    }
    process.waitForFinished(-1);
    // A process ended by a signal has no exit code of its own; it did not succeed.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

} // namespace ostrel
