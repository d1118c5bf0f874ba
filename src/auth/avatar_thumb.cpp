/*
 * Starts one avatar lookup per thumbnail from its constructor and stores the answer. Both the
 * service and the thumbnail are held through guards, so either may be destroyed while the lookup
 * waits.
 */
#include "auth/avatar_thumb.h"

#include "auth/auth_service.h"

#include <QCoroTask>

namespace nolv::auth {
namespace {

QCoro::Task<> lookUp(QPointer<AuthService> service, QPointer<AvatarThumbState> thumb, std::function<void(QString)> apply)
{
    std::optional<QString> url;
    try {
        if (service)
            url = co_await service->getAvatarUrl();
    } catch (...) {
    }
    // A thrown lookup, a null answer or a missing service all end as an empty address, and that
    // still ends loading.
    if (thumb)
        apply(url.value_or(QString()).trimmed());
}

} // namespace

AvatarThumbState::AvatarThumbState(QObject *parent)
    : AvatarThumbState(nullptr, parent)
{
}

AvatarThumbState::AvatarThumbState(AuthService *service, QObject *parent)
    : QObject(parent)
{
    QPointer<AvatarThumbState> self(this);
    lookUp(service ? service : AuthService::instance(), self, [self](QString url) {
        self->m_loading = false;
        self->m_imageUrl = std::move(url);
        Q_EMIT self->changed();
    });
}

} // namespace nolv::auth
