/*
 * Maps the app's settings onto a JSON file by registering a QSettings format with its own reader
 * and writer. On reading, each top-level member becomes one settings key, with nested arrays and
 * objects held inside its QVariant; on writing, jsonOf() turns the values back. The getters check
 * the kind of a stored value rather than let QVariant convert it, so a value of the wrong kind
 * reads as unset. The setters go through store(), which refuses to write after the file failed to
 * parse.
 */
#include "app/qt/AppSettings.h"

#include "config/JSONFields.h"
#include "config/JSONValue.h"

#include <QIODevice>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace ostrel {

namespace {

// Declared ahead because the array and object overloads recurse through it before its definition.
QVariant variantOf(const JSONValue& value);

QVariant variantOf(const JSONValue::Array& array) {
    QVariantList list;
    for (const JSONValue& element : array) {
        list.append(variantOf(element));
    }
    return list;
}

QVariant variantOf(const JSONValue::Object& object) {
    QVariantMap map;
    for (const auto& [key, member] : object) {
        // A repeated key keeps its last value, since insert() replaces an earlier one.
        map.insert(QString::fromStdString(key), variantOf(member));
    }
    return map;
}

QVariant variantOf(const JSONValue& value) {
    return std::visit(
        [](const auto& held) -> QVariant {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<Held, std::int64_t>) {
                // Where std::int64_t is a plain long, an uncast value would carry a type jsonOf()
                // has no case for, and the number would be written back as text.
                return QVariant::fromValue(static_cast<qlonglong>(held));
            } else if constexpr (std::is_same_v<Held, std::string>) {
                return QString::fromStdString(held);
            } else if constexpr (std::is_same_v<Held, JSONValue::Array> ||
                                 std::is_same_v<Held, JSONValue::Object>) {
                return variantOf(held);
            } else {
                // A bool keeps its own type here, which flag() depends on.
                return QVariant::fromValue(held);
            }
        },
        value.value());
}

// The inverse of variantOf(), recursing through lists and maps. An unset variant becomes null, and
// a type without a case is written as whatever text QVariant makes of it.
JSONValue jsonOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        JSONValue::Array array;
        for (const QVariant& element : value.toList()) {
            array.push_back(jsonOf(element));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        JSONValue::Object object;
        const QVariantMap map = value.toMap();
        for (auto member = map.begin(); member != map.end(); ++member) {
            object.emplace_back(member.key().toStdString(), jsonOf(member.value()));
        }
        return object;
    }
    default:
        return value.toString().toStdString();
    }
}

bool readJSON(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    // A blank file counts as no settings yet, not as a format error, so store() can still write to
    // it.
    if (bytes.trimmed().isEmpty()) {
        return true;
    }
    auto json = JSONValue::parse(std::string_view(bytes.constData(), bytes.size()));
    // Returning false makes QSettings report FormatError, the status store() tests; valid JSON
    // such as [1] fails too, as only an object has keys.
    if (!json || !json->objectPairs()) {
        return false;
    }
    for (const auto& [key, member] : *json->objectPairs()) {
        map.insert(QString::fromStdString(key), variantOf(member));
    }
    return true;
}

bool writeJSON(QIODevice& device, const QSettings::SettingsMap& map) {
    JSONValue::Object object;
    // The map iterates in key order, so the members are written sorted by key, whatever order the
    // file had.
    for (auto member = map.begin(); member != map.end(); ++member) {
        object.emplace_back(member.key().toStdString(), jsonOf(member.value()));
    }
    const std::string text = JSONValue(std::move(object)).serialized(2) + "\n";
    return device.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

QSettings::Format jsonFormat() {
    // Registered once, on first use: each further call would take another of the few custom
    // formats QSettings allows.
    static const QSettings::Format format =
        QSettings::registerFormat("json", readJSON, writeJSON, Qt::CaseSensitive);
    return format;
}

} // namespace

AppSettings::AppSettings(const std::string& path)
    : settings_(QString::fromStdString(path), jsonFormat()) {}

bool AppSettings::chrome() const {
    return flag("chrome");
}

void AppSettings::setChrome(bool on) {
    store("chrome", on);
}

bool AppSettings::recordSessions() const {
    return flag("recordSessions");
}

void AppSettings::setRecordSessions(bool on) {
    store("recordSessions", on);
}

bool AppSettings::reloadConfiguration() const {
    return flag("reloadConfiguration");
}

void AppSettings::setReloadConfiguration(bool on) {
    store("reloadConfiguration", on);
}

bool AppSettings::reloadPage() const {
    return flag("reloadPage");
}

void AppSettings::setReloadPage(bool on) {
    store("reloadPage", on);
}

std::optional<std::int64_t> AppSettings::audioTargetFrames() const {
    // Read as native audio reads it: 1 and 1.0 alike, anything else unset.
    return jsonfields::integer(jsonOf(settings_.value("audioTargetFrames")));
}

CaptureKeeping AppSettings::captureKeeping() const {
    CaptureKeeping keeping;
    const auto positive = [this](const char* key) -> std::optional<std::int64_t> {
        auto value = jsonfields::integer(jsonOf(settings_.value(key)));
        return value && *value > 0 ? value : std::nullopt;
    };
    if (auto files = positive("captureKeepFiles")) {
        keeping.files = static_cast<std::size_t>(*files);
    }
    if (auto mebibytes = positive("captureKeepMiB")) {
        // Converted to bytes: 500 becomes 500 * 1024 * 1024 = 524288000.
        keeping.bytes = static_cast<std::uintmax_t>(*mebibytes) * 1024 * 1024;
    }
    return keeping;
}

void AppSettings::setAudioTargetFrames(std::int64_t frames) {
    store("audioTargetFrames", QVariant::fromValue(static_cast<qlonglong>(frames)));
}

std::optional<std::string> AppSettings::audioOutput() const {
    return text("audioOutput");
}

void AppSettings::setAudioOutput(const std::string& name) {
    store("audioOutput", QString::fromStdString(name));
}

std::optional<std::string> AppSettings::mapping() const {
    return text("mapping");
}

void AppSettings::setMapping(const std::string& name) {
    store("mapping", QString::fromStdString(name));
}

std::optional<std::string> AppSettings::terminal() const {
    return text("terminal");
}

std::optional<std::string> AppSettings::directTouchName() const {
    return text("directTouchName");
}

// Only a JSON true counts: the number 1 or the text "true", which toBool() would accept, reads as
// off.
bool AppSettings::flag(const char* key) const {
    const QVariant value = settings_.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Empty text reads as unset, so storing "" as the output name goes back to the default.
std::optional<std::string> AppSettings::text(const char* key) const {
    const QVariant value = settings_.value(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void AppSettings::store(const char* key, const QVariant& value) {
    // QSettings would write a file it could not read over with only what it holds.
    if (settings_.status() == QSettings::FormatError) {
        return;
    }
    settings_.setValue(key, value);
    // setValue() alone would leave the write for later; sync() does it now and takes in what
    // another program changed in the file.
    settings_.sync();
}

} // namespace ostrel
