/*
 * Turns the service's speaker labels into the stored labels, mostly single letters, by trying the
 * rules in the header's order on the trimmed text. The JSON overload first turns any JSON value
 * into text and then uses the same rules.
 */
#include "retranscribe/speaker_label.h"

#include <QRegularExpression>

#include <optional>

namespace nolv::retranscribe {
namespace {

// The digits as a 64-bit integer, none when too large.
std::optional<qint64> integerOf(QStringView digits)
{
    bool ok = false;
    // toLongLong fails on a number that does not fit in 64 bits, which then counts as no number at
    // all.
    const qint64 n = digits.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString letter(qint64 indexFromZero)
{
    // Callers pass only 0 to 25, so the result is always one letter A-Z.
    return QString(QChar(u'A' + char16_t(indexFromZero)));
}

// JavaScript's white space (\s): the service's labels may carry any of it.
#define NOLV_JS_SPACE u"[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

} // namespace

QString normalizeSpeaker(const QString &label)
{
    // \z anchors to the very end of the text, so "speaker_12" reads 12 but "12 speakers" has no
    // trailing digits.
    static const QRegularExpression trailingDigits(QStringLiteral(u"([0-9]+)\\z"));
    // \b makes "speaker" count only at a word start: "loudspeaker 3" is not matched, "Speaker3"
    // is.
    static const QRegularExpression speakerNumber(QStringLiteral(u"\\bspeaker" NOLV_JS_SPACE u"*([0-9]+)"),
                                                  QRegularExpression::CaseInsensitiveOption);

    const QString s = label.trimmed();
    if (s.isEmpty())
        return s;
    // One letter or "@" is returned early, so a label such as "B" is never read as a number.
    if (s.size() == 1 && ((s[0] >= u'A' && s[0] <= u'Z') || s[0] == u'@'))
        return s;
    if (const QRegularExpressionMatch m = trailingDigits.match(s); m.hasMatch()) {
        // The trailing digits are tried first: "speaker 30" fails here (30 > 25) and fails rule 4
        // too (30 > 26), so it stays unchanged.
        if (const auto n = integerOf(m.capturedView(1)); n && *n >= 0 && *n <= 25)
            return letter(*n);
    }
    if (const QRegularExpressionMatch m = speakerNumber.match(s); m.hasMatch()) {
        if (const auto n = integerOf(m.capturedView(1)); n && *n >= 1 && *n <= 26)
            return letter(*n - 1);
    }
    return s;
}

QString normalizeSpeaker(const nlohmann::json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        return normalizeSpeaker(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    // A number such as 1 dumps to "1" and becomes "B"; true dumps to "true" and stays that text.
    return normalizeSpeaker(QString::fromStdString(value.dump()));
}

} // namespace nolv::retranscribe
