#include "link/pairing_store.h"

#include "link/phone_name.h"

#include "appinfo/app_paths.h"
#include "link/crypto.h"
#include "link/link_log.h"
#include "link/pairing_code.h"
#include "platform/atomic_file.h"
#include "runtime/clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

static_assert(sizeof(PairingStore::kAlphabet) - 1 == 32);

PairingStore& PairingStore::shared() {
    static PairingStore store;
    return store;
}

PairingStore::PairingStore() {
    const FileRead read = readOwnFile(fileURL(), 1024 * 1024);
    if (read.ok) {
        if (auto stored = decode(read.data)) {
            // Compared in the phone's form, so a code kept in lower case still pairs.
            code_ = normalizePairingCode(stored->code);
            if (!code_.isEmpty()) {
                pairedDevices = stored->pairedDevices;
                failedGuesses = stored->failedGuesses;
                deviceNames = stored->deviceNames;
                return;
            }
        }
    }
    if (!read.missing) {
        qCDebug(lcLink) << "pairing file unreadable; a new code replaces it";
        // Kept, so that the phones it named are not lost without a word. What
        // is no file of the user's is left where it is.
        const QString stamp = fileURL() + QStringLiteral(".unreadable-") +
                              Clock::current().now().toUTC().toString("yyyyMMdd'T'HHmmss'Z'");
        QString aside = stamp;
        bool kept = false;
        // Never over an earlier one: a second in which two starts failed.
        for (int n = 2; !read.foreign && !kept && n < 10; ++n) {
            kept = moveAside(fileURL(), aside);
            if (!kept)
                aside = stamp + QStringLiteral("-%1").arg(n);
        }
        if (read.foreign)
            resetNotice_ =
                QStringLiteral("%1 is not a file of your own (a FIFO, a link, a folder or another "
                               "user's file); it is left as it is, so the pairings were reset "
                               "and the new pairing code is kept in memory only. Move it away "
                               "and start the agent again to keep pairings across restarts")
                    .arg(fileURL());
        else if (kept)
            resetNotice_ = QStringLiteral("the pairings could not be read and were reset (a new "
                                          "pairing code); the old file is kept at %1")
                               .arg(aside);
        else
            resetNotice_ = QStringLiteral("the pairings in %1 could not be read and were reset "
                                          "(a new pairing code)")
                               .arg(fileURL());
    }
    code_ = generateCode();
    save();
}

QString PairingStore::fileURL() {
    const QString folder = AppPaths::supportDirectory();
    AppPaths::ensureDirectory(folder);
    return folder + "/pairing.json";
}

QString PairingStore::generateCode() {
    // 32 divides 256, so one random byte masked to five bits is an unbiased draw.
    QByteArray draw = crypto::randomBytes(kCodeLength).value_or(QByteArray());
    if (draw.size() != kCodeLength) {
        draw.clear();
        for (int i = 0; i < kCodeLength; ++i)
            draw.append(char(QRandomGenerator::system()->generate()));
    }
    QString code;
    for (char byte : draw)
        code += QChar::fromLatin1(kAlphabet[uchar(byte) & 0x1F]);
    return code;
}

std::optional<PairingStore::Stored> PairingStore::decode(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue code = object.value("code");
    const QJsonValue devices = object.value("pairedDevices");
    if (!code.isString() || !devices.isArray())
        return std::nullopt;
    Stored stored;
    stored.code = code.toString();
    for (const QJsonValue& entry : devices.toArray()) {
        // Only the 36-character form, as the file is written; QUuid would also
        // take braces.
        const QString text = entry.toString();
        const QUuid id = QUuid::fromString(text);
        if (!entry.isString() || text.size() != 36 ||
            (id.isNull() && text != QUuid().toString(QUuid::WithoutBraces)))
            return std::nullopt;
        stored.pairedDevices.insert(id);
    }
    for (const QJsonValue& entry : object.value("failedGuesses").toArray()) {
        const QJsonValue address = entry.toObject().value("address");
        const QJsonValue at = entry.toObject().value("at");
        // Whole milliseconds from 1970 up to where doubles still hold them.
        const double ms = at.toDouble();
        if (!address.isString() || !at.isDouble() || !(ms >= 0 && ms <= 9e15))
            continue;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
        if (when.isValid())
            stored.failedGuesses.append({address.toString(), when});
    }
    stored.failedGuesses = PairingThrottle::latest(std::move(stored.failedGuesses));
    const QJsonObject names = object.value("deviceNames").toObject();
    for (auto entry = names.begin(); entry != names.end(); ++entry) {
        const QUuid id = QUuid::fromString(entry.key());
        if (entry.key().size() == 36 && stored.pairedDevices.contains(id) &&
            entry.value().isString())
            stored.deviceNames.insert(id, shownPhoneName(entry.value().toString()));
    }
    return stored;
}

QByteArray PairingStore::encode(const Stored& stored) {
    QJsonArray devices;
    for (const QUuid& id : stored.pairedDevices)
        devices.append(id.toString(QUuid::WithoutBraces).toUpper());
    QJsonArray guesses;
    for (const PairingThrottle::Failure& failure : stored.failedGuesses)
        guesses.append(QJsonObject{{"address", failure.address},
                                   {"at", double(failure.at.toMSecsSinceEpoch())}});
    QJsonObject object;
    object.insert("code", stored.code);
    object.insert("pairedDevices", devices);
    if (!guesses.isEmpty())
        object.insert("failedGuesses", guesses);
    QJsonObject names;
    for (auto entry = stored.deviceNames.cbegin(); entry != stored.deviceNames.cend(); ++entry)
        if (stored.pairedDevices.contains(entry.key()))
            names.insert(entry.key().toString(QUuid::WithoutBraces).toUpper(), entry.value());
    if (!names.isEmpty())
        object.insert("deviceNames", names);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void PairingStore::revokeAll() {
    const QString old = code_;
    do
        code_ = generateCode();
    while (code_ == old);
    pairedDevices.clear();
    deviceNames.clear();
    failedGuesses.clear();
    save();
}

void PairingStore::pair(const QUuid& deviceID, const QString& name) {
    pairedDevices.insert(deviceID);
    deviceNames.insert(deviceID, name);
}

namespace {
// Something at the path that is no file of the user's: a write would put a
// file in its place (a rename replaces a FIFO or a link), so it is not made.
bool foreignAt(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) || info.st_uid != ::geteuid();
}
} // namespace

bool PairingStore::save() const {
    const QString path = fileURL();
    const bool foreign = foreignAt(path);
    const bool saved =
        !foreign &&
        writeFileAtomically(path, encode(Stored{code_, pairedDevices, failedGuesses, deviceNames}),
                            0600);
    std::optional<QString> failure;
    if (foreign) {
        failure = QStringLiteral("%1 is no file of yours and is not written over").arg(path);
    } else if (!saved) {
        qCDebug(lcLink) << "pairing file could not be written; kept in memory";
        failure = AppPaths::writeProblem(AppPaths::supportDirectory())
                      .value_or(QStringLiteral("the file could not be written"));
    }
    if (failure != saveFailure_) {
        saveFailure_ = failure;
        if (onSaveFailureChange)
            onSaveFailureChange();
    }
    return saved;
}

} // namespace vantle
