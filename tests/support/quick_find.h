#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace nolv::test {

// The first object of type T named `name` under `root`, breadth first through the object
// tree, the items' visual children and the windows' content items. An item counts only while
// it is visible.
template <typename T = QObject>
T *findVisible(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    QList<QObject *> pending{root};
    while (!pending.isEmpty()) {
        QObject *object = pending.takeFirst();
        auto *item = qobject_cast<QQuickItem *>(object);
        if (object->objectName() == name && (!item || item->isVisible())) {
            if (T *match = qobject_cast<T *>(object))
                return match;
        }
        pending += object->children();
        if (item)
            for (QQuickItem *child : item->childItems())
                pending += child;
        if (auto *window = qobject_cast<QQuickWindow *>(object))
            pending += window->contentItem();
    }
    return nullptr;
}

} // namespace nolv::test
