#pragma once

// Starting a coroutine from a slot, a QML call or a constructor, where nobody can co_await it.
//
//     startGuarded(this, m_service->signIn(),
//                  [this](cloud::User user) { m_user = user; Q_EMIT changed(); },
//                  [this](const std::exception_ptr &error) { m_error = describeException(error); });
//
//     startGuarded(this, m_service->signOut(), [] {}, logFailure(lcSignIn(), "[auth] sign-out failed:"));
//
// Contract:
// - `task` is already running (QCoro tasks start eagerly); startGuarded() takes it over and
//   returns at once. The task's own body must not assume that `guard` is still alive after a
//   co_await: hand it services and values, not the guarded object (or guard it yourself).
// - When the task ends, `onDone` (with its value) or `onFailure` (with its exception) runs,
//   on the thread that resumed the task, and only while `guard` is still alive. When the guard
//   has been destroyed meanwhile, neither runs: nothing is touched after the object died, and
//   a failure that only its object could have shown is dropped. Code that must report a
//   failure whatever happens to the caller does so inside the task.
// - With no `onFailure`, a failure is written as one warning line to the "nolv.core" category
//   (never silently lost). An exception thrown by a callback itself is logged the same way.
// - Passing a null guard is a programming error.
//
// Why not QCoro's Task::then(): it only catches std::exception, knows nothing about the
// object's life and drops the failure when no error callback is given.

#include "core/exception.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace nolv {

Q_DECLARE_LOGGING_CATEGORY(lcCore)

// Receives the exception of a failed task.
using FailureHandler = std::function<void(const std::exception_ptr &error)>;

// A FailureHandler that writes one warning line, `prefix` followed by the failure as the user
// would see it (describeException), to `category`.
FailureHandler logFailure(const QLoggingCategory &category, QString prefix);

namespace detail {

template<typename T>
struct DoneCallbackOf
{
    using type = std::function<void(T)>;
};
template<>
struct DoneCallbackOf<void>
{
    using type = std::function<void()>;
};
template<typename T>
using DoneCallback = typename DoneCallbackOf<T>::type;

void reportCallbackFailure(const QObject *guard, const std::exception_ptr &error);
void reportUnroutedFailure(const QObject *guard, const std::exception_ptr &error);

template<typename T>
QCoro::Task<> runGuarded(QPointer<const QObject> guard, QCoro::Task<T> task, DoneCallback<T> onDone, FailureHandler onFailure)
{
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace(true);
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    try {
        if (failure) {
            if (onFailure)
                onFailure(failure);
            else
                reportUnroutedFailure(guard.data(), failure);
        } else if (onDone) {
            if constexpr (std::is_void_v<T>)
                onDone();
            else
                onDone(std::move(*value));
        }
    } catch (...) {
        reportCallbackFailure(guard.data(), std::current_exception());
    }
}

} // namespace detail

template<typename T>
void startGuarded(const QObject *guard, QCoro::Task<T> task, detail::DoneCallback<T> onDone, FailureHandler onFailure = {})
{
    Q_ASSERT_X(guard, "startGuarded", "a task needs an object to guard");
    // The returned task is dropped on purpose: QCoro frees a coroutine nobody awaits when it ends.
    detail::runGuarded<T>(QPointer<const QObject>(guard), std::move(task), std::move(onDone), std::move(onFailure));
}

} // namespace nolv
