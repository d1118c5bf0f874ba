#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nolv::signin {

class AuthService;

// The signed-in user's picture in the home screen's top bar. A thumbnail starts one
// getAvatarUrl() lookup when it gets its service; until that answers, and when it gives no
// address, the view shows the person circle (in local mode, whose profile has no photo, the
// circle with the initial of the profile's name instead); otherwise the image at `imageUrl`,
// or the person square when that image cannot be loaded.
class AvatarThumbState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("signin/auth_service.h")
    Q_PROPERTY(nolv::signin::AuthService *authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(bool imageLoaded READ imageLoaded WRITE setImageLoaded NOTIFY changed)
    Q_PROPERTY(bool imageFailed READ imageFailed WRITE setImageFailed NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(View view READ view NOTIFY changed)

public:
    // What the thumbnail shows.
    enum View { PersonCircle, Photo, PersonSquare, InitialCircle };
    Q_ENUM(View)

    explicit AvatarThumbState(QObject *parent = nullptr);

    AuthService *authService() const;
    // Starts the lookup; a thumbnail looks up once, with the first service it gets.
    void setAuthService(AuthService *service);

    bool loading() const { return m_loading; }
    bool hasImage() const { return !m_imageUrl.isEmpty(); }
    // The letter the initial circle shows (AuthService::avatarInitial()).
    QString initial() const { return m_initial; }
    QString imageUrl() const { return m_imageUrl; }

    // How loading the image at `imageUrl` went, as the view reports it.
    bool imageLoaded() const { return m_imageLoaded; }
    void setImageLoaded(bool loaded);
    bool imageFailed() const { return m_imageFailed; }
    void setImageFailed(bool failed);
    // The person circle (or the initial circle, when there is an initial) while looking up and
    // loading, and when there is no address; the photo once loaded; the person square when it
    // cannot be loaded.
    View view() const;

Q_SIGNALS:
    void authServiceChanged();
    void changed();

private:
    void show(const QString &url);

    QPointer<AuthService> m_service;
    bool m_loading = true;
    QString m_imageUrl; // trimmed; empty for none
    QString m_initial;
    bool m_imageLoaded = false;
    bool m_imageFailed = false;
};

} // namespace nolv::signin
