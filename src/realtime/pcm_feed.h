#pragma once

#include <QByteArray>
#include <QObject>

namespace nolv::realtime {

// The worker's stream of captured PCM chunks: every chunk added is handed to each listener in
// order. After close() chunks are dropped.
class PcmFeed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void add(const QByteArray &bytes)
    {
        if (!m_closed)
            Q_EMIT chunkArrived(bytes);
    }
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void chunkArrived(const QByteArray &bytes);

private:
    bool m_closed = false;
};

} // namespace nolv::realtime
