#include "transcripts/chat_signature.h"

#include <QHash>

namespace vantle {

size_t chatSignature(const QList<WireChatMessage>& messages) {
    size_t hash = qHash(messages.size());
    for (const WireChatMessage& message : messages) {
        hash = qHash(message.id, hash);
        for (const WireChatBlock& block : message.blocks) {
            hash = qHash(block.text.value_or(QString()), hash);
            hash = qHash(block.result.value_or(QString()), hash);
        }
    }
    return hash;
}

} // namespace vantle
