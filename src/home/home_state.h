#pragma once

#include "home/home_rules.h"
#include "home/home_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace nolv::session {
class LiveSession;
}
namespace nolv::exporting {
class QuickSaveDialog;
class TranscriptExport;
} // namespace nolv::exporting
namespace nolv::sources {
class SourceList;
}
namespace nolv::transcript {
class TranscriptView;
}
namespace nolv::update {
class UpdateChecks;
}
namespace nolv::sidebar {
class OpenTranscriptAction;
class Sidebar;
} // namespace nolv::sidebar
namespace nolv::player {
class InlinePlayer;
}
namespace nolv::retranscribe {
class RetranscribeCommand;
}
namespace nolv::captions {
class CaptionOverlay;
}
namespace nolv::store {
class Library;
}
namespace nolv::sync {
class CloudSync;
}

namespace nolv::home {

class NoticeQueue;

// The home screen's state: the live session, the transcript on screen, the source list and
// the notices, composed, with every label, visibility and enabled rule of the screen's
// controls (HomeRules) and the actions its controls run. The screen only binds to these.
class HomeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("home/home_services.h")
    Q_MOC_INCLUDE("home/notice_queue.h")
    Q_MOC_INCLUDE("transcript/transcript_view.h")
    Q_MOC_INCLUDE("export/transcript_export.h")
    Q_MOC_INCLUDE("export/quick_save_dialog.h")
    Q_MOC_INCLUDE("sidebar/sidebar.h")
    Q_MOC_INCLUDE("player/inline_player.h")
    Q_MOC_INCLUDE("retranscribe/background_retranscriber.h")
    Q_MOC_INCLUDE("retranscribe/retranscribe_command.h")
    Q_MOC_INCLUDE("captions/caption_overlay.h")
    Q_PROPERTY(nolv::home::HomeServices *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(nolv::transcript::TranscriptView *transcript READ transcript CONSTANT)
    Q_PROPERTY(nolv::home::NoticeQueue *notices READ notices CONSTANT)
    Q_PROPERTY(nolv::captions::CaptionOverlay *captions READ captions CONSTANT)
    // Made at set-up when the cloud clients are handed in; none before.
    Q_PROPERTY(nolv::sidebar::Sidebar *sidebar READ sidebar NOTIFY servicesChanged)
    Q_PROPERTY(nolv::player::InlinePlayer *player READ player NOTIFY servicesChanged)
    Q_PROPERTY(nolv::retranscribe::RetranscribeCommand *retranscribe READ retranscribe NOTIFY servicesChanged)

    Q_PROPERTY(QStringList sourceLabels READ sourceLabels NOTIFY sourcesChanged)
    Q_PROPERTY(int sourceIndex READ sourceIndex NOTIFY sourcesChanged)
    Q_PROPERTY(QStringList languageLabels READ languageLabels CONSTANT)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY languageChanged)
    Q_PROPERTY(bool recordChecked READ recordChecked NOTIFY recordChanged)

    Q_PROPERTY(bool captureControlsVisible READ captureControlsVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool recordRowVisible READ recordRowVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool choicesEnabled READ choicesEnabled NOTIFY rulesChanged)
    Q_PROPERTY(QString sourceHint READ sourceHint NOTIFY rulesChanged)
    Q_PROPERTY(QString startLabel READ startLabel NOTIFY rulesChanged)
    Q_PROPERTY(bool startVisible READ startVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY rulesChanged)
    Q_PROPERTY(bool startBusy READ startBusy NOTIFY rulesChanged)
    Q_PROPERTY(QString stopLabel READ stopLabel NOTIFY rulesChanged)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY rulesChanged)
    Q_PROPERTY(bool stopBusy READ stopBusy NOTIFY rulesChanged)
    Q_PROPERTY(bool pausedChipVisible READ pausedChipVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool sessionInfoVisible READ sessionInfoVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool exportMenuVisible READ exportMenuVisible NOTIFY rulesChanged)
    Q_PROPERTY(bool notesVisible READ notesVisible NOTIFY rulesChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY rulesChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY rulesChanged)

    Q_PROPERTY(QString notesText READ notesText NOTIFY notesChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString loginText READ loginText CONSTANT)
    Q_PROPERTY(QString profileText READ profileText CONSTANT)

    Q_PROPERTY(QVariantList profileEntries READ profileEntries NOTIFY servicesChanged)
    Q_PROPERTY(bool signOutOffered READ signOutOffered NOTIFY servicesChanged)
    Q_PROPERTY(QString recordText READ recordText CONSTANT)
    Q_PROPERTY(QString pausedChipText READ pausedChipText CONSTANT)
    Q_PROPERTY(QString reconnectingText READ reconnectingText CONSTANT)
    Q_PROPERTY(nolv::exporting::TranscriptExport *exporter READ exporter CONSTANT)
    Q_PROPERTY(nolv::exporting::QuickSaveDialog *saveDialog READ saveDialog CONSTANT)

    Q_PROPERTY(QString startShortcut READ startShortcut CONSTANT)
    Q_PROPERTY(QString stopShortcut READ stopShortcut CONSTANT)
    Q_PROPERTY(QString quitShortcut READ quitShortcut CONSTANT)

