#include "terminals/tmux_output_notices.h"

#include "platform/detached_tasks.h"
#include "terminals/terminals_log.h"

#include <QProcess>

namespace vantle {

TmuxOutputNotices::TmuxOutputNotices(Tmux tmux, QObject* parent)
    : QObject(parent), tmux_(std::move(tmux)) {}

TmuxOutputNotices::~TmuxOutputNotices() {
    const QStringList sessions = clients_.keys();
    for (const QString& session : sessions)
        drop(session);
}

std::optional<quint64> TmuxOutputNotices::count(const QString& paneID) {
    const auto session = sessionOfPane_.constFind(paneID);
    if (session == sessionOfPane_.cend()) {
        if (!lookingUp_.contains(paneID))
            DetachedTasks::start(watch(paneID));
        return std::nullopt;
    }
    const auto client = clients_.constFind(*session);
    if (client == clients_.cend()) {
        startClient(*session);
        return std::nullopt;
    }
    if (!(*client)->attached)
        return std::nullopt;
    return counts_.value(paneID, 0);
}

QCoro::Task<void> TmuxOutputNotices::watch(QString paneID) {
    std::weak_ptr<int> alive = alive_;
    lookingUp_.insert(paneID);
    QStringList args{"display-message", "-p", "-t", paneID, "#{session_id}"};
    const CommandResult result = co_await tmux_.run(std::move(args));
    if (alive.expired())
        co_return;
    lookingUp_.remove(paneID);
    const QString session = result.output.trimmed();
    if (!result.ok || !session.startsWith(QLatin1Char('$'))) {
        qCDebug(lcTerminals) << "no tmux session found for pane" << paneID;
        co_return;
    }
    sessionOfPane_.insert(paneID, session);
    if (!clients_.contains(session))
        startClient(session);
}

void TmuxOutputNotices::startClient(const QString& sessionID) {
    auto client = std::make_shared<Client>();
    client->process = new QProcess(this);
    clients_.insert(sessionID, client);
    QProcess* process = client->process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setWorkingDirectory(QStringLiteral("/"));
    std::weak_ptr<Client> weak = client;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, sessionID, weak] {
        if (const auto held = weak.lock(); held && clients_.value(sessionID) == held)
            take(sessionID);
    });
    connect(process, &QProcess::finished, this, [this, sessionID, weak] {
        if (const auto held = weak.lock(); held && clients_.value(sessionID) == held)
            drop(sessionID);
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, sessionID, weak](QProcess::ProcessError) {
                if (const auto held = weak.lock(); held && clients_.value(sessionID) == held)
                    drop(sessionID);
            });
    // Standard input stays open: the client ends when it closes.
    process->start(tmux_.path(),
                   {QStringLiteral("-C"), QStringLiteral("attach-session"), QStringLiteral("-t"),
                    sessionID, QStringLiteral("-f"), QStringLiteral("read-only,ignore-size")});
}

void TmuxOutputNotices::take(const QString& sessionID) {
    const std::shared_ptr<Client> client = clients_.value(sessionID);
    const QByteArray bytes = client->process->readAllStandardOutput();
    const TmuxControlLines::Notices notices = client->lines.feed(bytes);
    if (notices.attached && !client->attached) {
        client->attached = true;
        // Counted from here on: what came before no read has seen either way.
        for (auto it = sessionOfPane_.cbegin(); it != sessionOfPane_.cend(); ++it)
            if (*it == sessionID)
                counts_.remove(it.key());
    }
    for (const QString& pane : notices.outputOf)
        ++counts_[pane];
    if (notices.exited)
        drop(sessionID);
}

void TmuxOutputNotices::drop(const QString& sessionID) {
    const std::shared_ptr<Client> client = clients_.take(sessionID);
    for (auto it = sessionOfPane_.begin(); it != sessionOfPane_.end();) {
        if (*it == sessionID) {
            counts_.remove(it.key());
            it = sessionOfPane_.erase(it);
        } else {
            ++it;
        }
    }
    if (!client)
        return;
    QProcess* process = client->process;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        // Killed, a client is gone at once; only its exit is collected here.
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

void TmuxOutputNotices::keepOnly(const QSet<QString>& panes) {
    QSet<QString> sessions;
    for (auto it = sessionOfPane_.begin(); it != sessionOfPane_.end();) {
        if (panes.contains(it.key())) {
            sessions.insert(*it);
            ++it;
        } else {
            counts_.remove(it.key());
            it = sessionOfPane_.erase(it);
        }
    }
    const QStringList watched = clients_.keys();
    for (const QString& session : watched)
        if (!sessions.contains(session))
            drop(session);
}

} // namespace vantle
