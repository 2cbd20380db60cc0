#pragma once

#include <QString>
#include <QStringList>

namespace vantle {

// Identifies a prompt by its set of option actions: each trimmed of line
// breaks at both ends, sorted by Unicode scalar values, joined with "|". The
// answer handler records it and the state passes compare against it, so both
// must use this one definition.
QString promptSignature(const QStringList& actions);

} // namespace vantle