public:
    explicit HomeState(QObject *parent = nullptr);
    ~HomeState() override;

    HomeServices *services() const { return m_services; }
    // Sets the screen up with `services` (once; later calls do nothing).
    void setServices(HomeServices *services);

    transcript::TranscriptView *transcript() const { return m_view.get(); }
    NoticeQueue *notices() const { return m_notices.get(); }
    captions::CaptionOverlay *captions() const { return m_captions.get(); }
    session::LiveSession *session() const { return m_session.get(); }
    sources::SourceList *sourceList() const { return m_sources.get(); }
    sidebar::Sidebar *sidebar() const { return m_sidebar.get(); }
    player::InlinePlayer *player() const { return m_player.get(); }
    retranscribe::RetranscribeCommand *retranscribe() const { return m_retranscribe.get(); }
    sidebar::OpenTranscriptAction *openAction() const { return m_open.get(); }

    QStringList sourceLabels() const;
    int sourceIndex() const;
    QStringList languageLabels() const;
    int languageIndex() const;
    bool recordChecked() const;

    const HomeRules &rules() const { return m_rules; }
    bool captureControlsVisible() const { return m_rules.captureControlsVisible; }
    bool recordRowVisible() const { return m_rules.recordRowVisible; }
    bool choicesEnabled() const { return m_rules.choicesEnabled; }
    QString sourceHint() const { return m_rules.sourceHint; }
    QString startLabel() const { return m_rules.startLabel; }
    bool startVisible() const { return m_rules.startVisible; }
    bool startEnabled() const { return m_rules.startEnabled; }
    bool startBusy() const { return m_rules.startBusy; }
    QString stopLabel() const { return m_rules.stopLabel; }
    bool stopEnabled() const { return m_rules.stopEnabled; }
    bool stopBusy() const { return m_rules.stopBusy; }
    bool pausedChipVisible() const { return m_rules.pausedChipVisible; }
    bool sessionInfoVisible() const { return m_rules.sessionInfoVisible; }
    bool exportMenuVisible() const { return m_rules.exportMenuVisible; }
    bool notesVisible() const { return m_rules.notesVisible; }
    QString statusText() const { return m_rules.statusText; }
    QString statusTone() const { return m_rules.statusTone; }

    QString notesText() const;
    double inputLevel() const;
    QString elapsedText() const;
    bool reconnecting() const;

    // The top bar shows the avatar's profile menu while someone is signed in, "Login" otherwise.
    bool signedIn() const { return m_signedIn; }
    static QString loginText() { return QStringLiteral("Login"); }
    static QString profileText() { return QStringLiteral("Profile"); }

    // The profile menu's entries in order, each {"text", "value"}; a divider goes between them.
    // "Sign out" only where there is an account to sign out of (not in local mode).
    QVariantList profileEntries() const;
    bool signOutOffered() const;
    static QString recordText() { return QStringLiteral("Record"); }
    static QString pausedChipText() { return QStringLiteral("Paused"); }
    static QString reconnectingText() { return QStringLiteral("Reconnecting\u2026"); }
    exporting::TranscriptExport *exporter() const { return m_export.get(); }
    exporting::QuickSaveDialog *saveDialog() const { return m_saveDialog.get(); }

    static QString startShortcut() { return QStringLiteral("Ctrl+Return"); }
    static QString stopShortcut() { return QStringLiteral("Ctrl+."); }
    static QString quitShortcut() { return QStringLiteral("Ctrl+Q"); }

    // The actions of the screen's controls.
    Q_INVOKABLE void pressStart();
    Q_INVOKABLE void pressStop();
    Q_INVOKABLE void chooseSource(int index);
    Q_INVOKABLE void chooseLanguage(int index);
    Q_INVOKABLE void setRecord(bool checked);
    Q_INVOKABLE void newTranscription();
    // The profile menu: "checkUpdate" or "signout"; anything else, or an entry the menu does not
    // offer, does nothing.
    Q_INVOKABLE void selectProfileEntry(const QString &value);
    // The window is closing: a Start under way is cancelled and a running session stopped and
    // saved first (bounded); then closeAllowed() follows, always from a later turn of the
    // event loop, never from inside the window's own close handler (Qt refuses a close
    // requested from there).
    Q_INVOKABLE void requestClose();

    QCoro::Task<> openNewTranscription();
    QCoro::Task<> signOut();
    QCoro::Task<> checkForUpdates();

Q_SIGNALS:
    void servicesChanged();
    void sourcesChanged();
    void languageChanged();
    void recordChanged();
    void rulesChanged();
    void notesChanged();
    void inputLevelChanged();
    void elapsedChanged();
    void reconnectingChanged();
    void signedInChanged();
    void closeAllowed();

private:
    void updateRules();
    void dispose();
    void makeLibrary(HomeServices *services, store::Library *library);
    void closeInlinePlayer();
    // The opened transcription's document is gone (deleted here or on another computer).
    void onOpenedDocumentDeleted(const QString &docId);

    QPointer<HomeServices> m_services;
    std::unique_ptr<transcript::TranscriptView> m_view;
    std::unique_ptr<NoticeQueue> m_notices;
    std::unique_ptr<exporting::QuickSaveDialog> m_saveDialog;
    std::unique_ptr<exporting::TranscriptExport> m_export;
    std::unique_ptr<sources::SourceList> m_sources;
    std::unique_ptr<session::LiveSession> m_session;
    std::unique_ptr<update::UpdateChecks> m_updates;
    std::unique_ptr<player::InlinePlayer> m_player;
    std::unique_ptr<sidebar::Sidebar> m_sidebar;
    std::unique_ptr<sidebar::OpenTranscriptAction> m_open;
    std::unique_ptr<retranscribe::RetranscribeCommand> m_retranscribe;
    // Last: it follows the transcript view and the session until it goes.
    std::unique_ptr<captions::CaptionOverlay> m_captions;
    // The sync of the user's library (cloud mode): the status line says when the cloud is behind.
    QPointer<sync::CloudSync> m_cloudSync;
    HomeRules m_rules;
    bool m_signedIn = false;
    bool m_closing = false;
};

} // namespace nolv::home
