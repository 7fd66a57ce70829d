#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel::testing {

// Saves the grab and says whether it shows anything: a blank grab has one colour.
inline bool savedWithContent(const QImage& image, const std::string& path) {
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size() > 8;
}

// OSTREL_APP_SCREENSHOTS=<folder> keeps a test's screenshots there, to be looked at; otherwise
// they go to `fallback`, the test's own folder, and are gone with it.
inline std::string screenshotFolder(const std::string& fallback) {
    const char* chosen = std::getenv("OSTREL_APP_SCREENSHOTS");
    const std::string folder = chosen && *chosen ? chosen : fallback;
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace ostrel::testing
