/*
 * Defines the core logging category and the warning lines that startGuarded() writes for failures
 * that no callback handled.
 */
#include "core/guarded_task.h"

#include <QMetaObject>

namespace nolv {

Q_LOGGING_CATEGORY(lcCore, "nolv.core")

FailureHandler logFailure(const QLoggingCategory &category, QString prefix)
{
    // The category is one of the process-wide ones made by Q_LOGGING_CATEGORY: it outlives
    // every task.
    const QLoggingCategory *target = &category;
    // The prefix is moved into the lambda, so the handler owns its own copy.
    return [target, prefix = std::move(prefix)](const std::exception_ptr &error) {
        qCWarning(*target).noquote() << prefix << describeException(error);
    };
}

namespace detail {

void reportCallbackFailure(const QObject *guard, const std::exception_ptr &error)
{
    // Names the guard's class, so the line shows which object's task failed.
    qCWarning(lcCore).noquote() << "[core] a task's completion handler for" << guard->metaObject()->className()
                                << "failed:" << describeException(error);
}

void reportUnroutedFailure(const QObject *guard, const std::exception_ptr &error)
{
    qCWarning(lcCore).noquote() << "[core] a task started for" << guard->metaObject()->className()
                                << "failed:" << describeException(error);
}

} // namespace detail

} // namespace nolv
