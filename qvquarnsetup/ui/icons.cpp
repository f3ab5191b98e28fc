/*
 * Draws the setup's two icons with QPainter at several sizes and caches each one in a
 * function-local static QIcon that is built on the first call. Every coordinate is a fraction of
 * the side length, so a single drawing serves every size. The drawn shield is used only when the
 * current style offers no elevation shield of its own.
 */
#include "icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace {

QPixmap ShieldPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A heraldic shield: flat top, sides curving to a point.
    QPainterPath shield;
    shield.moveTo(0.5 * s, 0.04 * s);
    shield.lineTo(0.90 * s, 0.16 * s);
    shield.cubicTo(0.90 * s, 0.56 * s, 0.76 * s, 0.80 * s, 0.5 * s, 0.96 * s);
    shield.cubicTo(0.24 * s, 0.80 * s, 0.10 * s, 0.56 * s, 0.10 * s, 0.16 * s);
    shield.closeSubpath();
    // The pen width scales with the size: 16 pixels gives a 1-pixel outline and 64 pixels gives a
    // 4-pixel one.
    painter.setPen(QPen(QColor(40, 60, 110), s / 16.0));
    painter.setBrush(QColor(250, 200, 40));
    painter.drawPath(shield);
    // Quarters in two colours, so the mark stays recognisable at 16 pixels.
    painter.setClipPath(shield);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(45, 110, 200));
    // The top-left and bottom-right quarters are painted blue over the yellow fill, split at 0.5
    // of the width and 0.52 of the height.
    painter.drawRect(QRectF(0, 0, 0.5 * s, 0.52 * s));
    painter.drawRect(QRectF(0.5 * s, 0.52 * s, 0.5 * s, 0.5 * s));
    painter.setClipping(false);
    painter.setPen(QPen(QColor(40, 60, 110), s / 16.0));
    painter.setBrush(Qt::NoBrush);
    // The outline is drawn again because the clipped quarters cover the inner half of the first
    // stroke, which is centred on the path.
    painter.drawPath(shield);
    return pixmap;
}

QPixmap ApplicationPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 90, 150));
    painter.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.18 * s, 0.18 * s);
    // A ring with a tail: the product's initial.
    painter.setPen(QPen(Qt::white, 0.12 * s, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(0.24 * s, 0.22 * s, 0.50 * s, 0.50 * s));
    painter.drawLine(QPointF(0.58 * s, 0.62 * s), QPointF(0.78 * s, 0.82 * s));
    return pixmap;
}

QIcon IconFrom(QPixmap (*draw)(int)) {
    QIcon icon;
    // Each size is drawn on its own rather than scaled, so QIcon can hand out an exact pixmap for
    // 16, 20, 24, 32, 48 or 64 pixels.
    for (const int size : {16, 20, 24, 32, 48, 64}) {
        icon.addPixmap(draw(size));
    }
    return icon;
}

} // namespace

QIcon ApplicationIcon() {
    static const QIcon icon = IconFrom(&ApplicationPixmap);
    return icon;
}

QIcon ElevationShieldIcon() {
    // The style is asked on every call and only the drawn fallback is cached, so a style that
    // gains a shield is followed.
    const QIcon styleShield = QApplication::style()->standardIcon(QStyle::SP_VistaShield);
    if (!styleShield.isNull()) {
        return styleShield;
    }
    static const QIcon icon = IconFrom(&ShieldPixmap);
    return icon;
}
