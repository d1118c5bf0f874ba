/*
 * Builds a 20-character id by drawing each character uniformly from a 62-character alphabet.
 */
#include "core/document_id.h"

#include <QRandomGenerator>

namespace nolv {

QString newDocumentId()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Minus one for the string literal's terminating NUL.
    constexpr quint32 size = sizeof(alphabet) - 1;
    QString id;
    id.reserve(20);
    auto *random = QRandomGenerator::system();
    while (id.size() < 20)
        id += QLatin1Char(alphabet[random->bounded(size)]);
    return id;
}

} // namespace nolv
