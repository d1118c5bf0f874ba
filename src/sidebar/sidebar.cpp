#include "sidebar/sidebar.h"

#include "cloud/model/transcript_doc.h"
#include "sidebar/delete_transcription.h"
#include "sidebar/rename_transcription.h"
#include "sidebar/sidebar_log.h"
#include "core/exception.h"
#include "store/library.h"

namespace nolv::sidebar {

Sidebar::Sidebar(QObject *parent)
    : QObject(parent)
{
    // listMessage depends on following, error and row count, so a change to any of the three is
    // forwarded as listMessageChanged.
    m_model.setController(&m_controller);
    connect(&m_controller, &SidebarController::followingChanged, this, &Sidebar::listMessageChanged);
    connect(&m_controller, &SidebarController::errorChanged, this, &Sidebar::listMessageChanged);
    connect(&m_model, &TranscriptionListModel::countChanged, this, &Sidebar::listMessageChanged);
}

Sidebar::~Sidebar() = default;

void Sidebar::setCollapsed(bool collapsed)
{
    // Equal values return early so QML bindings see no spurious change signals.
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
    // Text and tone change together, and only a real difference emits statusChanged.
    if (text == m_statusText && tone == m_statusTone)
        return;
    m_statusText = text;
    m_statusTone = tone;
    Q_EMIT statusChanged();
}

QString Sidebar::listMessage() const
{
    // Order matters: not following overrides everything, and a non-empty list hides any error.
    // With 3 items and an error set, the result is empty and the list is shown.
    if (!m_controller.isFollowing())
        return QStringLiteral("Sign in to see saved transcriptions.");
    if (m_model.count() > 0)
        return {};
    if (!m_controller.error().isEmpty())
        return QStringLiteral("Error: ") + m_controller.error();
    return QStringLiteral("No transcriptions yet.");
}

void Sidebar::open(const QString &docId)
{
    // Runs the handler only when one is set and the controller still lists the id; otherwise the
    // click does nothing.
    if (m_openHandler && m_controller.item(docId))
        m_openHandler(docId);
}

void Sidebar::rename(const QString &docId, const QString &title)
{
    // With no library, nobody is signed in, so the rename is dropped silently.
    if (store::Library *library = m_controller.library())
        renameTranscription(*library, docId, title);
}

QString Sidebar::deleteQuestion(const QString &docId) const
{
    const std::optional<TranscriptionItem> item = m_controller.item(docId);
    // An unlisted id falls back to the display title of empty fields, so the question still reads
    // sensibly.
    const QString title = item ? item->displayTitle : cloud::model::transcriptDisplayTitle({});
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D will be permanently deleted.");
}

void Sidebar::deleteTranscription(const QString &docId)
{
    store::Library *library = m_controller.library();
    if (!library)
        return;
    std::optional<cloud::FieldMap> fields;
    try {
        // Fields are read now, not when the dialog opened; a read failure is logged and nothing is
        // deleted.
        fields = library->fields(docId);
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] delete failed: " + describeException(std::current_exception());
        return;
    }
    // Skipped when the library no longer holds the document or the controller no longer lists it.
    if (!fields || !m_controller.item(docId)) {
        qCInfo(lcSidebar).noquote() << "[sidebar] delete skipped: the transcription is no longer listed";
        return;
    }
    // The plan comes from the current fields; the remover is passed on and may be empty.
    sidebar::deleteTranscription(*library, DeletionPlan::of(library->uid(), docId, *fields), m_recordingRemover);
}

} // namespace nolv::sidebar
