#pragma once

#include <QJsonObject>
#include <QString>

namespace vantle::test {

// Writes an event file into `folder` as the hook script does: every field the
// script writes, `type` and `cwd` as given, `ts` in seconds since the epoch,
// then `extra` on top (its "event_id" names the file when present), written
// aside and renamed into place. Returns the event id, empty when the file
// could not be written.
QString writeHookEvent(const QString& folder, const QString& type, const QString& cwd, double ts,
                       const QJsonObject& extra = {});

} // namespace vantle::test
