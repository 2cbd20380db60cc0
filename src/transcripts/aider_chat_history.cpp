#include "transcripts/aider_chat_history.h"

#include "platform/bounded_file.h"
#include "transcripts/transcripts_log.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace vantle::AiderChatHistory {

namespace {

class Builder {
public:
    void userLine(const QString& text) {
        if (role_ != Role::user) {
            flush();
            role_ = Role::user;
        }
        buffer_.append(text);
    }
    void answerLine(const QString& text) {
        if (role_ == Role::none)
            return; // answers before the first input belong to no turn
        if (role_ != Role::assistant) {
            flush();
            role_ = Role::assistant;
        }
        buffer_.append(text);
    }
    QList<WireChatMessage> finish() {
        flush();
        return std::move(messages_);
    }

private:
    enum class Role { none, user, assistant };

    void flush() {
        const QString text = buffer_.join(QLatin1Char('\n')).trimmed();
        buffer_.clear();
        if (role_ == Role::none || text.isEmpty())
            return;
        const qsizetype index = messages_.size();
        WireChatBlock block;
        block.type = QStringLiteral("text");
        block.text = text;
        WireChatMessage message;
        message.id = QStringLiteral("aider-%1").arg(index);
        message.role = role_ == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
        message.blocks.append(block);
        message.ts = double(index);
        messages_.append(std::move(message));
    }

    Role role_ = Role::none;
    QStringList buffer_;
    QList<WireChatMessage> messages_;
};

} // namespace

std::optional<QString> url(const QString& cwd) {
    const QString path = cwd + QLatin1Char('/') + QLatin1String(kFileName);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return path;
}

QList<WireChatMessage> chatMessages(const QString& path) {
    const QFileInfo info(path);
    const BoundedRead read = readBoundedFileInFolder(info.path(), info.fileName(), kMaxBytes);
    if (!read.ok()) {
        qCDebug(lcTranscripts) << "Aider chat history unreadable:" << path;
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(read.bytes);
    if (decoder.hasError()) {
        qCDebug(lcTranscripts) << "Aider chat history is not UTF-8:" << path;
        return {};
    }
    return chatMessagesOfText(text);
}

QList<WireChatMessage> chatMessagesOfText(const QString& text) {
    Builder builder;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("#### ")))
            builder.userLine(line.mid(5));
        else if (line.startsWith(QLatin1String("# aider chat started")) ||
                 line.startsWith(QLatin1String("> ")) || line == QLatin1String(">"))
            continue;
        else
            builder.answerLine(line);
    }
    return builder.finish();
}

} // namespace vantle::AiderChatHistory
