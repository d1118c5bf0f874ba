#include "support/server_env.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdio>

// GoogleTest inside a Qt application, so that tests can run event loops, sockets and timers.
// QT_QPA_PLATFORM defaults to "offscreen" so no display is needed. Tests of an audio-server
// fixture find the server's address in the file NOLV_AUDIO_SERVER_ENV names (its socket lies
// outside the build tree, where the fixture's script chose).
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QString serverEnv = qEnvironmentVariable("NOLV_AUDIO_SERVER_ENV");
        !serverEnv.isEmpty() && !nolv::test::applyEnvFile(serverEnv))
        std::fprintf(stderr, "cannot read %s: is the audio server's fixture running?\n", qPrintable(serverEnv));
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
