#include "screen_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantle::test {

namespace {

std::optional<QString> optionalText(const QJsonValue& value, const QString& key, QString& error) {
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        error = key + " must be a string or null";
    return value.toString();
}

bool readNow(const QString& text, const QTimeZone& zone, QDateTime& now) {
    const qsizetype t = text.indexOf(u'T');
    if (t < 0)
        return false;
    const QString clock = text.mid(t + 1);
    const bool instant = clock.endsWith(u'Z') || clock.contains(u'+') || clock.contains(u'-');
    if (instant) {
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid())
            return false;
        now = parsed.toTimeZone(zone);
        return true;
    }
    const QDate date = QDate::fromString(text.left(t), Qt::ISODate);
    const QTime time = QTime::fromString(clock, Qt::ISODateWithMs);
    if (!date.isValid() || !time.isValid())
        return false;
    now = QDateTime(date, time, zone);
    // A wall time that the zone skips would silently move: demand an instant instead.
    return now.isValid() && now.time() == time;
}

bool readLines(const QJsonArray& array, QStringList& lines) {
    for (const QJsonValue& item : array) {
        if (item.isString()) {
            lines.append(item.toString());
        } else if (item.isObject() && item[u"repeat"].isString() && item[u"count"].isDouble()) {
            for (int i = 0; i < item[u"count"].toInt(); ++i)
                lines.append(item[u"repeat"].toString());
        } else {
            return false;
        }
    }
    return true;
}

bool readExpected(const QJsonObject& object, AgentScreenState& state, QString& error) {
    const auto kind = AgentScreenState::kindFromRawValue(object[u"kind"].toString());
    if (!kind) {
        error = "expect.kind is not a kind";
        return false;
    }
    state.kind = *kind;
    state.question = optionalText(object[u"question"], "expect.question", error);
    state.status = optionalText(object[u"status"], "expect.status", error);
    state.mode = optionalText(object[u"mode"], "expect.mode", error);
    const QJsonValue retry = object[u"retrySeconds"];
    if (retry.isDouble())
        state.retrySeconds = retry.toInteger();
    else if (!retry.isUndefined() && !retry.isNull())
        error = "expect.retrySeconds must be a number";
    state.strongPrompt = object[u"strongPrompt"].toBool(false);
    for (const QJsonValue& option : object[u"options"].toArray()) {
        const QJsonArray pair = option.toArray();
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
            error = "expect.options entries are [label, send]";
            break;
        }
        state.options.append({pair[0].toString(), pair[1].toString()});
    }
    for (const QString& key : object.keys()) {
        static const QStringList known{"kind", "question",     "options",     "status",
                                       "mode", "retrySeconds", "strongPrompt"};
        if (!known.contains(key))
            error = "unknown key expect." + key;
    }
    return error.isEmpty();
}

void readCase(const QString& file, const QJsonObject& object, std::vector<ScreenFixture>& out) {
    ScreenFixture base;
    base.file = file;
    base.name = object[u"name"].toString();
    base.intended = object[u"intended"].toString();
    QString error;
    if (base.name.isEmpty())
        error = "case without a name";
    base.zone = QTimeZone(object[u"zone"].toString(QStringLiteral("UTC")).toUtf8());
    if (error.isEmpty() && !base.zone.isValid())
        error = "unknown zone";
    if (error.isEmpty() && !readNow(object[u"now"].toString(QStringLiteral("2025-06-15T12:00:00")),
                                    base.zone, base.now))
        error = "unreadable or skipped \"now\"";
    if (error.isEmpty() && !readLines(object[u"lines"].toArray(), base.lines))
        error = "lines hold strings or {repeat, count}";
    if (error.isEmpty())
        readExpected(object[u"expect"].toObject(), base.expected, error);

    QList<std::optional<QString>> agents;
    if (object.contains(u"agents")) {
        for (const QJsonValue& agent : object[u"agents"].toArray())
            agents.append(optionalText(agent, "agents", error));
    } else {
        agents.append(optionalText(object[u"agent"], "agent", error));
    }
    if (agents.isEmpty())
        error = "empty agents list";
    base.loadError = error;
    for (const auto& agent : agents) {
        ScreenFixture fixture = base;
        fixture.agent = agent;
        out.push_back(fixture);
    }
}

} // namespace

std::vector<ScreenFixture> loadScreenFixtures(const QString& folder) {
    std::vector<ScreenFixture> fixtures;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        ScreenFixture missing;
        missing.file = folder;
        missing.name = QStringLiteral("no-fixtures");
        missing.loadError = "no fixture files in " + folder;
        fixtures.push_back(missing);
    }
    for (const QString& name : files) {
        QFile file(QDir(folder).filePath(name));
        QJsonParseError parseError;
        const QJsonDocument document = file.open(QIODevice::ReadOnly)
                                           ? QJsonDocument::fromJson(file.readAll(), &parseError)
                                           : QJsonDocument();
        if (!document.isArray()) {
            ScreenFixture broken;
            broken.file = name;
            broken.name = QStringLiteral("unreadable");
            broken.loadError = "not a JSON array: " + parseError.errorString();
            fixtures.push_back(broken);
            continue;
        }
        for (const QJsonValue& item : document.array())
            readCase(name, item.toObject(), fixtures);
    }
    return fixtures;
}

QString describe(const AgentScreenState& state) {
    auto text = [](const std::optional<QString>& value) {
        return value ? "\"" + *value + "\"" : QStringLiteral("none");
    };
    QStringList options;
    for (const auto& option : state.options)
        options.append("[" + option.label + " -> " + option.send + "]");
    return QStringLiteral("kind=%1 question=%2 options=%3 status=%4 mode=%5 retry=%6 strong=%7")
        .arg(AgentScreenState::rawValue(state.kind), text(state.question), options.join(u' '),
             text(state.status), text(state.mode),
             state.retrySeconds ? QString::number(*state.retrySeconds) : QStringLiteral("none"),
             state.strongPrompt ? QStringLiteral("true") : QStringLiteral("false"));
}

void PrintTo(const ScreenFixture& fixture, std::ostream* out) {
    *out << qPrintable(fixture.file + " / " + fixture.name);
}

} // namespace vantle::test
