#include "protocol/wire_error.h"

namespace vantle {

QString WireError::message() const {
    QString text;
    switch (kind) {
    case Kind::invalidJson: text = QStringLiteral("not valid JSON for this record"); break;
    case Kind::missingField: text = QStringLiteral("required key missing or null"); break;
    case Kind::wrongType: text = QStringLiteral("value of the wrong JSON type"); break;
    case Kind::invalidNumber: text = QStringLiteral("number not integral or out of range"); break;
    case Kind::invalidBase64: text = QStringLiteral("invalid base64"); break;
    case Kind::invalidUuid: text = QStringLiteral("invalid UUID"); break;
    case Kind::nonFiniteNumber: text = QStringLiteral("number is NaN or infinite"); break;
    }
    return field.isEmpty() ? text : field + QStringLiteral(": ") + text;
}

} // namespace vantle
