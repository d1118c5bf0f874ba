#pragma once

#include <QFont>
#include <QString>

namespace nolv::transcript {

// Width of a row's time column in `font` for `text` when the row is `maxWidth` wide, or -1
// when the row is too narrow for a column and the time goes on its own line above the text.
// The text beside the column always keeps at least 240 pixels (plus the 8-pixel gap), and the
// column takes at most 38 % of the row; a time text wider than that is scaled down to fit.
qreal computeTsBoxWidth(const QFont &font, const QString &text, qreal maxWidth);

// The same rule for a time text already measured as `textWidth` pixels.
qreal tsBoxWidthFor(qreal textWidth, qreal maxWidth);

} // namespace nolv::transcript
