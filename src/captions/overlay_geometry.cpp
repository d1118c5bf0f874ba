#include "captions/overlay_geometry.h"

#include <algorithm>

namespace nolv::captions {

namespace {

// How much of a remembered overlay must be on a screen for it to open there again.
constexpr QSize kMinimumVisible{80, 40};

} // namespace

QRect defaultOverlayGeometry(const QRect &screen)
{
    const int width = std::clamp(screen.width() * 7 / 10, kMinimumOverlaySize.width(), 1000);
    // Two final lines of the default size, wrapped once each, and the status above them.
    const int height = std::clamp(screen.height() * 3 / 10, kMinimumOverlaySize.height(), 260);
    const int x = screen.x() + (screen.width() - width) / 2;
    const int y = screen.y() + screen.height() - height - std::min(64, screen.height() / 10);
    return {x, y, width, height};
}

QRect overlayGeometry(const std::optional<QRect> &remembered, const QList<QRect> &screens)
{
    if (screens.isEmpty())
        return remembered.value_or(QRect(QPoint(0, 0), kMinimumOverlaySize));
    if (remembered && remembered->isValid()) {
        QRect fitted = *remembered;
        fitted.setSize(remembered->size().expandedTo(kMinimumOverlaySize));
        for (const QRect &screen : screens) {
            const QRect shown = fitted.intersected(screen);
            if (shown.width() < kMinimumVisible.width() || shown.height() < kMinimumVisible.height())
                continue;
            fitted.setSize(fitted.size().boundedTo(screen.size()));
            return fitted;
        }
    }
    return defaultOverlayGeometry(screens.first());
}

Qt::Edges resizeEdgesAt(QPointF position, QSizeF size, qreal grip)
{
    Qt::Edges edges;
    if (position.x() < grip)
        edges |= Qt::LeftEdge;
    else if (position.x() >= size.width() - grip)
        edges |= Qt::RightEdge;
    if (position.y() < grip)
        edges |= Qt::TopEdge;
    else if (position.y() >= size.height() - grip)
        edges |= Qt::BottomEdge;
    return edges;
}

} // namespace nolv::captions
