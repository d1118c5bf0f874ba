#pragma once

class QThread;

namespace nolv {

// Ending a thread without waiting for it on the calling (UI) thread. The caller has asked the
// thread to end (QThread::quit(), or told its routine to return) and hands it over here; the
// application's event loop deletes it once it has ended, never waiting for it. Whatever is still
// running when the QCoreApplication is destroyed is waited for then, for up to ten seconds in
// all, so that no thread runs on past the application object; one that still has not ended is
// left to the process's exit (a QThread destroyed while it runs aborts the process) and named
// in a warning.
void reapWhenFinished(QThread *thread);

// Threads handed to reapWhenFinished() and not deleted yet.
int threadsBeingReaped();

} // namespace nolv
