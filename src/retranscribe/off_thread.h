#pragma once

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>

namespace nolv::retranscribe::detail {

// Runs `work` on the global thread pool and resumes with its result, or its exception, on
// the awaiting thread. Whatever `work` touches must stay alive and untouched meanwhile.
template<typename T>
QCoro::Task<T> offThread(std::function<T()> work)
{
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)] {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    co_await future;
    Outcome outcome = future.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace nolv::retranscribe::detail
