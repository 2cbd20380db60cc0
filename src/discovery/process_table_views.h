#pragma once

#include "platform/process_table.h"

#include <QSet>

namespace vantle {

// A table that reads every fact from another: a view overrides what it changes.
class ForwardingProcessTable : public ProcessTable {
public:
    explicit ForwardingProcessTable(const ProcessTable& base) : base_(&base) {}

    const ProcessTable& base() const { return *base_; }

    QList<qint32> allPids() const override { return base_->allPids(); }
    QStringList arguments(qint32 pid) const override { return base_->arguments(pid); }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        return base_->environmentVariable(pid, name);
    }
    QString workingDirectory(qint32 pid) const override { return base_->workingDirectory(pid); }
    QString openedFile(qint32 pid, int descriptor) const override {
        return base_->openedFile(pid, descriptor);
    }
    std::optional<ProcessRecord> record(qint32 pid) const override { return base_->record(pid); }
    std::optional<QDateTime> startTime(qint32 pid) const override { return base_->startTime(pid); }
    std::optional<quint64> writtenBytes(qint32 pid) const override {
        return base_->writtenBytes(pid);
    }
    std::optional<quint64> wakeups(qint32 pid) const override { return base_->wakeups(pid); }

private:
    const ProcessTable* base_;
};

// A view of another table that lists only the given processes and their
// descendants, so that a test sees only what it started. Every other fact is
// the underlying table's.
class SubtreeProcessTable final : public ForwardingProcessTable {
public:
    SubtreeProcessTable(const ProcessTable& base, QSet<qint32> roots)
        : ForwardingProcessTable(base), roots_(std::move(roots)) {}

    QList<qint32> allPids() const override;

private:
    QSet<qint32> roots_;
};

} // namespace vantle
