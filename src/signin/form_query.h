#pragma once

#include <QString>
#include <QUrl>

namespace nolv::signin {

// The value of `key` in the query of `target`, read as an HTML form sends it
// (application/x-www-form-urlencoded): "+" is a space, "%2B" a plus, and percent-escapes are
// UTF-8. The first occurrence counts; a missing key gives an empty string.
QString formValue(const QUrl &target, QStringView key);

} // namespace nolv::signin
