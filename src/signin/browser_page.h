#pragma once

#include <QByteArray>
#include <QString>

namespace nolv::signin {

// A small, self-contained HTML page (no outside resources) with `bodyHtml` under a heading,
// as the loopback listener serves it to the browser. Both texts must already be escaped.
QByteArray browserPage(const QString &titleHtml, const QString &bodyHtml);

} // namespace nolv::signin
