/*
 * Reads and writes a small JSON object that holds either an account profile or a signedOut flag.
 * Every read parses the whole file anew and treats a file over 64 KiB, or one that is not a JSON
 * object, as absent. Every write replaces the file at once through QSaveFile with owner-only
 * permissions. Both state and account let a true signedOut take precedence over any uid.
 */
#include "cloud/auth/saved_account_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace nolv::cloud {
namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;

std::optional<QJsonObject> readObject(const QString &path)
{
    QFile file(path);
    // A file larger than the limit is not parsed at all and reads as absent.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> optionalString(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    // A missing key or a non-string value stays nullopt, so "no value" is kept apart from "".
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

SavedAccountFile::SavedAccountFile(QString path)
    : m_path(std::move(path))
{
}

SavedAccountFile::State SavedAccountFile::state() const
{
    const auto object = readObject(m_path);
    if (!object)
        return State::None;
    if (object->value(QLatin1String("signedOut")).toBool())
        return State::SignedOut;
    // A file without signedOut and with an empty or missing uid is None, not SignedIn.
    return object->value(QLatin1String("uid")).toString().isEmpty() ? State::None : State::SignedIn;
}

std::optional<User> SavedAccountFile::account() const
{
    const auto object = readObject(m_path);
    if (!object || object->value(QLatin1String("signedOut")).toBool())
        return std::nullopt;
    User user;
    user.uid = object->value(QLatin1String("uid")).toString();
    if (user.uid.isEmpty())
        return std::nullopt;
    user.email = optionalString(*object, QLatin1String("email"));
    user.displayName = optionalString(*object, QLatin1String("displayName"));
    user.photoUrl = optionalString(*object, QLatin1String("photoUrl"));
    // Non-string entries in providers are skipped instead of failing the whole read.
    for (const QJsonValue &provider : object->value(QLatin1String("providers")).toArray()) {
        if (provider.isString())
            user.providerIds.append(provider.toString());
    }
    return user;
}

bool SavedAccountFile::writeAccount(const User &account)
{
    // Optional fields the account lacks are left out of the JSON instead of being written as empty
    // strings; providers is always written, possibly as an empty array.
    QJsonObject object{{QStringLiteral("uid"), account.uid}};
    const auto put = [&object](const char *key, const std::optional<QString> &value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put("email", account.email);
    put("displayName", account.displayName);
    put("photoUrl", account.photoUrl);
    object.insert(QStringLiteral("providers"), QJsonArray::fromStringList(account.providerIds));
    return write(QJsonDocument(object).toJson());
}

bool SavedAccountFile::writeSignedOut()
{
    return write(QJsonDocument(QJsonObject{{QStringLiteral("signedOut"), true}}).toJson());
}

bool SavedAccountFile::remove()
{
    // This also succeeds when the file is already gone, so repeated calls return true.
    return !QFileInfo::exists(m_path) || QFile::remove(m_path);
}

bool SavedAccountFile::write(const QByteArray &contents)
{
    // With an empty path no file is kept, and every write reports failure.
    if (m_path.isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    QSaveFile file(m_path);
    // Personal data: readable by the user only.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(contents);
    // The old file stays in place until commit, and commit returns false when the write did not go
    // through.
    return file.commit();
}

} // namespace nolv::cloud
