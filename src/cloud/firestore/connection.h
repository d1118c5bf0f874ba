#pragma once

#include "cloud/firestore/grpc_call.h"
#include "cloud/firestore/status_mapping.h"
#include "cloud/token_source.h"
#include "env/settings.h"

#include "google/firestore/v1/firestore.grpc.pb.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <grpcpp/channel.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcFirestore)

namespace nolv::cloud::firestore_detail {

namespace v1 = google::firestore::v1;

// Counts the calls whose context gRPC may release on one of its own threads. A context keeps
// the channel alive, and the channel must not be released last on a gRPC callback thread: its
// destruction joins the pool that thread belongs to, which then tears the pool down under the
// thread (an abort in the completion queue).
class CallsInFlight
{
public:
    void begin();
    void end();
    // False when calls were still open after `timeout`.
    bool waitUntilNone(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_count = 0;
};

// The channel to the service and what every call needs: names, the caller's token, limits.
class Connection
{
public:
    Connection(const env::Settings &settings, TokenSource &tokens);
    // Waits (briefly: their owners have cancelled them) for the calls still in flight, so that
    // the channel is released here, on the owner's thread.
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    v1::Firestore::Stub &stub() { return *m_stub; }
    const std::shared_ptr<CallsInFlight> &callsInFlight() const { return m_callsInFlight; }
    TokenSource &tokens() { return m_tokens; }
    const QString &projectId() const { return m_projectId; }

    // "projects/<p>/databases/(default)"
    const std::string &database() const { return m_database; }
    // The resource name of a document or collection path ("users/u1" ->
    // "projects/<p>/databases/(default)/documents/users/u1"); validates the path.
    std::string documentName(const QString &documentPath) const;
    std::string collectionParent(const QString &collectionPath, std::string *collectionId) const;
    // The path relative to the documents root of a resource name.
    QString pathOf(const std::string &resourceName) const;

    // A call context carrying the caller's current ID token; one-shot calls get a deadline.
    QCoro::Task<std::unique_ptr<grpc::ClientContext>> newContext(bool oneShot = true);

    // Runs one unary or server-streaming call; a call refused as unauthenticated is tried once
    // more with a refreshed token. Throws CloudError on failure.
    template<typename Response>
    QCoro::Task<Response> call(typename CallAwaiter<Response>::Starter start)
    {
        for (int attempt = 0;; ++attempt) {
            CallOutcome<Response> outcome = co_await callOnce<Response>(start);
            if (outcome.status.ok()) {
                Response response = std::move(outcome.response);
                co_return response;
            }
            if (outcome.status.error_code() == grpc::UNAUTHENTICATED && attempt == 0) {
                m_tokens.invalidateToken();
                continue;
            }
            throw toCloudError(outcome.status);
        }
    }

    std::chrono::milliseconds backoffInitial{1000};
    std::chrono::milliseconds backoffMaximum{60000};
    std::chrono::milliseconds catchUpTimeout{15000};
    std::chrono::seconds callDeadline{60};

private:
    // Kept apart from call() so that nothing is thrown while a call is being awaited in the
    // same frame.
    template<typename Response>
    QCoro::Task<CallOutcome<Response>> callOnce(typename CallAwaiter<Response>::Starter start)
    {
        std::unique_ptr<grpc::ClientContext> context = co_await newContext();
        CallAwaiter<Response> awaiter(std::move(context), std::move(start));
        CallOutcome<Response> outcome = co_await awaiter;
        co_return outcome;
    }

    TokenSource &m_tokens;
    QString m_projectId;
    std::string m_database;
    std::string m_documentsRoot;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<v1::Firestore::Stub> m_stub;
    std::shared_ptr<CallsInFlight> m_callsInFlight = std::make_shared<CallsInFlight>();
};

} // namespace nolv::cloud::firestore_detail
