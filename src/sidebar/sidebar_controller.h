#pragma once

#include "cloud/auth/user.h"
#include "cloud/firestore/document.h"
#include "sidebar/transcription_item.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nolv::cloud {
class CloudError;
class FirebaseAuth;
class Firestore;
class ListenerRegistration;
} // namespace nolv::cloud

namespace nolv::sidebar {

// Keeps the signed-in user's saved transcriptions up to date and publishes them, newest first,
// as immutable lists. It follows the auth state by itself: at every change of user it
// publishes an empty list at once and follows the new user's "users/<uid>/transcriptions" with
// one live query ordered by "createdAt", newest first; nothing of one user ever reaches the
// list of the next.
//
// Publication is deferred: a list reaches `published` on a later turn of the event loop, in
// publication order, and never after dispose(). A reader that attaches late starts from
// lastList(), the list published last.
class SidebarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sidebar")
    Q_PROPERTY(bool following READ isFollowing NOTIFY followingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Clock = std::function<QDateTime()>;

    // The clients must outlive the controller.
    SidebarController(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, QObject *parent = nullptr);
    ~SidebarController() override;

    // Starts following the auth state (an earlier subscription is dropped first).
    void wireAuth();
    // Stops the query and the auth subscription; nothing is published afterwards.
    void dispose();

    // The user whose transcriptions are followed; none while nobody is signed in.
    const std::optional<QString> &currentUid() const { return m_currentUid; }
    bool isFollowing() const { return m_currentUid.has_value() && !m_disposed; }
    bool isDisposed() const { return m_disposed; }
    const TranscriptionList &lastList() const { return m_lastList; }
    // The current item of a document, as the latest snapshot left it.
    std::optional<TranscriptionItem> item(const QString &id) const;

    // Why the live query stopped for good (it recovers from passing faults by itself); empty
    // while it runs. Cleared at the next change of user.
    QString error() const { return m_error; }

    // The clock that `firstSeenAt` is read from (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Applies one snapshot of the live query, in the order its changes are given, and
    // publishes the new list (the query calls this; benchmarks feed it directly).
    void onSnapshot(const std::vector<cloud::DocumentChange> &changes);

Q_SIGNALS:
    void published(const nolv::sidebar::TranscriptionList &list);
    void followingChanged();
    void errorChanged();

private:
    void onAuthChanged(const std::optional<cloud::User> &user);
    void onQueryError(const cloud::CloudError &error);
    void publish();
    void setError(QString error);

    cloud::FirebaseAuth &m_auth;
    cloud::Firestore &m_firestore;
    Clock m_clock;
    std::optional<QString> m_currentUid;
    QHash<QString, TranscriptionItem> m_itemsById;
    TranscriptionList m_sorted; // the values of m_itemsById in list order
    TranscriptionList m_lastList;
    QString m_error;
    QMetaObject::Connection m_authSubscription;
    std::unique_ptr<cloud::ListenerRegistration> m_querySubscription;
    quint64 m_queryGeneration = 0; // bumped at every change of user
    bool m_disposed = false;
};

} // namespace nolv::sidebar
