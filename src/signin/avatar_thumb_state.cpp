/*
 * Drives the top-bar avatar. The first service given sets the initial and starts one getAvatarUrl
 * lookup. Its answer, or an empty address on failure, goes through show, which ends loading and
 * resets both image flags. The view reports image loading through the two setters, and view()
 * combines it all.
 */
#include "signin/avatar_thumb_state.h"

#include "core/guarded_task.h"
#include "signin/auth_service.h"

namespace nolv::signin {

AvatarThumbState::AvatarThumbState(QObject *parent)
    : QObject(parent)
{
}

AuthService *AvatarThumbState::authService() const
{
    return m_service;
}

void AvatarThumbState::setAuthService(AuthService *service)
{
    // A null service is ignored, and so is any service after the first, so there is never a second
    // lookup.
    if (m_service || !service)
        return;
    m_service = service;
    m_initial = service->avatarInitial();
    Q_EMIT authServiceChanged();
    Q_EMIT changed();
    startGuarded(
        this, service->getAvatarUrl(), [this](const std::optional<QString> &url) { show(url.value_or(QString())); },
        [this](const std::exception_ptr &) { show(QString()); });
}

void AvatarThumbState::show(const QString &url)
{
    m_loading = false;
    m_imageUrl = url.trimmed();
    m_imageLoaded = false;
    m_imageFailed = false;
    Q_EMIT changed();
}

void AvatarThumbState::setImageLoaded(bool loaded)
{
    if (loaded == m_imageLoaded)
        return;
    m_imageLoaded = loaded;
    Q_EMIT changed();
}

void AvatarThumbState::setImageFailed(bool failed)
{
    if (failed == m_imageFailed)
        return;
    m_imageFailed = failed;
    Q_EMIT changed();
}

AvatarThumbState::View AvatarThumbState::view() const
{
    // Take a local profile with initial "A" and an address: while the image loads this gives
    // InitialCircle, and after a failed load it gives PersonSquare.
    const View noPhoto = m_initial.isEmpty() ? PersonCircle : InitialCircle;
    if (!hasImage())
        return noPhoto;
    if (m_imageLoaded)
        return Photo;
    return m_imageFailed ? PersonSquare : noPhoto;
}

} // namespace nolv::signin
