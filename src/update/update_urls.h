#pragma once

#include <QUrl>

namespace nolv::update {

// Where the feed lives on the update host: "/appcast-linux.xml" for this Linux build,
// "/appcast-macos.xml" for a macOS build.
QString feedPath();

// The feed's address under the configured base URL (which may carry a path of its own);
// empty when no base is configured.
QUrl feedUrlFor(const QUrl &base);

// Addresses the updater fetches from: https anywhere, plain http only on this machine
// (loopback), for local test servers. Anything else is refused.
bool isAllowedUpdateUrl(const QUrl &url);

} // namespace nolv::update
