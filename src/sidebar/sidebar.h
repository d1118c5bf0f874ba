#pragma once

#include "sidebar/delete_transcription.h"
#include "sidebar/sidebar_controller.h"
#include "sidebar/transcription_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace nolv::sidebar {

// The sidebar pane's state: the saved-transcriptions controller and its list model, the
// pane's texts and rules (collapsed or expanded, what the list region says, the status line),
// and the row actions: open, rename, delete, which read and write the signed-in user's library
// on this computer. Made by the home screen (one per screen), which
//  - hands it the user's library in its set-up (setLibrary) and disposes the controller at
//    its tear-down;
//  - gives the open action (setOpenHandler: an OpenTranscriptAction's start()), answers
//    newTranscriptionRequested, and sets the status line (setStatus) as its rules decide;
//  - hands the object to SidebarPane's `sidebar` property. The pane holds no state of its own.
class Sidebar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(nolv::sidebar::SidebarController *controller READ controller CONSTANT)
    Q_PROPERTY(nolv::sidebar::TranscriptionListModel *model READ model CONSTANT)
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(int paneWidth READ paneWidth NOTIFY collapsedChanged)
    Q_PROPERTY(QString toggleText READ toggleText NOTIFY collapsedChanged)
    Q_PROPERTY(QString newTranscriptionText READ newTranscriptionText CONSTANT)
    // The status line under the list and how it is drawn: "idle", "active" (a live session
    // runs) or "warning".
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusChanged)
    // What the list region says instead of the list; empty while it shows the list.
    Q_PROPERTY(QString listMessage READ listMessage NOTIFY listMessageChanged)
    Q_PROPERTY(QString moreText READ moreText CONSTANT)
    Q_PROPERTY(QString renameText READ renameText CONSTANT)
    Q_PROPERTY(QString deleteText READ deleteText CONSTANT)
    Q_PROPERTY(QString deleteDialogTitle READ deleteDialogTitle CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)

public:
    using OpenHandler = std::function<void(const QString &docId)>;

    explicit Sidebar(QObject *parent = nullptr);
    ~Sidebar() override;

    // The library listed and written (none: nobody is signed in). See SidebarController.
    void setLibrary(store::Library *library) { m_controller.setLibrary(library); }

    SidebarController *controller() { return &m_controller; }
    TranscriptionListModel *model() { return &m_model; }

    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    int paneWidth() const { return m_collapsed ? 56 : 280; }
    QString toggleText() const;
    static QString newTranscriptionText() { return QStringLiteral("New transcription"); }
    const QString &statusText() const { return m_statusText; }
    const QString &statusTone() const { return m_statusTone; }
    void setStatus(const QString &text, const QString &tone);
    QString listMessage() const;
    static QString moreText() { return QStringLiteral("More"); }
    static QString renameText() { return QStringLiteral("Change title"); }
    static QString deleteText() { return QStringLiteral("Delete"); }
    static QString deleteDialogTitle() { return QStringLiteral("Delete transcription?"); }
    static QString cancelText() { return QStringLiteral("Cancel"); }

    // What a click on a row runs: the home screen's open action.
    void setOpenHandler(OpenHandler handler) { m_openHandler = std::move(handler); }
    // What removes a deleted transcription's recordings where the library does not (local
    // mode's folder); none: the library's write queues their deletion (cloud mode).
    void setRecordingRemover(RecordingRemover remover) { m_recordingRemover = std::move(remover); }

public Q_SLOTS:
    void toggleCollapsed() { setCollapsed(!m_collapsed); }
    // "New transcription".
    void newTranscription() { Q_EMIT newTranscriptionRequested(); }
    // Opens a listed transcription.
    void open(const QString &docId);
    // Saves a row's edited title (already trimmed by the row): "New Transcription" when empty.
    // Nothing is written while nobody is signed in (no library).
    void rename(const QString &docId, const QString &title);
    // The delete dialog's text: "“<title as shown>” will be permanently deleted."
    QString deleteQuestion(const QString &docId) const;
    // After the dialog answered "Delete": deletes the transcription as it is now (its fields
    // are read from the library at this moment, so a change made while the dialog was open
    // counts). A transcription that left the library meanwhile was deleted elsewhere: nothing
    // is done.
    void deleteTranscription(const QString &docId);

Q_SIGNALS:
    void collapsedChanged();
    void statusChanged();
    void listMessageChanged();
    void newTranscriptionRequested();

private:
    SidebarController m_controller;
    TranscriptionListModel m_model;
    OpenHandler m_openHandler;
    RecordingRemover m_recordingRemover;
    bool m_collapsed = false;
    QString m_statusText = QStringLiteral("Idle");
    QString m_statusTone = QStringLiteral("idle");
};

} // namespace nolv::sidebar
