#include "app/storage_problem.h"

#include "appinfo/app_paths.h"

#include <QStringList>

namespace vantle {

QString storageProblemLine(const std::optional<QString>& pairingFailure, bool identityKept) {
    QStringList lost;
    QString why;
    if (pairingFailure) {
        lost << QStringLiteral("the pairing");
        why = *pairingFailure;
    }
    if (!identityKept) {
        lost << QStringLiteral("this machine's identity");
        if (why.isEmpty())
            why = AppPaths::writeProblem(AppPaths::supportDirectory())
                      .value_or(QStringLiteral("the secret store did not take the key"));
    }
    if (lost.isEmpty())
        return {};
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    return QStringLiteral("cannot keep %1 (%2): a paired phone will need the code again after a "
                          "restart")
        .arg(lost.join(QStringLiteral(" and ")), why);
}

} // namespace vantle
