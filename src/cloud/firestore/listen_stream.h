#pragma once

#include "cloud/firestore/connection.h"
#include "cloud/firestore/firestore.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <optional>

namespace nolv::cloud::firestore_detail {

class ListenReactor;
struct StreamHandle;

// One watched target over the Listen stream. Keeps the documents of the target as of the last
// consistent snapshot and hands the whole set to `onSnapshot` at every consistent point.
// Transient ends of the stream (unavailable, expired token, ...) lead to a reconnection after
// a back-off, resuming from the last consistent snapshot's token; a permanent refusal reaches
// `onError` once and stops the stream.
class ListenStream : public QObject
{
    Q_OBJECT
public:
    using SnapshotHandler = std::function<void(const std::map<QString, Document> &documents)>;

    ListenStream(std::shared_ptr<Connection> connection, v1::Target target, SnapshotHandler onSnapshot, ListenErrorHandler onError);
    ~ListenStream() override;

    void start();
    // No callback runs after this returns.
    void stop();

private:
    friend class ListenReactor;
    QCoro::Task<> openStream();
    void onResponse(quint64 generation, const v1::ListenResponse &response);
    void onStreamDone(quint64 generation, const grpc::Status &status);
    void onTargetChange(const v1::TargetChange &change);
    void applySnapshot();
    void restart(bool keepResumeToken);
    void reconnectLater(const QString &why);
    void fail(const CloudError &error);
    bool concernsUs(const google::protobuf::RepeatedField<int32_t> &targetIds) const;
    std::map<QString, Document> currentWithPending() const;

    std::shared_ptr<Connection> m_connection;
    v1::Target m_target;
    SnapshotHandler m_onSnapshot;
    ListenErrorHandler m_onError;

    std::shared_ptr<Mailbox> m_mailbox;
    std::shared_ptr<StreamHandle> m_handle;
    quint64 m_generation = 0;
    bool m_stopped = false;
    QTimer m_reconnectTimer;
    QTimer m_catchUpWatchdog;
    std::chrono::milliseconds m_delay;

    std::map<QString, Document> m_documents;                  // as of the last consistent snapshot
    std::map<QString, std::optional<Document>> m_pending;     // changes since then (nullopt: gone)
    bool m_pendingIsWholeSet = true;                          // the server is sending the whole set anew
    bool m_current = false;
    std::string m_resumeToken;
    std::string m_candidateToken;
};

} // namespace nolv::cloud::firestore_detail
