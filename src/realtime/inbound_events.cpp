/*
 * Turns each incoming frame into one JSON event and routes it by its "type". Session events go to
 * sessionEvent, item announcements and completions go to the ledger, and transcription deltas go
 * to partial. Errors are logged and passed on unless the ledger takes an empty-commit answer as
 * expected. A frame is scanned for bracket depth before parsing, so text nested past kMaxDepth
 * never reaches the parser. Anything that does not yield an object is dropped with one warning.
 */
#include "realtime/inbound_events.h"

#include <optional>

namespace nolv::realtime {

namespace {

// Nesting depth of a JSON text, counting brackets outside strings. Keeps the recursive parts
// of reading and printing away from hostile nesting.
bool nestsDeeperThan(const QByteArray &utf8, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets inside strings are skipped, so "{" in a value adds nothing; `{"a":[1]}` reaches
    // depth 2.
    for (const char c : utf8) {
        if (inString) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket past the limit: with 64, the 65th unclosed opening
            // bracket returns true without reading the rest.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Empty when the member is absent or not a string; a number or null counts the same as a missing
// member.
std::optional<QString> stringMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// Tries "item_id" at the top level first, then "id" inside an "item" object; a non-string
// "item_id" falls through to the nested one.
std::optional<QString> itemIdOf(const Json &event)
{
    if (auto id = stringMember(event, "item_id"))
        return id;
    const auto item = event.find("item");
    if (item != event.end() && item->is_object())
        return stringMember(*item, "id");
    return std::nullopt;
}

const QString kTranscriptionPrefix = QStringLiteral("conversation.item.input_audio_transcription.");
const QString kCommitEmpty = QStringLiteral("input_audio_buffer_commit_empty");

} // namespace

InboundEvents::InboundEvents(SegmentLedger &ledger, Callbacks callbacks, std::function<qint64()> nowMs)
    : m_ledger(ledger)
    , m_callbacks(std::move(callbacks))
    , m_nowMs(std::move(nowMs))
{
}

void InboundEvents::log(const QString &line) const
{
    if (m_callbacks.log)
        m_callbacks.log(line);
}

void InboundEvents::handleTextFrame(const QString &text)
{
    handleUtf8(text.toUtf8());
}

void InboundEvents::handleBinaryFrame(const QByteArray &bytes)
{
    // The round trip through QString replaces malformed UTF-8 sequences, so the parser only sees
    // valid UTF-8.
    handleUtf8(QString::fromUtf8(bytes).toUtf8());
}

void InboundEvents::handleUtf8(const QByteArray &utf8)
{
    Json event;
    // The parse runs without exceptions: invalid JSON gives a discarded value, which is_object()
    // rejects just like a frame that nests too deep.
    if (!nestsDeeperThan(utf8, kMaxDepth))
        event = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    else
        event = Json::value_t::discarded;
    if (!event.is_object()) {
        log(QStringLiteral("[warn] ignored a frame that is not a JSON object (%1 bytes)").arg(utf8.size()));
        return;
    }
    handleEvent(event);
}

void InboundEvents::handleEvent(const Json &event)
{
    // A missing or non-string type becomes empty and matches no branch below, so such an event is
    // ignored without a log line.
    const QString type = stringMember(event, "type").value_or(QString());

    if (type == QLatin1String("error"))
        log(QStringLiteral("[wire← error] ") + jsonText(event));
    else if (type.startsWith(kTranscriptionPrefix))
        log(QStringLiteral("[tran] ") + type + QStringLiteral(" => ") + jsonText(event));
    else if (type == QLatin1String("input_audio_buffer.committed"))
        log(QStringLiteral("[ack] ") + jsonText(event));
    else if (type == QLatin1String("session.created") || type == QLatin1String("session.updated"))
        log(QStringLiteral("[sess] ") + jsonText(event));

    // Session events return here and never reach the error handling below.
    if (type == QLatin1String("session.created") || type == QLatin1String("session.updated")) {
        if (m_callbacks.sessionEvent)
            m_callbacks.sessionEvent();
        return;
    }

    // The commit order binds items; whichever of the two announcements comes first counts.
    if (type == QLatin1String("input_audio_buffer.committed") || type == QLatin1String("conversation.item.created")
        || type == QLatin1String("conversation.item.added")) {
        // An announcement without an item id tells neither the ledger nor itemAnnounced.
        if (const auto itemId = itemIdOf(event)) {
            m_ledger.announceItem(*itemId);
            if (m_callbacks.itemAnnounced)
                m_callbacks.itemAnnounced();
        }
        return;
    }

    if (type == QLatin1String("conversation.item.input_audio_transcription.delta")) {
        const QString delta = stringMember(event, "delta").value_or(QString());
        // An empty or missing delta is not passed on.
        if (!delta.isEmpty() && m_callbacks.partial)
            m_callbacks.partial(delta);
        return;
    }

    if (type == QLatin1String("conversation.item.input_audio_transcription.completed")) {
        const QString transcript = stringMember(event, "transcript").value_or(QString());
        // The item id may be empty here and is passed to the ledger as it is; without a clock, the
        // completion is stamped 0.
        m_ledger.complete(itemIdOf(event), transcript, m_nowMs ? m_nowMs() : 0);
        return;
    }

    if (type == QLatin1String("error")) {
        const auto error = event.find("error");
        const bool hasError = error != event.end() && !error->is_null();
        // True only when "error" is an object whose "code" string equals kCommitEmpty; a missing
        // code gives an empty optional, which compares unequal.
        const bool commitEmpty = hasError && error->is_object() && stringMember(*error, "code") == kCommitEmpty;
        // Every empty answer moves the binding on; the expected one (the service had committed
        // that audio itself before the client's commit came) is not the user's concern.
        if (commitEmpty && m_ledger.commitWasEmpty()) {
            log(QStringLiteral("[info] commit answered empty: the service had already committed that audio"));
            return;
        }
        // The log shows only the inner error when there is one, but serviceError always gets the
        // whole event.
        log(QStringLiteral("[error] ") + textForm(hasError ? *error : event));
        if (m_callbacks.serviceError)
            m_callbacks.serviceError(textForm(event));
    }
}

} // namespace nolv::realtime
