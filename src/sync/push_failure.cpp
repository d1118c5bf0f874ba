/*
 * Turns the failure code of a push into a verdict. Commit codes and Storage delete codes are
 * judged separately, and any code not listed counts as transient. A separate check tells whether a
 * code means the service could not be reached.
 */
#include "sync/push_failure.h"

#include <QSet>

namespace nolv::sync {

PushVerdict commitVerdict(const QString &code)
{
    static const QSet<QString> refused{QStringLiteral("permission-denied"), QStringLiteral("invalid-argument"), QStringLiteral("not-found"),
                                       QStringLiteral("failed-precondition"), QStringLiteral("out-of-range")};
    // "already-exists" is judged before the refused set: a create meeting its document means an
    // earlier try landed, not a refusal.
    if (code == QLatin1String("already-exists"))
        return PushVerdict::CreatedBefore;
    return refused.contains(code) ? PushVerdict::Refused : PushVerdict::Transient;
}

PushVerdict storageDeleteVerdict(const QString &code)
{
    if (code == QLatin1String("object-not-found"))
        return PushVerdict::Done;
    // Storage answers are judged on their own codes, so "unknown" is refused here but transient
    // for a commit.
    if (code == QLatin1String("unauthorized") || code == QLatin1String("unknown"))
        return PushVerdict::Refused;
    return PushVerdict::Transient;
}

bool meansOffline(const QString &code)
{
    static const QSet<QString> offline{QStringLiteral("unavailable"), QStringLiteral("deadline-exceeded"),
                                       QStringLiteral("retry-limit-exceeded"), QStringLiteral("network-request-failed")};
    return offline.contains(code);
}

} // namespace nolv::sync
