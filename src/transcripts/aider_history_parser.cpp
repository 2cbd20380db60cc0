#include "transcripts/aider_history_parser.h"

namespace vantle {

void AiderHistoryParser::addLine(QStringView line) {
    if (line.startsWith(QLatin1String("#### ")))
        append(line.mid(5), Role::user);
    else if (line.startsWith(QLatin1String("# aider chat started")) ||
             line.startsWith(QLatin1String("> ")) || line == QLatin1String(">"))
        return;
    else if (role_ != Role::none) // answers before the first input belong to no turn
        append(line, Role::assistant);
}

QList<WireChatMessage> AiderHistoryParser::finish() const {
    AiderHistoryParser done = *this;
    done.flush();
    if (done.keep_ >= 0 && done.messages_.size() > done.keep_)
        done.messages_.remove(0, done.messages_.size() - done.keep_);
    return std::move(done.messages_);
}

void AiderHistoryParser::append(QStringView line, Role role) {
    if (role_ != role) {
        flush();
        role_ = role;
    }
    if (buffered_)
        buffer_.append(QLatin1Char('\n'));
    buffer_.append(line);
    buffered_ = true;
}

void AiderHistoryParser::flush() {
    const QString text = buffer_.trimmed();
    buffer_.clear();
    buffered_ = false;
    if (role_ == Role::none || text.isEmpty())
        return;
    WireChatBlock block;
    block.type = QStringLiteral("text");
    block.text = text;
    WireChatMessage message;
    message.id = QStringLiteral("aider-%1").arg(made_);
    message.role = role_ == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
    message.blocks.append(block);
    message.ts = double(made_);
    messages_.append(std::move(message));
    ++made_;
    // Dropped in halves, so a long history does not shift the list per message.
    if (keep_ >= 0 && messages_.size() >= 2 * keep_ + 1)
        messages_.remove(0, messages_.size() - keep_);
}

} // namespace vantle
