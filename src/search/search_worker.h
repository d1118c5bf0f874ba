#pragma once

#include "search/search_result.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace nolv::store {
class Database;
}

namespace nolv::search {

// Runs library searches on a thread of its own, with a connection of its own to the library
// file (a connection belongs to the thread that opened it). Only the newest request is worth
// running: one that is already stale when its turn comes is skipped, so a burst of keystrokes
// costs at most the search running now plus the last one.
class SearchWorker : public QObject
{
    Q_OBJECT

public:
    SearchWorker();
    ~SearchWorker() override;

    // The number of the newest request; set by the requesting thread before it queues run().
    std::atomic<quint64> &latest() { return m_latest; }

public Q_SLOTS:
    // Searches `filePath`'s library for `text` unless a newer request was made meanwhile.
    void run(quint64 generation, const QString &filePath, const QString &text);
    // Closes the connection (the library is going away, or the thread ends).
    void close();

Q_SIGNALS:
    // The results of request `generation`; `failed` when the library could not be read (logged).
    void finished(quint64 generation, const nolv::search::SearchResults &results, bool failed);

private:
    std::atomic<quint64> m_latest{0};
    std::unique_ptr<store::Database> m_db;
};

} // namespace nolv::search
