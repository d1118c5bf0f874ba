/*
 * Builds the single user of local mode: a fixed uid and a display name. The name comes from an
 * explicit, non-blank name; else from the passwd entry of the running uid, read with getpwuid_r;
 * else from USER or LOGNAME; else "User".
 */
#include "signin/local_profile.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace nolv::signin {

LocalProfile::LocalProfile(QObject *parent)
    : LocalProfile(computerUserName(), parent)
{
}

LocalProfile::LocalProfile(const QString &displayName, QObject *parent)
    : cloud::UserSource(parent)
{
    m_user.uid = QString::fromLatin1(kUid);
    // A blank or whitespace-only name falls back to the computer user's name.
    m_user.displayName = displayName.trimmed().isEmpty() ? computerUserName() : displayName.trimmed();
}

QString LocalProfile::displayNameFrom(const QString &gecos, const QString &login)
{
    // For example, a GECOS field of "Full Name,Room 1,555" gives "Full Name".
    const QString fullName = gecos.section(u',', 0, 0).trimmed();
    if (!fullName.isEmpty())
        return fullName;
    if (!login.trimmed().isEmpty())
        return login.trimmed();
    return QStringLiteral("User");
}

QString LocalProfile::computerUserName()
{
    // sysconf may report no limit (-1); 4096 bytes is then the starting size.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    passwd entry{};
    passwd *found = nullptr;
    int error = 0;
    // ERANGE means the buffer was too small: it doubles from 4096 through 8192 and so on, and
    // stops retrying once it reaches 1 MiB.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found)
        return displayNameFrom(QString::fromLocal8Bit(found->pw_gecos), QString::fromLocal8Bit(found->pw_name));
    // No passwd entry (a container running under an unlisted uid): the login the session names.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // USER is preferred, and LOGNAME is used when USER is unset.
    return displayNameFrom(QString(), environment.value(QStringLiteral("USER"), environment.value(QStringLiteral("LOGNAME"))));
}

} // namespace nolv::signin
