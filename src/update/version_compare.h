#pragma once

#include <QStringView>

#include <optional>

namespace nolv::update {

// Versions as releases are numbered: dot-separated numbers ("1.4", "1.4.2"), optionally
// followed by "-" and a pre-release label ("1.5.0-rc.1") and "+" build data, which is ignored.
// Missing trailing numbers count as 0; a pre-release comes before its release; labels compare
// part by part, numbers numerically and below words.

bool isValidVersion(QStringView version);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`; nothing
// when either is not a valid version.
std::optional<int> compareVersions(QStringView a, QStringView b);

} // namespace nolv::update
