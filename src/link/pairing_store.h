#pragma once

#include "link/pairing_throttle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vantle {

// The pairing code and the device ids of the phones that have paired, kept in
// "pairing.json" in the support folder. The code is made on the first start
// and stays until every pairing is revoked, which makes a new one.
class PairingStore {
public:
    // The code alphabet: upper-case letters without I and O, digits 2 to 9.
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr int kCodeLength = 6;

    // The one store of the process, made on first use from any thread.
    static PairingStore& shared();

    // Loads the file; when it is missing, unreadable, undecodable or holds no
    // code, makes a new code with no paired devices and saves at once. A file
    // of the user's that could not be used is first kept aside beside it, and
    // resetNotice() says so.
    PairingStore();

    // When the pairings on file could not be read and were reset: one line for
    // the user naming where the old file is kept.
    const std::optional<QString>& resetNotice() const { return resetNotice_; }

    // Never empty; trimmed and upper-cased, the form in which it is compared.
    // Main thread only: revoking replaces it.
    const QString& code() const { return code_; }

    // Forgets every paired phone and makes a new code, so that a phone that
    // knew the old one cannot pair with it again, and the guesses at the old
    // code with it; saved at once.
    void revokeAll();

    // Changed directly by callers on the main thread, then saved.
    QSet<QUuid> pairedDevices;
    // The name each paired phone paired under (`shownPhoneName`), for the
    // user's list; a device paired before names were kept has none.
    QHash<QUuid, QString> deviceNames;
    // Pairs `deviceID` under `name`; saved by the caller.
    void pair(const QUuid& deviceID, const QString& name);
    // The latest wrong or missing codes, so that a restart does not hand out
    // a fresh allowance of guesses.
    QList<PairingThrottle::Failure> failedGuesses;

    // Writes the file atomically (mode 0600). False when it could not be
    // written: the old file is then untouched, the state in memory stays and a
    // later save tries again. Callers may ignore it.
    bool save() const;

    // Why the last save failed (the system's words, such as "Read-only file
    // system"), or nothing when it succeeded: the pairing is then kept in
    // memory only, and a restart needs the code again.
    const std::optional<QString>& saveFailure() const { return saveFailure_; }
    // Called after a save whose outcome differs from the one before.
    std::function<void()> onSaveFailureChange;

    static QString generateCode();

    // The file's path; the support folder is created (mode 0700) on each call.
    static QString fileURL();

    struct Stored {
        QString code;
        QSet<QUuid> pairedDevices;
        QList<PairingThrottle::Failure> failedGuesses;
        QHash<QUuid, QString> deviceNames{};
    };
    // The file form: {"code": text, "pairedDevices": [UUID text, ...],
    // "failedGuesses": [{"address": text, "at": ms since 1970}, ...],
    // "deviceNames": {UUID text: name, ...}}, the first two required, unknown
    // keys ignored, UUIDs read in either case. A guess or a name that does not
    // read is left out: it must not cost the code or the pairings. Only the
    // latest guesses the throttle can use are kept, and names of paired
    // devices only, made printable.
    static std::optional<Stored> decode(const QByteArray& json);
    static QByteArray encode(const Stored& stored);

    PairingStore(const PairingStore&) = delete;
    PairingStore& operator=(const PairingStore&) = delete;

private:
    QString code_;
    std::optional<QString> resetNotice_;
    mutable std::optional<QString> saveFailure_;
};

} // namespace vantle
