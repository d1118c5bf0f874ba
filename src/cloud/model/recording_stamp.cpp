/*
 * Parses, extracts and generates recording stamps, which are always strings of at least ten ASCII
 * digits.
 */
#include "cloud/model/recording_stamp.h"

namespace nolv::cloud::model {
namespace {

constexpr qsizetype kMinDigits = 10;

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<RecordingStamp> RecordingStamp::parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    // The text is trimmed first, so " 0123456789 " parses, while a sign, a separator or fewer than
    // ten digits does not.
    if (trimmed.size() < kMinDigits)
        return std::nullopt;
    for (QChar c : trimmed) {
        if (!isAsciiDigit(c))
            return std::nullopt;
    }
    return RecordingStamp(trimmed.toString());
}

std::optional<RecordingStamp> RecordingStamp::fromFilePath(QStringView path)
{
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    qsizetype runStart = 0;
    // Letting i run one past the end lets the final run be checked. The first run of ten or more
    // digits wins, so "rec_0123456789.wav" gives "0123456789" and "a12345.wav" gives none.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && isAsciiDigit(name[i]))
            continue;
        if (i - runStart >= kMinDigits)
            return RecordingStamp(name.mid(runStart, i - runStart).toString());
        runStart = i + 1;
    }
    return std::nullopt;
}

RecordingStamp RecordingStamp::fromEpochMs(qint64 epochMs)
{
    // Negative times clamp to zero and short values are zero-padded to ten digits: 42 becomes
    // "0000000042".
    return RecordingStamp(QStringLiteral("%1").arg(qMax<qint64>(epochMs, 0), int(kMinDigits), 10, QLatin1Char('0')));
}

RecordingStamp RecordingStamp::forFile(QStringView path, qint64 nowEpochMs)
{
    // value_or takes an already computed argument, so fromEpochMs runs even when the path supplies
    // a stamp.
    return fromFilePath(path).value_or(fromEpochMs(nowEpochMs));
}

} // namespace nolv::cloud::model
