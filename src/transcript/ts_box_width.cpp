#include "transcript/ts_box_width.h"

#include <QFontMetricsF>

#include <algorithm>

namespace nolv::transcript {

qreal tsBoxWidthFor(qreal textWidth, qreal maxWidth)
{
    constexpr qreal gap = 8;
    constexpr qreal minTextWidth = 240;
    const qreal avail = maxWidth - gap - minTextWidth;
    if (avail < 0.75 * textWidth)
        return -1;
    const qreal cap = std::min(avail, 0.38 * maxWidth);
    return std::clamp(textWidth + 14, qreal(0), std::max(cap, qreal(0)));
}

qreal computeTsBoxWidth(const QFont &font, const QString &text, qreal maxWidth)
{
    // One line, unwrapped: the advance of the whole text, limited to the row's width.
    const qreal textWidth = std::min(QFontMetricsF(font).horizontalAdvance(text), std::max(maxWidth, qreal(0)));
    return tsBoxWidthFor(textWidth, maxWidth);
}

} // namespace nolv::transcript
