#include "sidebar/sidebar_controller.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/transcript_doc.h"
#include "sidebar/sidebar_log.h"

#include <algorithm>

namespace nolv::sidebar {

SidebarController::SidebarController(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_firestore(firestore)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

SidebarController::~SidebarController()
{
    dispose();
}

void SidebarController::wireAuth()
{
    if (m_disposed)
        return;
    disconnect(m_authSubscription);
    m_authSubscription = m_auth.subscribeAuthState(this, [this](const std::optional<cloud::User> &user) { onAuthChanged(user); });
}

void SidebarController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_queryGeneration;
    m_querySubscription.reset();
    disconnect(m_authSubscription);
    Q_EMIT followingChanged();
}

std::optional<TranscriptionItem> SidebarController::item(const QString &id) const
{
    const auto found = m_itemsById.constFind(id);
    if (found == m_itemsById.cend())
        return std::nullopt;
    return *found;
}

void SidebarController::onAuthChanged(const std::optional<cloud::User> &user)
{
    if (m_disposed)
        return;
    const std::optional<QString> uid = user ? std::optional<QString>(user->uid) : std::nullopt;
    if (uid == m_currentUid)
        return;
    const bool wasFollowing = isFollowing();
    m_currentUid = uid;
    m_itemsById.clear();
    m_sorted.clear();
    setError({});
    publish();
    ++m_queryGeneration;
    m_querySubscription.reset();
    if (wasFollowing != isFollowing())
        Q_EMIT followingChanged();
    if (!uid)
        return;

    const quint64 generation = m_queryGeneration;
    QPointer<SidebarController> self(this);
    m_querySubscription = m_firestore.listenQuery(
        cloud::model::transcriptionsPath(*uid), QString(cloud::model::transcript::createdAt), true,
        [self, generation](const std::vector<cloud::DocumentChange> &changes, const cloud::QuerySnapshot &) {
            if (self && self->m_queryGeneration == generation)
                self->onSnapshot(changes);
        },
        [self, generation](const cloud::CloudError &error) {
            if (self && self->m_queryGeneration == generation)
                self->onQueryError(error);
        });
}

void SidebarController::onSnapshot(const std::vector<cloud::DocumentChange> &changes)
{
    // A few changes are placed one by one in the sorted list; many (the first snapshot) are
    // sorted in one go.
    const bool incremental = qsizetype(changes.size()) * 16 < m_itemsById.size();
    const auto placeOf = [this](const TranscriptionItem &item) {
        return std::lower_bound(m_sorted.begin(), m_sorted.end(), item, listsBefore) - m_sorted.begin();
    };
    const QDateTime now = m_clock();
    for (const cloud::DocumentChange &change : changes) {
        const QString &id = change.document.id;
        const auto earlier = m_itemsById.constFind(id);
        const bool known = earlier != m_itemsById.cend();
        if (known && incremental)
            m_sorted.remove(placeOf(*earlier));
        if (change.type == cloud::DocumentChange::Type::Removed) {
            m_itemsById.remove(id);
            continue;
        }
        const QDateTime firstSeenAt = known ? earlier->firstSeenAt : now;
        TranscriptionItem item(id, change.document.fields, cloud::model::transcriptCreatedAt(change.document.fields), firstSeenAt);
        if (incremental)
            m_sorted.insert(placeOf(item), item);
        m_itemsById.insert(id, std::move(item));
    }
    if (!incremental) {
        m_sorted.clear();
        m_sorted.reserve(m_itemsById.size());
        for (const TranscriptionItem &item : std::as_const(m_itemsById))
            m_sorted.append(item);
        std::sort(m_sorted.begin(), m_sorted.end(), listsBefore);
    }
    publish();
}

void SidebarController::onQueryError(const cloud::CloudError &error)
{
    // The list stays as it was; the pane says why it no longer changes when it has nothing
    // else to show.
    qCWarning(lcSidebar).noquote() << "[sidebar] list query stopped:" << error.code() << error.message();
    m_querySubscription.reset();
    setError(error.message().isEmpty() ? error.code() : error.message());
}

void SidebarController::publish()
{
    // The published list shares the sorted list; the next change copies it first.
    m_lastList = m_sorted;
    if (m_disposed)
        return;
    // Delivered on a later turn, so that a reader never runs inside the query's callback.
    QMetaObject::invokeMethod(
        this,
        [this, list = m_lastList] {
            if (!m_disposed)
                Q_EMIT published(list);
        },
        Qt::QueuedConnection);
}

void SidebarController::setError(QString error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

} // namespace nolv::sidebar
