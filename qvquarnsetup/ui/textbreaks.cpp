/*
 * Makes words in a label's text breakable when they are too wide. BreakableAnywhere walks the text
 * word by word and measures each word. A word wider than the given width goes through BrokenWord,
 * which puts a zero-width break opportunity between its graphemes. WithoutBreakOpportunities
 * removes these marks again.
 */
#include "textbreaks.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

namespace {

// The word with a break opportunity between each two characters as the reader sees them
// (grapheme clusters: an accent stays with its letter).
QString BrokenWord(const QString& word) {
    QString broken;
    broken.reserve(word.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    qsizetype from = 0;
    // toNextBoundary returns -1 past the end, which ends the loop. The first boundary lies after
    // the first grapheme, so no break goes in front of it: "ab" becomes "a", break, "b", and a
    // single grapheme gets none.
    for (qsizetype to = graphemes.toNextBoundary(); to > 0; to = graphemes.toNextBoundary()) {
        if (from > 0) {
            broken += kBreakOpportunity;
        }
        broken += word.mid(from, to - from);
        from = to;
    }
    return broken;
}

} // namespace

QString BreakableAnywhere(const QString& text, const QFontMetrics& metrics, int width) {
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        // A word is a run of non-space characters. The spaces between words are copied unchanged,
        // so removing the breaks gives back the text, provided it held no zero-width space before.
        while (end < text.size() && !text[end].isSpace()) {
            ++end;
        }
        const QString word = text.mid(at, end - at);
        result +=
            !word.isEmpty() && metrics.horizontalAdvance(word) > width ? BrokenWord(word) : word;
        while (end < text.size() && text[end].isSpace()) {
            result += text[end++];
        }
        at = end;
    }
    return result;
}

QString WithoutBreakOpportunities(QString text) {
    text.remove(kBreakOpportunity);
    return text;
}
