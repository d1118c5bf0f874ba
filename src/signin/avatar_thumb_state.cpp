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
    if (m_service || !service)
        return;
    m_service = service;
    Q_EMIT authServiceChanged();
    startGuarded(
        this, service->getAvatarUrl(), [this](const std::optional<QString> &url) { show(url.value_or(QString())); },
        [this](const std::exception_ptr &) { show(QString()); });
}

void AvatarThumbState::show(const QString &url)
{
    m_loading = false;
    m_imageUrl = url.trimmed();
    Q_EMIT changed();
}

} // namespace nolv::signin
