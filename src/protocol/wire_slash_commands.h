#pragma once

#include "protocol/wire_record.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace vantle {

struct WireSlashCommand {
    QString command; // as typed, beginning with "/"
    QString description;
    bool isCustom = false;

    static constexpr auto wireFields() {
        using R = WireSlashCommand;
        return std::tuple{wireField("command", &R::command),
                          wireField("description", &R::description),
                          wireField("isCustom", &R::isCustom)};
    }
    bool operator==(const WireSlashCommand&) const = default;
};

// "slash_commands_list"
struct WireSlashCommandsList {
    QUuid sessionID;
    QList<WireSlashCommand> commands;

    static constexpr auto wireFields() {
        using R = WireSlashCommandsList;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("commands", &R::commands)};
    }
    bool operator==(const WireSlashCommandsList&) const = default;
};

} // namespace vantle
