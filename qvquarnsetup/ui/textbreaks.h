// Words too wide for a wrapped label. Qt wraps a label's text only between words, so a word wider
// than the label (a path with a long folder name, an address) runs out of it and is cut off. Such
// a word gets a break opportunity (a zero-width space) between each two of its characters, so it
// wraps where the line ends; every other word stays as it is.
#pragma once

#include <QChar>
#include <QString>

class QFontMetrics;

inline constexpr QChar kBreakOpportunity(0x200B);

// `text` with break opportunities in each word wider than `width` pixels in `metrics`.
QString BreakableAnywhere(const QString& text, const QFontMetrics& metrics, int width);
// The text as it was before BreakableAnywhere.
QString WithoutBreakOpportunities(QString text);
