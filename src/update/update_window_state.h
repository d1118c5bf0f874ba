#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>

namespace nolv::update {

// What the updater's own window shows, and what its buttons do. Every text and rule lives
// here; UpdateWindow.qml only binds to it. The updater moves it between stages.
class UpdateWindowState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the updater")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(Stage stage READ stage NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(bool releaseNotesVisible READ releaseNotesVisible NOTIFY changed)
    Q_PROPERTY(bool releaseNotesLinkVisible READ releaseNotesLinkVisible NOTIFY changed)
    Q_PROPERTY(QString releaseNotesLinkText READ releaseNotesLinkText CONSTANT)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(bool primaryVisible READ primaryVisible NOTIFY changed)
    Q_PROPERTY(QString secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(bool secondaryVisible READ secondaryVisible NOTIFY changed)

public:
    enum class Stage {
        Hidden,
        UpToDate,    // the check found nothing newer
        Available,   // a newer version, with its notes and a Download button
        Downloading, // with progress
        Ready,       // downloaded and its signature verified: can be opened
        Refused,     // the download failed its signature check, or cannot be checked
        Failed,      // the download failed
    };
    Q_ENUM(Stage)

    // What the buttons ask of the updater.
    struct Actions
    {
        std::function<void()> download;
        std::function<void()> cancelDownload;
        std::function<void(const QString &path)> open;
        std::function<void(const QUrl &url)> openReleaseNotes;
    };

    explicit UpdateWindowState(QObject *parent = nullptr);
    void setActions(Actions actions) { m_actions = std::move(actions); }

    void showUpToDate(const QString &currentVersion);
    void showAvailable(const QString &newVersion, const QString &currentVersion, const QString &notes, const QUrl &notesLink);
    void showDownloading(qint64 received, qint64 total);
    void showReady(const QString &path);
    void showRefused(const QString &reason);
    void showFailed(const QString &error);
    void showOpenFailed();
    // Back to the offer after a canceled download, without showing a closed window again.
    void returnToOffer();
    // Brings the window back with what it last showed (nothing when it never showed anything).
    void reopen();

    bool visible() const { return m_visible; }
    Stage stage() const { return m_stage; }
    static QString title() { return QStringLiteral("Software Update"); }
    QString heading() const;
    QString message() const;
    QString releaseNotes() const { return m_notes; }
    bool releaseNotesVisible() const { return m_stage == Stage::Available && !m_notes.isEmpty(); }
    bool releaseNotesLinkVisible() const { return m_stage == Stage::Available && m_notesLink.isValid() && !m_notesLink.isEmpty(); }
    static QString releaseNotesLinkText() { return QStringLiteral("Read the release notes"); }
    bool progressVisible() const { return m_stage == Stage::Downloading; }
    double progress() const { return m_total > 0 ? double(m_received) / double(m_total) : 0.0; }
    QString primaryText() const;
    bool primaryVisible() const { return !primaryText().isEmpty(); }
    QString secondaryText() const;
    bool secondaryVisible() const { return !secondaryText().isEmpty(); }
    const QString &packagePath() const { return m_path; }

public Q_SLOTS:
    void primary();
    void secondary();
    // The window was closed: a running download stops with it.
    void close();
    void openReleaseNotes();

Q_SIGNALS:
    void changed();

private:
    void moveTo(Stage stage);

    Actions m_actions;
    bool m_visible = false;
    Stage m_stage = Stage::Hidden;
    QString m_currentVersion;
    QString m_newVersion;
    QString m_notes;
    QUrl m_notesLink;
    qint64 m_received = 0;
    qint64 m_total = 0;
    QString m_path;
    QString m_detail; // the reason or error of Refused and Failed
    bool m_openFailed = false;
};

} // namespace nolv::update
