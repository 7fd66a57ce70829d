#include "app/qt/AppVirtualTouch.h"

#include "app/qt/DesktopGeometry.h"
#include "config/ConfigLoading.h"
#include "platform/MidiSystemSelection.h"
#include "virtualtouch/AlsaVirtualTouch.h"
#include "virtualtouch/VirtualSystemTouch.h"
#include "virtualtouch/qt/VirtualTouchWindow.h"

#include <cstdlib>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// How often what the bridge sent is taken in: well under a frame, so lights follow at once.
constexpr auto pollInterval = 10ms;
// How often the display's moves are reported while the window is dragged.
constexpr auto placeInterval = 100ms;

// On the ALSA sequencer the bridge would use, when the process uses that and this machine has
// one; on an in-process system made the process's own otherwise.
std::expected<std::unique_ptr<SimulatedTouch>, std::string> plugTouch() {
    if (midiBackendNamed(std::getenv("OSTREL_MIDI")) == MidiBackend::Alsa &&
        AlsaVirtualTouch::sequencerAvailable()) {
        auto touch = std::make_unique<AlsaVirtualTouch>(AlsaVirtualTouch::Naming::Device);
        if (!touch->plugged()) {
            return std::unexpected("Virtual MPC Touch: the ALSA sequencer refused its client");
        }
        return touch;
    }
    return VirtualSystemTouch::onProcessMidiSystem();
}

} // namespace

std::expected<std::unique_ptr<AppVirtualTouch>, std::string>
AppVirtualTouch::create(const std::string& root) {
    auto loaded = loadRepositoryConfig({.root = root});
    if (!loaded) {
        return std::unexpected(loaded.error().description());
    }
    auto touch = plugTouch();
    if (!touch) {
        return std::unexpected(touch.error());
    }
    std::unique_ptr<AppVirtualTouch> created(new AppVirtualTouch(std::move(*touch)));
    created->window_ = std::make_unique<VirtualTouchWindow>(
        TouchPanel::fromProfile(loaded->config.profile),
        [touch = created->touch_.get()](const TouchMessage& message) {
            // Like the hardware, the Touch plays whether or not anyone listens.
            touch->play(message.role, message.bytes);
        });
    created->window_->onPlaceChanged = [self = created.get()] {
        if (!self->placeChanged_.isActive()) {
            self->placeChanged_.start();
        }
    };
    created->window_->show();
    return created;
}

AppVirtualTouch::AppVirtualTouch(std::unique_ptr<SimulatedTouch> touch) : touch_(std::move(touch)) {
    poll_.setInterval(pollInterval);
    QObject::connect(&poll_, &QTimer::timeout, [this] { takeWhatArrived(); });
    poll_.start();
    placeChanged_.setSingleShot(true);
    placeChanged_.setInterval(placeInterval);
    QObject::connect(&placeChanged_, &QTimer::timeout, [this] {
        if (displayChanged_) {
            displayChanged_();
        }
    });
}

AppVirtualTouch::~AppVirtualTouch() = default;

void AppVirtualTouch::takeWhatArrived() {
    bool changed = false;
    for (const TouchOutput& output : touch_->takeReceived()) {
        changed = lights_.apply(output) || changed;
    }
    if (changed && window_) {
        window_->showLights(lights_);
    }
}

std::optional<Display> AppVirtualTouch::display() const {
    if (!window_ || !window_->isVisible() || window_->isMinimized()) {
        return std::nullopt;
    }
    const QWidget& area = window_->displayArea();
    return Display{displayName, globalFrame(QRect(area.mapToGlobal(QPoint(0, 0)), area.size()))};
}

void AppVirtualTouch::setDisplayChanged(std::function<void()> changed) {
    displayChanged_ = std::move(changed);
}

} // namespace ostrel
