/*
 * Supplies the default opener, which hands the URL to the desktop's URL handler and returns
 * whether that worked.
 */
#include "signin/browser_opener.h"

#include <QDesktopServices>

namespace nolv::signin {

BrowserOpener systemBrowser()
{
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

} // namespace nolv::signin
