#include "sidebar/sidebar.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/model/transcript_doc.h"
#include "core/guarded_task.h"
#include "sidebar/delete_transcription.h"
#include "sidebar/rename_transcription.h"
#include "sidebar/sidebar_log.h"

namespace nolv::sidebar {

Sidebar::Sidebar(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, cloud::Storage &storage, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_firestore(firestore)
    , m_storage(storage)
    , m_controller(auth, firestore)
{
    m_model.setController(&m_controller);
    connect(&m_controller, &SidebarController::followingChanged, this, &Sidebar::listMessageChanged);
    connect(&m_controller, &SidebarController::errorChanged, this, &Sidebar::listMessageChanged);
    connect(&m_model, &TranscriptionListModel::countChanged, this, &Sidebar::listMessageChanged);
}

Sidebar::~Sidebar() = default;

void Sidebar::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    Q_EMIT collapsedChanged();
}

QString Sidebar::toggleText() const
{
    return m_collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse");
}

void Sidebar::setStatus(const QString &text, const QString &tone)
{
    if (text == m_statusText && tone == m_statusTone)
        return;
    m_statusText = text;
    m_statusTone = tone;
    Q_EMIT statusChanged();
}

QString Sidebar::listMessage() const
{
    if (!m_controller.isFollowing())
        return QStringLiteral("Sign in to see saved transcriptions.");
    if (m_model.count() > 0)
        return {};
    if (!m_controller.error().isEmpty())
        return QStringLiteral("Error: ") + m_controller.error();
    return QStringLiteral("No transcriptions yet.");
}

std::optional<QString> Sidebar::signedInUid() const
{
    const std::optional<cloud::User> user = m_auth.currentUser();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

void Sidebar::open(const QString &docId)
{
    const std::optional<TranscriptionItem> item = m_controller.item(docId);
    if (!item || !m_openHandler)
        return;
    m_openHandler(item->id, item->data ? item->data : std::make_shared<const cloud::FieldMap>());
}

void Sidebar::rename(const QString &docId, const QString &title)
{
    const std::optional<QString> uid = signedInUid();
    if (!uid)
        return;
    startGuarded(this, renameTranscription(m_firestore, *uid, docId, title), [] {});
}

QString Sidebar::deleteQuestion(const QString &docId) const
{
    const std::optional<TranscriptionItem> item = m_controller.item(docId);
    const QString title = item ? item->displayTitle() : cloud::model::transcriptDisplayTitle({});
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D will be permanently deleted.");
}

void Sidebar::deleteTranscription(const QString &docId)
{
    const std::optional<QString> uid = signedInUid();
    if (!uid)
        return;
    const std::optional<TranscriptionItem> item = m_controller.item(docId);
    if (!item) {
        qCInfo(lcSidebar).noquote() << "[sidebar] delete skipped: the transcription is no longer listed";
        return;
    }
    startGuarded(this, sidebar::deleteTranscription(m_firestore, m_storage, *uid, DeletionPlan::of(*uid, item->id, item->fields())), [] {});
}

} // namespace nolv::sidebar
