#include "app/qt/SoundSettings.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace ostrel {

namespace {

// In the order they are tried: the volume control works on any desktop; the others open their
// desktop's settings on its sound page.
const std::vector<std::vector<std::string>> candidates{
    {"pavucontrol"},
    {"gnome-control-center", "sound"},
    {"systemsettings", "kcm_pulseaudio"},
};

} // namespace

std::optional<std::vector<std::string>> SoundSettings::find(std::string_view pathVariable) {
    const QStringList folders =
        QString::fromUtf8(pathVariable.data(), static_cast<qsizetype>(pathVariable.size()))
            .split(':', Qt::SkipEmptyParts);
    if (folders.isEmpty()) {
        return std::nullopt;
    }
    for (const std::vector<std::string>& command : candidates) {
        const QString program =
            QStandardPaths::findExecutable(QString::fromStdString(command.front()), folders);
        if (!program.isEmpty()) {
            std::vector<std::string> found = command;
            found.front() = program.toStdString();
            return found;
        }
    }
    return std::nullopt;
}

} // namespace ostrel
