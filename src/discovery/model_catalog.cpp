#include "discovery/model_catalog.h"

#include <QRegularExpression>

namespace vantle {

std::optional<QString> ModelCatalog::modelFromCommandLine(const QString& commandLine,
                                                          const std::optional<QString>& fallback) {
    static const QRegularExpression separators(QStringLiteral("[ \\t]+"));
    const QStringList pieces = commandLine.split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (piece.startsWith(QLatin1String("--model=")))
            return piece.mid(8);
        if (piece.startsWith(QLatin1String("-m=")))
            return piece.mid(3);
        if ((piece == QLatin1String("--model") || piece == QLatin1String("-m")) &&
            i + 1 < pieces.size())
            return pieces[i + 1];
    }
    return fallback;
}

} // namespace vantle
