#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

class QNetworkAccessManager;

namespace nolv::signin {

// The largest profile photo that is downloaded for the mirror; a larger answer is dropped.
inline constexpr qint64 kMaxPhotoBytes = 5 * 1024 * 1024;

// Whether `bytes` start like a JPEG, PNG, GIF or WebP image (by their signature, whatever the
// server called them).
bool looksLikeImage(const QByteArray &bytes);

// Downloads the account's photo for the mirror with one GET. The bytes, or empty when the
// answer is not status 200, is not an image (by its content type and its first bytes), or is
// larger than `maxBytes` (the download then stops as soon as that shows).
QCoro::Task<QByteArray> downloadPhoto(QNetworkAccessManager &network, QUrl url, qint64 maxBytes = kMaxPhotoBytes);

} // namespace nolv::signin
