#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle::HostInfo {

// The machine's host name (the network name).
QString hostName();

// The name the user gave the machine: the pretty host name of
// /etc/machine-info (what desktop settings write), absent when none is set.
std::optional<QString> localizedName();

// "arm64" on aarch64, "x86_64" on x86_64, else the kernel's machine name.
QString architecture();

// The operating system's own description (PRETTY_NAME of /etc/os-release).
QString osPrettyName();

// Hardware model from firmware: the DMI product name, else the device-tree
// model; absent when neither is readable.
std::optional<QString> productName();

// The addresses a phone on the local network can reach this machine at:
// every interface's IPv4 and global IPv6 address that is up and not loopback.
QStringList networkAddresses();

// The IPv6 networks this machine's interfaces that are up sit on (address and
// prefix length), loopback included: their hosts are its neighbours.
QList<QPair<QHostAddress, int>> onLinkNetworks();

} // namespace vantle::HostInfo
