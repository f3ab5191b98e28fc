// Dialog units, the measure of the dialog layouts: a horizontal unit is a quarter of the dialog
// font's average character width, a vertical one an eighth of its character height.
#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>

struct DialogUnits {
    explicit DialogUnits(const QFontMetrics& metrics)
        : x(metrics.horizontalAdvance(
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
            52.0 / 4.0),
          y(metrics.height() / 8.0) {}
    int X(int units) const { return static_cast<int>(units * x + 0.5); }
    int Y(int units) const { return static_cast<int>(units * y + 0.5); }
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }

    double x;
    double y;
};
