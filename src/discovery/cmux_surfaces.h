#pragma once

#include "discovery/cmux_agent_scan.h"
#include "discovery/discovery_source.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace vantle {

// One workspace of cmux's list: its id as cmux wrote it and its name without
// leading status glyphs (the id when nothing else is left).
struct CmuxWorkspace {
    QString uuid;
    QString name;
    bool operator==(const CmuxWorkspace&) const = default;
};

// What the cmux surface scan needs of the cmux control-socket client.
class CmuxListing {
public:
    virtual ~CmuxListing() = default;
    // Whether anything is at the socket path; cmux is not asked when not.
    virtual bool socketExists() const = 0;
    // Empty when cmux cannot be reached or refuses.
    virtual QCoro::Task<QList<CmuxWorkspace>> listWorkspaces() = 0;
    virtual QCoro::Task<QStringList> listSurfaces(QString workspace) = 0;
    // cmux refused its last workspace listing for lack of authentication.
    virtual bool accessDenied() const = 0;
};

// One session per cmux workspace that has a surface: the surface that runs an
// agent, else the first one as a plain shell.
class CmuxSurfaceScanner final : public CmuxSurfaceSource {
public:
    CmuxSurfaceScanner(std::shared_ptr<CmuxListing> client, std::shared_ptr<CmuxAgentScan> agents);

    QCoro::Task<SourceScan> scan() override;
    bool accessDenied() const override;

private:
    std::shared_ptr<CmuxListing> client_;
    std::shared_ptr<CmuxAgentScan> agents_;
};

} // namespace vantle
