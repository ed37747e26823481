#pragma once

// The job behind "Share to Vorn" in KDE's share menus: it hands all the URLs it is given to
// one run of vorn-share, in their order, as a file manager's action does, and reports how the
// run ended. vorn-share shows its own sheet and does all of the sharing; this job only starts
// it and reads its ending:
//
//   - it exited with status 0: no error, and an empty "url" in the output (an Export job
//     promises one; there is no address of what was shared to give);
//   - the user cancelled it (status 130): KJob::KilledJobError, which applications show as
//     nothing, the user having asked for it;
//   - it failed: error() = KJob::UserDefinedError + its exit status (1 not all sent, 2 usage)
//     and errorText() = the last line it wrote on standard error, which is its message to
//     the user;
//   - vorn-share could not be started, or did not exit by itself: UserDefinedError + 127 or
//     + 128, and a text that says so.
//
// The program run is VORN_SHARE_PROGRAM when that is set (the tests run the build tree's),
// otherwise the installed vorn-share.

#include <purpose/job.h>

#include <QProcess>

class ShareToolJob : public Purpose::Job {
    Q_OBJECT
public:
    explicit ShareToolJob(QObject* parent = nullptr);

    void start() override;

private:
    void runEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void fail(int exitStatus, const QString& text);

    QProcess* run_ = nullptr;
};
