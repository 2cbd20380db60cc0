#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace vantle {

// The round status dot; while live, a ring grows from the dot's size to 2.1
// times it and fades out, every 1.6 s.
class BrandDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 1600;
    static constexpr qreal kPulseScale = 2.1;

    BrandDot(QColor color, qreal size, bool live, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    qreal dotSize() const { return size_; }
    bool live() const { return live_; }
    // Whether the ring pulses; set once, when the dot first comes on screen live.
    bool pulse() const { return pulse_; }
    // The ring's scale and opacity now.
    qreal ringScale() const;
    qreal ringOpacity() const;
    QVariantAnimation* pulseAnimation() const { return animation_; }

    void setColor(const QColor& color);
    // A change while on screen neither starts nor stops the pulse.
    void setLive(bool live) { live_ = live; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    qreal size_;
    bool live_;
    bool pulse_ = false;
    QVariantAnimation* animation_ = nullptr;
};

} // namespace vantle
