#pragma once

#include "cloud/firestore/thread_hand_over.h"

#include <QMetaObject>
#include <QObject>

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nolv::cloud::firestore_detail {

// Hands work from gRPC's threads to a QObject living on the thread that waits for it. Once
// closed (the waiter is gone) posts are dropped.
class Mailbox
{
public:
    explicit Mailbox(QObject *receiver) : m_receiver(receiver) {}

    template<typename Functor>
    void post(Functor &&functor)
    {
        std::lock_guard lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::forward<Functor>(functor), Qt::QueuedConnection);
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject *m_receiver;
};

template<typename Response>
struct CallOutcome
{
    grpc::Status status;
    Response response;
};

// Awaits one gRPC call made with the callback API. `start` begins the call and must invoke
// `done` exactly once from any thread; the coroutine resumes on the awaiting thread. When the
// awaiting coroutine is destroyed first, the call is cancelled and its outcome dropped.
// (Copies share one call: the coroutine machinery may copy the awaiter.)
template<typename Response>
class CallAwaiter
{
public:
    using Done = std::function<void(grpc::Status)>;
    using Starter = std::function<void(grpc::ClientContext *, Response *, Done)>;

    CallAwaiter(std::unique_ptr<grpc::ClientContext> context, Starter start)
        : m_waiting(std::make_shared<Waiting>())
    {
        m_waiting->call->context = std::move(context);
        m_waiting->start = std::move(start);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        Waiting &waiting = *m_waiting;
        waiting.receiver = std::make_unique<QObject>();
        waiting.mailbox = std::make_shared<Mailbox>(waiting.receiver.get());
        // The completion owns nothing of the call: the context must never be destroyed on
        // gRPC's thread while gRPC is still tearing the call down.
        Call *call = waiting.call.get();
        handOver(call);
        waiting.start(call->context.get(), &call->response, [call, mailbox = waiting.mailbox, waiter](grpc::Status status) {
            takeOver(call);
            call->status = std::move(status);
            handOver(call);
            mailbox->post([waiter] { waiter.resume(); });
        });
    }

    CallOutcome<Response> await_resume()
    {
        m_waiting->finished = true;
        takeOver(m_waiting->call.get());
        return {std::move(m_waiting->call->status), std::move(m_waiting->call->response)};
    }

private:
    // What the gRPC thread touches.
    struct Call
    {
        std::unique_ptr<grpc::ClientContext> context;
        grpc::Status status;
        Response response{};
    };
    // What the waiting side owns.
    struct Waiting
    {
        std::unique_ptr<Call> call = std::make_unique<Call>();
        std::shared_ptr<Mailbox> mailbox;
        Starter start;
        std::unique_ptr<QObject> receiver;
        bool finished = false;

        ~Waiting()
        {
            if (!mailbox)
                return;
            mailbox->close();
            if (!finished) {
                // Abandoned mid-call (the awaiting coroutine was destroyed): cancel it and
                // leave its small state to the completion that is still to come.
                call->context->TryCancel();
                (void)call.release();
            }
        }
    };
    std::shared_ptr<Waiting> m_waiting;
};

// Reads a whole server stream into a vector, then reports the status. Deletes itself.
template<typename Request, typename Response>
class ReadAllReactor : public grpc::ClientReadReactor<Response>
{
public:
    ReadAllReactor(Request request, std::vector<Response> *out, std::function<void(grpc::Status)> done)
        : request(std::move(request))
        , m_out(out)
        , m_done(std::move(done))
    {
    }

    Request request;

    void begin()
    {
        handOver(this);
        this->StartRead(&m_current);
        this->StartCall();
        handOver(this);
    }

    // gRPC runs the callbacks one after the other, not always on the same thread.
    void OnReadDone(bool ok) override
    {
        takeOver(this);
        if (ok) {
            m_out->push_back(std::move(m_current));
            m_current = Response();
        }
        handOver(this);
        if (ok) {
            this->StartRead(&m_current);
            handOver(this);
        }
    }

    void OnDone(const grpc::Status &status) override
    {
        takeOver(this);
        m_done(status);
        delete this;
    }

private:
    Response m_current;
    std::vector<Response> *m_out;
    std::function<void(grpc::Status)> m_done;
};

} // namespace nolv::cloud::firestore_detail
