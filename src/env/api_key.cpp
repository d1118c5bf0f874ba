/*
 * Finds the speech service key by looking first in the process environment and only then in a
 * ".env.local" file in the config directory. The helpers read that file line by line, keep the
 * last matching assignment and strip one pair of matching quotes. An empty value from either
 * source counts as not found, and an empty final result means the key is not configured.
 */
#include "env/api_key.h"

#include <QFile>
#include <QStandardPaths>

namespace nolv::env {
namespace {

constexpr auto kKeyName = "OPENAI_API_KEY";

QString unquote(QString value)
{
    value = value.trimmed();
    // Only a matching pair is removed: "'abc'" becomes abc, while "'abc" stays as it is; a lone
    // quote character is kept because size must be at least 2.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// Reads KEY=VALUE lines (optionally "export KEY=VALUE", '#' comments, quoted values).
QString valueFromDotEnv(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString found;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // "export " is seven characters, so mid(7) leaves just "KEY=VALUE".
        if (line.startsWith(QStringLiteral("export ")))
            line = line.mid(7).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // An eq of 0 is a line such as "=x" with no name, and -1 means no '=' at all; both are
        // skipped like other keys.
        if (eq <= 0 || line.left(eq).trimmed() != QLatin1String(kKeyName))
            continue;
        found = unquote(line.mid(eq + 1)); // the last assignment wins, as in a shell
    }
    return found;
}

} // namespace

QString defaultConfigDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString openAiApiKey(const QProcessEnvironment &environment, const QString &configDir)
{
    const QString fromEnvironment = environment.value(QLatin1String(kKeyName)).trimmed();
    // A variable set only to blanks trims to empty and counts as unset, so the file is consulted.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString dir = configDir.isEmpty() ? defaultConfigDir() : configDir;
    return valueFromDotEnv(dir + QStringLiteral("/.env.local")).trimmed();
}

} // namespace nolv::env
