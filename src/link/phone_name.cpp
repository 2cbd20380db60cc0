#include "link/phone_name.h"

#include <algorithm>

namespace vantle {

namespace {

bool printsAsIs(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
    }
}

} // namespace

QString shownPhoneName(const QString& announced) {
    QString shown;
    shown.reserve(std::min(announced.size(), kShownPhoneNameLength));
    for (qsizetype i = 0; i < announced.size() && shown.size() < kShownPhoneNameLength; ++i) {
        const QChar c = announced[i];
        // A pair of surrogates is one printing character; a lone one is not.
        if (c.isHighSurrogate() && i + 1 < announced.size() && announced[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, announced[i + 1]);
            const QChar::Category category = QChar::category(code);
            if (shown.size() + 2 > kShownPhoneNameLength)
                break;
            if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned ||
                category == QChar::Other_Format)
                shown.append(u'?');
            else
                shown.append(announced.mid(i, 2));
            ++i;
            continue;
        }
        shown.append(printsAsIs(c) ? c : QChar(u'?'));
    }
    return shown;
}

QString quotedPhoneName(const QString& name) {
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted.append(u'"');
    for (QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted.append(u'\\');
        quoted.append(c);
    }
    quoted.append(u'"');
    return quoted;
}

} // namespace vantle
