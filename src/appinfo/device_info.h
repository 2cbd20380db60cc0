#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle {

// What the phone is told about this machine after pairing. The protocol layer
// copies it field by field into its "pairing_offer" payload.
struct PairingOfferInfo {
    std::optional<QString> hostname; // absent when the system gives none
    QString displayName;
    QString model;
    QString architecture;
    QString osVersion;
    QString agentVersion;
};

// The description of this machine. Stateless except for the model name, which
// is worked out once per process and then served from a cache.
namespace DeviceInfo {

// Host and user-given names are read afresh on every call.
PairingOfferInfo pairingOffer();

// The hardware model, never empty; cached, safe to call from any thread.
QString modelName();

QString osVersion();  // PRETTY_NAME of /etc/os-release
QString appVersion(); // the build's version, "0.0.0" when it has none
QString appBuild();   // the build's number, "0" when it has none

// The user-given name, else the host name, else fallbackName().
QString displayName(const std::optional<QString>& localizedName, const QString& hostName);
// A name for this machine where none was given: "Vantle on <host>", or
// "Vantle on this computer" without a host name.
QString fallbackName(const QString& hostName);
// This machine's name as the user and the phone see it everywhere (pairing
// card, console, advertisement, pairing offer): displayName() of the pretty
// host name and the host name, read afresh.
QString machineName();

// On Linux: the firmware's product name, else a generic name.
QString linuxModelName(const std::optional<QString>& productName);

// The macOS path of the same description, as pure functions of what the
// system reports.

// The value of the first "Model Name:" line of `system_profiler
// SPHardwareDataType` (possibly empty); absent when no line has it or the
// output is not UTF-8.
std::optional<QString> parseSystemProfilerModelName(const QByteArray& output);
// The platform device's "product-name" data: UTF-8 with NULs and spaces trimmed.
QString productNameFromRegistryData(const QByteArray& data);
// A marketing name for a model identifier such as "MacBookPro18,3".
QString modelNameForIdentifier(const QString& identifier);
// System profiler, else product name, else the model identifier's table.
QString macModelName(const std::optional<QString>& systemProfilerName, const QString& productName,
                     const QString& modelIdentifier);
// "macOS 14.5", "macOS 15.0.1": the patch only when it is 1 or more.
QString macOSVersionText(int major, int minor, int patch);

} // namespace DeviceInfo

} // namespace vantle
