#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>

#include <optional>

namespace nolv::captions {

// The overlay's smallest size: one short line of the smallest captions and the status chip.
inline constexpr QSize kMinimumOverlaySize{240, 80};

// Where the overlay opens on `screen` (its available area) when nothing is remembered: a wide
// strip at the bottom centre, above where a video player keeps its own controls.
QRect defaultOverlayGeometry(const QRect &screen);

// Where the overlay opens: the remembered rectangle while enough of it lies on one of
// `screens` (available areas, the primary one first) to be seen and dragged back, shrunk to
// that screen when it has become larger than the screen; else the default on the primary.
QRect overlayGeometry(const std::optional<QRect> &remembered, const QList<QRect> &screens);

// The edges that a press at `position` in a frameless window of `size` resizes from: within
// `grip` pixels of an edge (two at a corner); none inside, where a press moves the window.
Qt::Edges resizeEdgesAt(QPointF position, QSizeF size, qreal grip);

} // namespace nolv::captions
