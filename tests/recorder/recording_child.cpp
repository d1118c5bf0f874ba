// A recording that never ends, for the crash test: records chunks of 100 ms (each sample its
// index in the stream) into a new file in the directory given, printing the file's path and
// then, after each chunk has been written, the number of audio bytes written so far. It runs
// until it is killed.
#include "capture/stream.h"
#include "recorder/pcm_wav_recorder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>
#include <QtEndian>

#include <cstdio>

using nolv::recorder::PcmWavRecorder;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: recording_child DIRECTORY\n");
        return 2;
    }
    nolv::capture::StreamController<QByteArray> pcm;
    PcmWavRecorder recorder(24000, 1, 16);
    recorder.setDirectory(QString::fromLocal8Bit(argv[1]));
    const QString path = QCoro::waitFor(recorder.start(pcm.stream()));
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    quint16 sample = 0;
    for (;;) {
        QByteArray chunk(4800, Qt::Uninitialized);
        for (int i = 0; i < chunk.size(); i += 2)
            qToLittleEndian(sample++, chunk.data() + i);
        pcm.add(chunk);
        std::printf("%u\n", recorder.dataBytes());
        std::fflush(stdout);
        QThread::usleep(300);
    }
}
