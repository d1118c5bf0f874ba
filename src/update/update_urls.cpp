/*
 * Builds the feed address from a configured base and decides which addresses the updater may
 * fetch.
 */
#include "update/update_urls.h"

#include <QHostAddress>

namespace nolv::update {

QString feedPath()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("/appcast-macos.xml");
#else
    return QStringLiteral("/appcast-linux.xml");
#endif
}

QUrl feedUrlFor(const QUrl &base)
{
    if (base.isEmpty() || !base.isValid())
        return {};
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + feedPath());
    // Any query or fragment on the base is dropped.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool isAllowedUpdateUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace nolv::update
