/*
 * Parses release version strings into numbers and pre-release labels and orders two of them;
 * isValidVersion and compareVersions share the one parser. parse drops "+" build data, splits the
 * rest at the first "-", and requires digit-only numbers and labels made of letters, digits and
 * hyphens. Any other part, an empty one included, rejects the whole string. Numbers compare by
 * value with leading zeros ignored, so their length is limited only by the 128-character cap.
 */
#include "update/version_compare.h"

#include <QList>

#include <algorithm>

namespace nolv::update {
namespace {

struct Parsed
{
    QList<QStringView> numbers;    // digits only, leading zeros allowed
    QList<QStringView> prerelease; // empty for a release
};

bool allDigits(QStringView part)
{
    return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool labelPart(QStringView part)
{
    return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
    });
}

std::optional<Parsed> parse(QStringView version)
{
    if (version.size() > 128)
        return std::nullopt;
    const qsizetype plus = version.indexOf(u'+');
    if (plus >= 0)
        version = version.first(plus);
    Parsed parsed;
    QStringView core = version;
    const qsizetype dash = version.indexOf(u'-');
    if (dash >= 0) {
        core = version.first(dash);
        // Everything after the first "-" is label, so "1.0-rc-2" has the single part "rc-2"; an
        // empty part, as in "1.0-" or "1.0-rc..1", rejects the string.
        for (QStringView part : version.sliced(dash + 1).split(u'.')) {
            if (!labelPart(part))
                return std::nullopt;
            parsed.prerelease.append(part);
        }
    }
    // An empty core, as in "" or "-rc" or "1.", yields an empty part and fails here.
    for (QStringView part : core.split(u'.')) {
        if (!allDigits(part))
            return std::nullopt;
        parsed.numbers.append(part);
    }
    return parsed;
}

// Compares two digit strings as numbers of any length.
int compareNumbers(QStringView a, QStringView b)
{
    // Stripping stops at one digit, so "000" becomes "0". After that the longer string is the
    // larger number: "007" against "10" becomes "7" against "10" and gives -1.
    while (a.size() > 1 && a.front() == u'0')
        a = a.sliced(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.sliced(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareLabels(QStringView a, QStringView b)
{
    const bool numericA = allDigits(a);
    const bool numericB = allDigits(b);
    // Numeric labels sort below the others ("1" before "alpha"); two non-numeric labels use Qt's
    // default, case-sensitive comparison.
    if (numericA && numericB)
        return compareNumbers(a, b);
    if (numericA != numericB)
        return numericA ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

bool isValidVersion(QStringView version)
{
    return parse(version).has_value();
}

std::optional<int> compareVersions(QStringView a, QStringView b)
{
    const auto x = parse(a);
    const auto y = parse(b);
    if (!x || !y)
        return std::nullopt;
    // Missing numbers count as "0": "1.4" equals "1.4.0" and is older than "1.4.1".
    const qsizetype count = std::max(x->numbers.size(), y->numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView p = i < x->numbers.size() ? x->numbers[i] : QStringView(u"0");
        const QStringView q = i < y->numbers.size() ? y->numbers[i] : QStringView(u"0");
        if (const int order = compareNumbers(p, q))
            return order;
    }
    // With equal numbers a release outranks any pre-release, so "1.5.0-rc.1" against "1.5.0" gives
    // -1.
    if (x->prerelease.isEmpty() != y->prerelease.isEmpty())
        return x->prerelease.isEmpty() ? 1 : -1;
    const qsizetype labels = std::min(x->prerelease.size(), y->prerelease.size());
    for (qsizetype i = 0; i < labels; ++i) {
        if (const int order = compareLabels(x->prerelease[i], y->prerelease[i]))
            return order;
    }
    // When all shared labels match, the longer list is newer: "1.0-rc" is older than "1.0-rc.1".
    const qsizetype xs = x->prerelease.size();
    const qsizetype ys = y->prerelease.size();
    return xs < ys ? -1 : (xs > ys ? 1 : 0);
}

} // namespace nolv::update
