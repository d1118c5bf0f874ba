#pragma once

#include <QString>

#include <memory>

class QProcess;

namespace nolv::test {

// A Firestore emulator of one test's own, on a fixed loopback port, for tests that stop and
// restart the service under a client. The shared emulators of the "firebase" fixture are left
// alone. Data survives a restart through an export taken just before stopping.
class FirestoreEmulatorProcess
{
public:
    FirestoreEmulatorProcess();
    ~FirestoreEmulatorProcess();

    // Starts on `port` (0: pick a free one) and waits until it answers; throws on failure.
    void start(quint16 port = 0);
    // Exports the data, stops the process (SIGTERM, by PID) and waits for it to end.
    void stopKeepingData();
    void stop();
    // One write and its deletion: a fresh emulator notifies only the listeners that attach
    // after its first write.
    void warmUp();

    QString host() const;
    quint16 port() const { return m_port; }

private:
    void waitUntilAnswering();

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_workDir;
    QString m_seed; // export to start from
};

// The emulator jar installed on this machine; empty when there is none.
QString firestoreEmulatorJar();

} // namespace nolv::test
