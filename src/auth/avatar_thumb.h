#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace nolv::auth {

class AuthService;

// The signed-in user's picture in the home screen's top bar. Each thumbnail starts one
// getAvatarUrl() lookup when made; until it answers, and when it gives no address, the view
// shows the person circle; otherwise the image at `imageUrl`, or the person square when that
// image cannot be loaded.
class AvatarThumbState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)

public:
    explicit AvatarThumbState(QObject *parent = nullptr);
    explicit AvatarThumbState(AuthService *service, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    bool hasImage() const { return !m_imageUrl.isEmpty(); }
    QString imageUrl() const { return m_imageUrl; }

Q_SIGNALS:
    void changed();

private:
    bool m_loading = true;
    QString m_imageUrl; // trimmed; empty for none
};

} // namespace nolv::auth
