// The virtual Touch window as a real window on the offscreen screens, built from the shipped
// profile: each gesture on its controls and keys as the messages played, the lights drawn, the
// layout of the device and the window's life.
#include "virtualtouch/qt/VirtualTouchWindow.h"
#include "config/Bytes.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/support/ShippedConfig.h"
#include "virtualtouch/qt/VirtualButton.h"
#include "virtualtouch/qt/VirtualKnob.h"
#include "virtualtouch/qt/VirtualPad.h"
#include "virtualtouch/qt/VirtualWheel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace ostrel::testing {
namespace {

// Built from the shipped profile, so the notes and controller numbers expected below are the ones
// in that configuration and change with it.
TouchPanel shippedPanel() {
    return TouchPanel::fromProfile(shippedTouchProfile());
}

// The name must be that of an existing control of this type: a missing one is reported by name,
// and the result is then dereferenced.
template <typename Control> Control& control(QWidget& window, const char* name) {
    auto* found = window.findChild<Control*>(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Sends a wheel event straight to the widget. Qt gives angles in eighths of a degree, so 120 is
// one notch of an ordinary mouse wheel, positive when turned away from the user. The pixel delta
// is left empty, so only the angle can have an effect.
void wheel(QWidget& widget, int angle) {
    const QPointF at = QRectF(widget.rect()).center();
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// Builds the event by hand because QTest's key functions have no way to mark one as auto-repeat.
void sendKey(QWidget& window, QEvent::Type type, Qt::Key key, bool autoRepeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(&window, &event);
}

// The last row of pixels still inside the widget, hence the - 1.
QPoint bottom(QWidget& widget) {
    return {widget.width() / 2, widget.height() - 1};
}

class VirtualTouchWindowTest : public ::testing::Test {
protected:
    // One entry per message, the port's role and then the bytes in hex, such as "Public 99 25 7F".
    std::vector<std::string> played;
    std::unique_ptr<VirtualTouchWindow> window;

    // Also called by the gesture test for each of its cases, where it replaces the window with a
    // new one.
    void SetUp() override {
        window = std::make_unique<VirtualTouchWindow>(shippedPanel(), [this](const auto& message) {
            played.push_back(std::string(label(message.role)) + " " + hexString(message.bytes));
        });
        // A known starting place, so that a later move to another position is sure to be a change.
        window->move(100, 100);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
};

TEST_F(VirtualTouchWindowTest, EachGesturePlaysWhatTheTouchSends) {
    using Gesture = std::function<void(VirtualTouchWindow&)>;
    // Each case performs one gesture and lists the messages it must play, complete and in order; a
    // message too many fails it as well.
    const struct {
        const char* gesture;
        Gesture act;
        std::vector<std::string> expected;
    } cases[] = {
        {"pad struck at its top edge, moved down past its bottom, let go",
         [](VirtualTouchWindow& w) {
             // Height on the pad gives the strength, from 127 (7F) at the top edge to 1 at the
             // bottom. The strike is a note-on (99), the move a pressure message for that note
             // (A9) and the release a note-off (89). Below the bottom edge the pressure stays at
             // 1.
             auto& pad = control<VirtualPad>(w, "PAD 1");
             QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(pad.width() / 2, 0));
             QTest::mouseMove(&pad, bottom(pad));
             QTest::mouseMove(&pad, bottom(pad) + QPoint(0, 40)); // the same pressure: no message
             QTest::mouseRelease(&pad, Qt::LeftButton, {}, bottom(pad) + QPoint(0, 40));
         },
         {"Public 99 25 7F", "Public A9 25 01", "Public 89 25 00"}},
        {"pad struck at its bottom edge",
         [](VirtualTouchWindow& w) {
             // The weakest strike is 1 and not 0, because MIDI reads a note-on with velocity 0 as
             // a note-off.
             auto& pad = control<VirtualPad>(w, "PAD 16");
             QTest::mouseClick(&pad, Qt::LeftButton, {}, bottom(pad));
         },
         {"Public 99 34 01", "Public 89 34 00"}},
        {"button clicked",
         [](VirtualTouchWindow& w) {
             QTest::mouseClick(&control<VirtualButton>(w, "BANK B"), Qt::LeftButton);
         },
         {"Public 90 24 7F", "Public 80 24 00"}},
        {"spare button clicked",
         [](VirtualTouchWindow& w) {
             QTest::mouseClick(&control<VirtualButton>(w, "TC"), Qt::LeftButton);
         },
         {"Public 90 74 7F", "Public 80 74 00"}},
        {"knob scrolled one notch up, then half a notch twice",
         [](VirtualTouchWindow& w) {
             // A knob starts at 64 (40 in hex), so one notch gives 65 (41). Half a notch sends
             // nothing by itself but is kept, and 60 + 60 = 120 makes the next step, 66 (42).
             auto& q1 = control<VirtualKnob>(w, "Q1");
             wheel(q1, 120);
             wheel(q1, 60);
             wheel(q1, 60);
         },
         {"Public B0 10 41", "Public B0 10 42"}},
        {"knob scrolled far past its top: 127 once, then nothing",
         [](VirtualTouchWindow& w) {
             // A hundred notches up from 64 would be 164, which is held at 127 (7F). The further
             // notch changes nothing, so it plays nothing.
             auto& q4 = control<VirtualKnob>(w, "Q4");
             wheel(q4, 120 * 100);
             wheel(q4, 120);
         },
         {"Public B0 13 7F"}},
        {"knob dragged up 10 px, out of it and let go: touched until the release",
         [](VirtualTouchWindow& w) {
             // The press touches the knob (note 55 on). Ten pixels up add ten steps, 64 + 10 = 74
             // (4A), and 400 below the middle runs down to 0 and stops there. The Leave event must
             // not end the touch while the button is held, so the note-off comes last.
             auto& q2 = control<VirtualKnob>(w, "Q2");
             const QPoint middle = q2.rect().center();
             QTest::mousePress(&q2, Qt::LeftButton, {}, middle);
             QTest::mouseMove(&q2, middle - QPoint(0, 10));
             QTest::mouseMove(&q2, middle + QPoint(0, 400));
             QEvent left(QEvent::Leave); // as some window systems say while the button is held
             QApplication::sendEvent(&q2, &left);
             QTest::mouseRelease(&q2, Qt::LeftButton, {}, middle + QPoint(0, 400));
         },
         {"Public 90 55 7F", "Public B0 11 4A", "Public B0 11 00", "Public 80 55 00"}},
        {"pointer over a knob, then off it",
         [](VirtualTouchWindow& w) {
             // Resting the pointer on a knob counts as touching it, with no button pressed; moving
             // to the display area lets it go.
             QTest::mouseMove(&control<VirtualKnob>(w, "Q1"));
             QTest::mouseMove(&w.displayArea());
         },
         {"Public 90 54 7F", "Public 80 54 00"}},
        {"data wheel scrolled a notch back, then a notch forward",
         [](VirtualTouchWindow& w) {
             // The data wheel sends steps and not a position: 01 is one forward and 7F, which is
             // -1 in seven bits, one back.
             auto& data = control<VirtualWheel>(w, "DATA WHEEL");
             wheel(data, -120);
             wheel(data, 120);
         },
         {"Public B0 64 7F", "Public B0 64 01"}},
        {"data wheel dragged up 20 px in one move, then 4 and 4 more",
         [](VirtualTouchWindow& w) {
             // Twenty pixels make two steps, sent as one message with the value 02. Pixels short
             // of a step are carried over to the next move, so the two moves of 4 px together
             // bring one more.
             auto& data = control<VirtualWheel>(w, "DATA WHEEL");
             const QPoint start(data.width() / 2, data.height() - 5);
             QTest::mousePress(&data, Qt::LeftButton, {}, start);
             QTest::mouseMove(&data, start - QPoint(0, 20));
             QTest::mouseMove(&data, start - QPoint(0, 24));
             QTest::mouseMove(&data, start - QPoint(0, 28));
             QTest::mouseRelease(&data, Qt::LeftButton, {}, start - QPoint(0, 28));
         },
         {"Public B0 64 02", "Public B0 64 01"}},
        {"key V repeating from before the window had the keyboard; keys Z (held, repeating), 4",
         [](VirtualTouchWindow& w) {
             // A repeat with no first press is ignored, and so is the release that follows it,
             // since the key was never taken as held. For Z only the real press and release count.
             // Keys have no height to give a strength and play at a fixed 100 (64 in hex); Z is
             // PAD 1's note and 4 is PAD 16's.
             sendKey(w, QEvent::KeyPress, Qt::Key_V, true);
             sendKey(w, QEvent::KeyRelease, Qt::Key_V);
             sendKey(w, QEvent::KeyPress, Qt::Key_Z);
             sendKey(w, QEvent::KeyPress, Qt::Key_Z, true);
             sendKey(w, QEvent::KeyRelease, Qt::Key_Z, true);
             sendKey(w, QEvent::KeyRelease, Qt::Key_Z);
             QTest::keyClick(&w, Qt::Key_4);
         },
         {"Public 99 25 64", "Public 89 25 00", "Public 99 34 64", "Public 89 34 00"}},
        {"keys with Ctrl and keys off the block play nothing",
         [](VirtualTouchWindow& w) {
             QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
             QTest::keyClick(&w, Qt::Key_5);
         },
         {}},
        {"key held while the window loses the keyboard",
         [](VirtualTouchWindow& w) {
             // The key is let go twice, by the loss of focus and by its own late release, but the
             // note may end only once. Without the first, a release that went to another window
             // would leave the note sounding.
             sendKey(w, QEvent::KeyPress, Qt::Key_X);
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QApplication::sendEvent(&w, &out);
             sendKey(w, QEvent::KeyRelease, Qt::Key_X);
         },
         {"Public 99 26 64", "Public 89 26 00"}},
    };
    for (const auto& c : cases) {
        // A new window for each case, so no knob position or held key carries over. The list is
        // cleared afterwards, which drops anything played while the windows were exchanged.
        SetUp();
        played.clear();
        c.act(*window);
        EXPECT_EQ(played, c.expected) << c.gesture;
    }
}

TEST_F(VirtualTouchWindowTest, LaidOutLikeTheTouchAndSmallEnoughForALaptopScreen) {
    // Maps each control into the window's coordinates, since controls with different parents could
    // not be compared otherwise.
    auto place = [&](const char* name) {
        QWidget& widget = control<QWidget>(*window, name);
        return QRect(widget.mapTo(window.get(), QPoint(0, 0)), widget.size());
    };
    const QRect display(window->displayArea().mapTo(window.get(), QPoint(0, 0)),
                        window->displayArea().size());
    // Half the Touch display's 1280x800 each way.
    EXPECT_EQ(display.size(), QSize(640, 400));
    EXPECT_LT(place("Q4").right(), display.left());
    EXPECT_LT(place("BANK B").right(), display.left());
    EXPECT_GT(place("DATA WHEEL").top(), display.bottom());
    EXPECT_LT(display.right(), place("PAD 1").left());
    // PAD 1 bottom left, PAD 4 bottom right, PAD 13 top left.
    EXPECT_EQ(place("PAD 13").left(), place("PAD 1").left());
    EXPECT_LT(place("PAD 13").bottom(), place("PAD 1").top());
    EXPECT_EQ(place("PAD 4").top(), place("PAD 1").top());
    EXPECT_GT(place("PAD 4").left(), place("PAD 1").right());
    EXPECT_EQ(place("Q1").top(), place("Q4").top());
    EXPECT_LT(place("Q1").left(), place("Q4").left());
    // Room left for a window frame and a panel on 1366x768.
    EXPECT_LE(window->width(), 1340);
    // The limits leave 1366 - 1340 = 26 px of width and 768 - 680 = 88 px of height.
    EXPECT_LE(window->height(), 680);
    EXPECT_EQ(window->windowTitle(), "Virtual MPC Touch");
}

TEST_F(VirtualTouchWindowTest, DrawsTheLightsTheBridgeSent) {
    TouchLights lights;
    // Pad 0 is PAD 1. Its colour runs from 0 to 127 and is stretched to Qt's 0 to 255: 127 becomes
    // 255, and 64 * 255 / 127 becomes 128 in whole numbers.
    lights.apply({PortRole::Public, TouchOutput::PadColour{0, {127, 0, 64}}});
    // An LED has the number of its button's note: 36 is 24 in hex, which BANK B plays when
    // clicked.
    lights.apply({PortRole::Public, TouchOutput::Led{36, 2}});
    // LEDs set over the private port count as well, here BANK A's.
    lights.apply({PortRole::Private, TouchOutput::Led{35, 1}});
    window->showLights(lights);

    auto& pad1 = control<VirtualPad>(*window, "PAD 1");
    EXPECT_EQ(pad1.colour(), QColor(255, 0, 128));
    EXPECT_EQ(control<VirtualPad>(*window, "PAD 2").colour(), QColor(Qt::black));
    EXPECT_EQ(control<VirtualButton>(*window, "BANK B").ledLevel(), 2);
    EXPECT_EQ(control<VirtualButton>(*window, "BANK A").ledLevel(), 1);
    EXPECT_EQ(control<VirtualButton>(*window, "BANK C").ledLevel(), 0);

    // Checks the painted pixels too, as the colour a pad reports could be right while the window
    // still shows the old one.
    const QImage shot = window->grab().toImage();
    const QPoint middle = pad1.mapTo(window.get(), pad1.rect().center());
    EXPECT_EQ(shot.pixelColor(middle), QColor(255, 0, 128));
    // Unlit pads are drawn in a dark grey.
    auto& pad2 = control<VirtualPad>(*window, "PAD 2");
    const QColor unlit = shot.pixelColor(pad2.mapTo(window.get(), pad2.rect().center()));
    EXPECT_TRUE(unlit.red() == unlit.green() && unlit.green() == unlit.blue() && unlit.red() < 0x60)
        << unlit.name().toStdString();

    // Lights going out are drawn out too.
    window->showLights(TouchLights{});
    EXPECT_EQ(pad1.colour(), QColor(Qt::black));
    EXPECT_EQ(control<VirtualButton>(*window, "BANK B").ledLevel(), 0);
    EXPECT_NE(window->grab().toImage().pixelColor(middle), QColor(255, 0, 128));
}

TEST_F(VirtualTouchWindowTest, ClosingHidesItAndEveryChangeOfPlaceIsReported) {
    // The checks ask only for more than zero, because one move or show may be reported more than
    // once.
    int changes = 0;
    window->onPlaceChanged = [&] {
        ++changes;
    };
    window->move(200, 150);
    // The report of a move may come through the event loop, so it is waited for; the one for
    // closing must be there when close() returns.
    EXPECT_TRUE(processUntil([&] { return changes > 0; }));

    changes = 0;
    // Closing hides the window without deleting it, which is why it can be shown and clicked again
    // below.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_GT(changes, 0);

    changes = 0;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_GT(changes, 0);
    QTest::mouseClick(&control<VirtualButton>(*window, "STOP"), Qt::LeftButton);
    // The list has not been cleared since the window was made, so this also shows that moving,
    // closing and showing it played nothing.
    EXPECT_EQ(played, (std::vector<std::string>{"Public 90 51 7F", "Public 80 51 00"}));
}

} // namespace
} // namespace ostrel::testing
