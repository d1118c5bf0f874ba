#pragma once

#include <QUrl>

#include <functional>

namespace nolv::signin {

// Opens a URL in the user's web browser; false when it could not.
using BrowserOpener = std::function<bool(const QUrl &url)>;

// The desktop's default browser (QDesktopServices).
BrowserOpener systemBrowser();

} // namespace nolv::signin
