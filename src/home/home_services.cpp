#include "home/home_services.h"

#include "cloud/auth/firebase_auth.h"

namespace nolv::home {

HomeServices::HomeServices(QObject *parent)
    : QObject(parent)
{
}

HomeServices::~HomeServices() = default;

std::optional<QString> HomeServices::currentUid() const
{
    if (!auth)
        return std::nullopt;
    const std::optional<cloud::User> user = auth->currentUser();
    if (!user)
        return std::nullopt;
    return user->uid;
}

} // namespace nolv::home
