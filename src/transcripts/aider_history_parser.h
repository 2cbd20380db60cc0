#pragma once

#include "protocol/wire_chat.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace vantle {

// Turns the lines of an aider chat history into chat messages, one line at a
// time, so a history that grows can be read on from where the last read
// ended. Keeps only the newest messages when asked to; their ids still count
// every message made.
class AiderHistoryParser {
public:
    // `keptMessages` below 0 keeps them all.
    explicit AiderHistoryParser(qsizetype keptMessages = -1) : keep_(keptMessages) {}

    // One line of the history, without its line feed.
    void addLine(QStringView line);

    // The messages so far with the pending one flushed, oldest first.
    QList<WireChatMessage> finish() const;

private:
    enum class Role { none, user, assistant };

    void append(QStringView line, Role role);
    void flush();

    Role role_ = Role::none;
    QString buffer_;
    bool buffered_ = false; // the buffer holds at least one line, maybe an empty one
    qsizetype made_ = 0;
    QList<WireChatMessage> messages_;
    qsizetype keep_;
};

} // namespace vantle
