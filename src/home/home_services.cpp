/*
 * Implements HomeServices' lookups over its public pointers: the signed-in uid from `auth`, the
 * library that belongs to that uid, and the cloud sync serving it. Each lookup checks its pointers
 * first and yields no result when one is unset. Without `auth`, library() falls back to the hub's
 * current library.
 */
#include "home/home_services.h"

#include "cloud/auth/user_source.h"
#include "store/library_hub.h"
#include "sync/cloud_sync.h"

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

store::Library *HomeServices::library() const
{
    if (!libraries)
        return nullptr;
    if (!auth)
        return libraries->current();
    const std::optional<QString> uid = currentUid();
    return uid ? libraries->libraryOf(*uid) : nullptr;
}

sync::CloudSync *HomeServices::cloudSync() const
{
    // The companion is offered only while library() finds a library; the cast yields null when the
    // companion is not a CloudSync.
    return library() ? qobject_cast<sync::CloudSync *>(libraries->companion()) : nullptr;
}

} // namespace nolv::home
