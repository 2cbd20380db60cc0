#include "appinfo/device_info.h"

#include "appinfo/build_info.h"
#include "platform/host_info.h"

#include <QStringConverter>
#include <QStringList>

namespace vantle::DeviceInfo {

namespace {

QString trimSpacesAndTabs(QString text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(start, end - start);
}

std::optional<QString> decodeUtf8(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

PairingOfferInfo pairingOffer() {
    const QString host = HostInfo::hostName();
    PairingOfferInfo offer;
    if (!host.isEmpty())
        offer.hostname = host;
    offer.displayName = displayName(HostInfo::localizedName(), host);
    offer.model = modelName();
    offer.architecture = HostInfo::architecture();
    offer.osVersion = osVersion();
    offer.agentVersion = appVersion();
    return offer;
}

QString modelName() {
    // A function-local static is initialised once, and other threads wait for it.
    static const QString name = linuxModelName(HostInfo::productName());
    return name;
}

QString osVersion() {
    return HostInfo::osPrettyName();
}

QString appVersion() {
    return sizeof(BuildInfo::version) > 1 ? QString::fromUtf8(BuildInfo::version)
                                          : QStringLiteral("0.0.0");
}

QString appBuild() {
    return sizeof(BuildInfo::build) > 1 ? QString::fromUtf8(BuildInfo::build) : QStringLiteral("0");
}

QString displayName(const std::optional<QString>& localizedName, const QString& hostName) {
    if (localizedName && !localizedName->isEmpty())
        return *localizedName;
    if (!hostName.isEmpty())
        return hostName;
    return fallbackName(hostName);
}

QString fallbackName(const QString& hostName) {
    return hostName.isEmpty() ? QStringLiteral("Vantle on this computer")
                              : QStringLiteral("Vantle on %1").arg(hostName);
}

QString machineName() {
    return displayName(HostInfo::localizedName(), HostInfo::hostName());
}

QString linuxModelName(const std::optional<QString>& productName) {
    if (productName && !productName->trimmed().isEmpty())
        return productName->trimmed();
    return QStringLiteral("Computer");
}

std::optional<QString> parseSystemProfilerModelName(const QByteArray& output) {
    const auto text = decodeUtf8(output);
    if (!text)
        return std::nullopt;
    const QString key = QStringLiteral("Model Name:");
    for (const QString& rawLine : text->split('\n', Qt::SkipEmptyParts)) {
        const QString line = trimSpacesAndTabs(rawLine);
        if (line.startsWith(key))
            return trimSpacesAndTabs(QString(line).remove(key));
    }
    return std::nullopt;
}

QString productNameFromRegistryData(const QByteArray& data) {
    const QString text = decodeUtf8(data).value_or(QString());
    qsizetype start = 0, end = text.size();
    auto trimmed = [&](qsizetype i) { return text[i] == QChar(0) || text[i] == ' '; };
    while (start < end && trimmed(start))
        ++start;
    while (end > start && trimmed(end - 1))
        --end;
    return text.mid(start, end - start);
}

QString modelNameForIdentifier(const QString& identifier) {
    // Containment in this order: "macpro" must win over "imac" for iMacPro.
    static const std::pair<const char*, const char*> kRules[] = {
        {"macbookair", "MacBook Air"},
        {"macbookpro", "MacBook Pro"},
        {"macbook", "MacBook"},
        {"macmini", "Mac mini"},
        {"macstudio", "Mac Studio"},
        {"macpro", "Mac Pro"},
        {"imac", "iMac"},
    };
    const QString lower = identifier.toLower();
    for (const auto& [needle, name] : kRules)
        if (lower.contains(QLatin1String(needle)))
            return QString::fromLatin1(name);
    return QStringLiteral("Mac");
}

QString macModelName(const std::optional<QString>& systemProfilerName, const QString& productName,
                     const QString& modelIdentifier) {
    if (systemProfilerName && !systemProfilerName->isEmpty())
        return *systemProfilerName;
    if (!productName.isEmpty())
        return productName;
    return modelNameForIdentifier(modelIdentifier);
}

QString macOSVersionText(int major, int minor, int patch) {
    QString text = QStringLiteral("macOS %1.%2").arg(major).arg(minor);
    if (patch >= 1)
        text += QStringLiteral(".%1").arg(patch);
    return text;
}

} // namespace vantle::DeviceInfo
