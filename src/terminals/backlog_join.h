#pragma once

#include <QStringList>

namespace vantle {

// Joins the live lines of a pane's pipe to the pane's backlog. The pipe opens
// before the backlog is read, so what the pane wrote in between is in both:
// at the end of the backlog and at the start of the live lines. It is kept
// once. Pure: no I/O, no clock.
class BacklogJoin {
public:
    // The backlog's last lines worth comparing.
    static constexpr qsizetype kJoinLines = 2000;

    explicit BacklogJoin(QStringList backlog);

    // The lines of one read of the live side (none when nothing came); gives
    // the new ones. While all that came lies inside the backlog short of its
    // end, the rest is still on its way and nothing is given yet; a read with
    // nothing decides with what came.
    QStringList feed(const QStringList& lines);

    bool joining() const { return joining_; }

private:
    bool insideShortOfEnd() const;

    QStringList backlog_;
    QStringList pending_;
    bool joining_ = true;
};

} // namespace vantle
