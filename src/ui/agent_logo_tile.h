#pragma once

#include "ui/palette.h"
#include "ui/svg_logo.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace vantle {

// The three agent marks: simple marks of our own, one per agent, within
// their view boxes.
namespace AgentLogos {
const SVGLogo& claudeCode();
const SVGLogo& codex();
const SVGLogo& openCode();
} // namespace AgentLogos

// A square tile in the agent's colour with its mark, or a code symbol for any
// other agent kind. Kind names are compared exactly.
class AgentLogoTile : public QWidget {
    Q_OBJECT
public:
    AgentLogoTile(const QString& kind, qreal size, QWidget* parent = nullptr);

    static QColor tileColor(const QString& kind);
    // The border's opacity: visible only on the nearly white tile.
    static qreal borderOpacity(const QString& kind);
    // The border drawn in `appearance`: the faint dark one of the white tile,
    // a light rim around a nearly black tile on the dark popover (where it
    // would vanish otherwise), else none (an invalid colour).
    static QColor borderColor(const QString& kind, Appearance appearance);
    // The mark of a kind and the side of its square frame; absent for the code symbol.
    static const SVGLogo* logo(const QString& kind);
    static qreal logoFrame(const QString& kind, qreal size);
    static qreal cornerRadius(qreal size) { return 0.28 * size; }
    static qreal symbolSize(qreal size) { return 0.46 * size; }

    QString kind() const { return kind_; }
    qreal tileSize() const { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString kind_;
    qreal size_;
};

} // namespace vantle
