#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace nolv::cloud::model {

// The name of one recording everywhere: its status document and both storage objects. A
// stamp is a run of at least ten ASCII digits (epoch milliseconds at the recording's start)
// and nothing else, so a value can only be built through the checks below and every path made
// from it stays inside the folder it is meant for: text read from a document or a queue file
// that holds "/", "..", spaces inside or any other character is never a stamp.
class RecordingStamp
{
public:
    // The whole value, trimmed of white space, when it is a valid stamp; none otherwise.
    static std::optional<RecordingStamp> parse(QStringView text);

    // The first run of ten or more ASCII digits in the part of `path` after the last "/";
    // none when the name holds no such run.
    static std::optional<RecordingStamp> fromFilePath(QStringView path);

    // Epoch milliseconds in decimal; values before 2001-09-09 (fewer than ten digits) are
    // padded with leading zeros and a negative clock reads as zero, so the result is always a
    // valid stamp.
    static RecordingStamp fromEpochMs(qint64 epochMs);

    // The stamp of a recording file: from its name, else the given time.
    static RecordingStamp forFile(QStringView path, qint64 nowEpochMs);

    const QString &toString() const { return m_digits; }

    friend bool operator==(const RecordingStamp &, const RecordingStamp &) = default;

private:
    explicit RecordingStamp(QString digits) : m_digits(std::move(digits)) {}

    QString m_digits;
};

} // namespace nolv::cloud::model
