#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace nolv::env {

// The speech-to-text service key OPENAI_API_KEY: from the environment, else from the
// ".env.local" file in the application's config directory. Empty means not configured.
// The key is only ever read here; nothing in the application writes or logs it.
QString openAiApiKey(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                     const QString &configDir = {});

// The directory holding ".env.local" (QStandardPaths' AppConfigLocation unless given).
QString defaultConfigDir();

} // namespace nolv::env
