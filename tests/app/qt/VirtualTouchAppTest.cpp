// `ostrel --virtual-touch` end to end against the emulator stand-in: the virtual Touch's display
// area is the Touch display the page goes to, a pad clicked in its window is lit by the stand-in
// through the bridge, BANK B walks the stand-in's bank with the bank LEDs following, and Stop
// leaves every light in the window off. One binary checks it on the in-process MIDI system, another
// on an ALSA sequencer (OSTREL_VIRTUAL_TOUCH_MIDI names which).
//
// OSTREL_APP_SCREENSHOTS=<folder> keeps the screenshot of the window with the pad lit there.
#include "app/qt/AppVirtualTouch.h"
#include "tests/app/qt/AppOnStandIn.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/platform/LoopbackUp.h"
#include "virtualtouch/AlsaVirtualTouch.h"
#include "virtualtouch/qt/VirtualButton.h"
#include "virtualtouch/qt/VirtualPad.h"
#include "virtualtouch/qt/VirtualTouchWindow.h"

#include <QPushButton>
#include <QTest>

namespace ostrel::testing {
namespace {

class VirtualTouchAppTest : public AppOnStandInTest,
                            public ::testing::WithParamInterface<std::string> {};

// Every pad dark and every LED off, in the window and in what the Touch was last sent.
bool allDark(AppVirtualTouch& touch) {
    for (auto* pad : touch.window().findChildren<VirtualPad*>()) {
        if (pad->colour() != QColor(Qt::black) ||
            TouchPanel::colour(touch.lights(), pad->pad()) != std::array<int, 3>{}) {
            return false;
        }
    }
    for (auto* button : touch.window().findChildren<VirtualButton*>()) {
        if (button->ledLevel() != 0) {
            return false;
        }
    }
    return true;
}

TEST_P(VirtualTouchAppTest, PadsAndBanksLightUpThroughTheBridgeAndStopTurnsThemOff) {
    if (GetParam() == "alsa" && !AlsaVirtualTouch::sequencerAvailable()) {
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq): the virtual Touch is "
                        "checked on the in-process MIDI system only";
    }
    ScopedVariable backend{"OSTREL_MIDI", GetParam()};
    writeSettings();
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    auto created = AppVirtualTouch::create(root);
    ASSERT_TRUE(created) << created.error();
    std::shared_ptr<AppVirtualTouch> touch = std::move(*created);
    VirtualTouchWindow& window = touch->window();
    auto app = make(touch);
    app->launch();
    expectRunning(*app, "(640.0, 400.0)");

    // The page covers the virtual Touch's display area, placed there as on a Touch display.
    QWidget* page = shownTouchWindow();
    ASSERT_NE(page, nullptr);
    const QWidget& area = window.displayArea();
    EXPECT_EQ(page->geometry(), QRect(area.mapToGlobal(QPoint(0, 0)), area.size()));
    EXPECT_TRUE(logged("visible=true, screen=MPC Touch (virtual)")) << log();
    EXPECT_EQ(labelText(*app, "screenStatus").find("Touch display: MPC Touch (virtual)"),
              std::string::npos)
        << "the page status replaced the display's";

    // PAD 1 struck at its top edge (full velocity) is lit in the stand-in's colour for it while
    // held, and goes dark when let go.
    auto* pad = window.findChild<VirtualPad*>("PAD 1");
    ASSERT_NE(pad, nullptr);
    QTest::mousePress(pad, Qt::LeftButton, {}, QPoint(pad->width() / 2, 0));
    ASSERT_TRUE(processUntil([&] { return pad->colour() != QColor(Qt::black); }))
        << "PAD 1 was not lit";
    EXPECT_EQ(TouchPanel::colour(touch->lights(), pad->pad()), (std::array<int, 3>{127, 0, 0}));
    const QColor lit = pad->colour();
    EXPECT_GT(lit.red(), 200);
    EXPECT_EQ(lit.green(), 0);
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(
        shot.pixelColor(pad->geometry().center() + pad->parentWidget()->mapTo(&window, QPoint())),
        lit);
    shot.save(QString::fromStdString(screenshotFolder(folder.path()) + "/virtual-touch.png"));
    QTest::mouseRelease(pad, Qt::LeftButton, {}, QPoint(pad->width() / 2, 0));
    EXPECT_TRUE(processUntil([&] { return pad->colour() == QColor(Qt::black); }));

    // BANK B: the bridge walks the stand-in's bank from A to B and the bank LEDs follow.
    auto* bankA = window.findChild<VirtualButton*>("BANK A");
    auto* bankB = window.findChild<VirtualButton*>("BANK B");
    ASSERT_NE(bankB, nullptr);
    EXPECT_GT(bankA->ledLevel(), 0);
    EXPECT_EQ(bankB->ledLevel(), 0);
    QTest::mouseClick(bankB, Qt::LeftButton);
    EXPECT_TRUE(processUntil([&] { return bankB->ledLevel() > 0 && bankA->ledLevel() == 0; }))
        << bankA->ledLevel() << " " << bankB->ledLevel();

    // Stop turns every light off before the bridge lets the Touch go.
    QTest::mouseClick(app->mainWindow().findChild<QPushButton*>("stop"), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return labelText(*app, "status") == "Stopped"; }, 30s))
        << labelText(*app, "status");
    EXPECT_TRUE(processUntil([&] { return allDark(*touch); }));
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

INSTANTIATE_TEST_SUITE_P(MidiSystems, VirtualTouchAppTest,
                         ::testing::Values(OSTREL_VIRTUAL_TOUCH_MIDI),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace ostrel::testing
