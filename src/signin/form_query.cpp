/*
 * Reads one field from a URL query the way a browser form encodes it, doing the splitting on '&'
 * and '=' and the decoding itself.
 */
#include "signin/form_query.h"

namespace nolv::signin {
namespace {

// '+' becomes a space before percent-decoding, so an escaped plus survives: "a+b%2Bc" gives "a
// b+c".
QString decode(QByteArray encoded)
{
    encoded.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

} // namespace

QString formValue(const QUrl &target, QStringView key)
{
    // FullyEncoded keeps every escape in place, so each key and value is decoded exactly once,
    // here.
    const QByteArray query = target.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &pair : query.split('&')) {
        // A pair without '=' is a bare key; if it matches, the result is an empty string.
        const qsizetype equals = pair.indexOf('=');
        if (decode(pair.left(equals < 0 ? pair.size() : equals)) == key)
            return equals < 0 ? QString() : decode(pair.mid(equals + 1));
    }
    return QString();
}

} // namespace nolv::signin
