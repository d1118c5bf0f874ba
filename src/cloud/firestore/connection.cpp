/*
 * Opens one gRPC channel to Firestore and builds resource names under the project's default
 * database. The channel goes to the emulator without TLS when one is configured, and otherwise to
 * the production host with TLS. Each call gets a ClientContext carrying the current ID token and
 * the resource prefix. CallsInFlight counts open calls under a mutex so that the destructor can
 * wait for them.
 */
#include "cloud/firestore/connection.h"

#include "cloud/firestore/field_path.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

Q_LOGGING_CATEGORY(lcFirestore, "nolv.cloud.firestore", QtInfoMsg)

namespace nolv::cloud::firestore_detail {
namespace {

constexpr auto kProductionHost = "firestore.googleapis.com:443";

std::shared_ptr<grpc::Channel> openChannel(const env::Settings &settings)
{
    grpc::ChannelArguments arguments;
    // Reconnect quickly after a restart of the peer.
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
    // A set emulator address is used as given, as host:port, over an insecure channel.
    if (!settings.emulators.firestore.isEmpty())
        return grpc::CreateCustomChannel(settings.emulators.firestore.toStdString(), grpc::InsecureChannelCredentials(), arguments);
    return grpc::CreateCustomChannel(kProductionHost, grpc::SslCredentials(grpc::SslCredentialsOptions()), arguments);
}

} // namespace

Connection::Connection(const env::Settings &settings, TokenSource &tokens)
    : m_tokens(tokens)
    , m_projectId(settings.firebase.projectId)
    , m_database("projects/" + settings.firebase.projectId.toStdString() + "/databases/(default)")
    , m_documentsRoot(m_database + "/documents")
    , m_channel(openChannel(settings))
    , m_stub(v1::Firestore::NewStub(m_channel))
{
}

Connection::~Connection()
{
    // Waits at most five seconds for the count of open calls to reach zero.
    if (!m_callsInFlight->waitUntilNone(std::chrono::seconds(5))) {
        // A call gRPC never finished would release the channel on gRPC's thread: keep it for
        // the rest of the process instead.
        qCWarning(lcFirestore) << "calls still open when the connection closed; keeping the channel";
        // The heap copy is never freed, so this object's destruction does not drop the channel's
        // last reference.
        new std::shared_ptr<grpc::Channel>(m_channel);
    }
}

void CallsInFlight::begin()
{
    std::lock_guard lock(m_mutex);
    ++m_count;
}

void CallsInFlight::end()
{
    std::lock_guard lock(m_mutex);
    // Waiters are woken only when the count reaches zero.
    if (--m_count == 0)
        m_idle.notify_all();
}

bool CallsInFlight::waitUntilNone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The predicate form rechecks the count after spurious wakeups; the result is false when the
    // timeout passes with calls still open.
    return m_idle.wait_for(lock, timeout, [this] { return m_count == 0; });
}

std::string Connection::documentName(const QString &documentPath) const
{
    // The path's segments, as documentSegments splits them, are joined with '/' under the
    // documents root.
    return m_documentsRoot + '/' + documentSegments(documentPath).join(u'/').toStdString();
}

std::string Connection::collectionParent(const QString &collectionPath, std::string *collectionId) const
{
    QStringList segments = collectionSegments(collectionPath);
    *collectionId = segments.takeLast().toStdString();
    if (segments.isEmpty())
        return m_documentsRoot;
    return m_documentsRoot + '/' + segments.join(u'/').toStdString();
}

QString Connection::pathOf(const std::string &resourceName) const
{
    const std::string prefix = m_documentsRoot + '/';
    // A name outside the documents root comes back unchanged.
    if (resourceName.compare(0, prefix.size(), prefix) == 0)
        return QString::fromStdString(resourceName.substr(prefix.size()));
    return QString::fromStdString(resourceName);
}

QCoro::Task<std::unique_ptr<grpc::ClientContext>> Connection::newContext(bool oneShot)
{
    // The token is awaited before the context is built; an empty token, when nobody is signed in,
    // sends no authorization header.
    const QString token = co_await m_tokens.idToken();
    auto context = std::make_unique<grpc::ClientContext>();
    if (!token.isEmpty())
        context->AddMetadata("authorization", "Bearer " + token.toStdString());
    context->AddMetadata("google-cloud-resource-prefix", m_database);
    // Calls that are not one-shot get neither wait-for-ready nor a deadline.
    if (oneShot) {
        // A one-shot call made while the channel is reconnecting waits for it (within the
        // deadline) instead of failing at once.
        context->set_wait_for_ready(true);
        context->set_deadline(std::chrono::system_clock::now() + callDeadline);
    }
    co_return context;
}

} // namespace nolv::cloud::firestore_detail
