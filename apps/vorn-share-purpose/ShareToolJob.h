#pragma once

// The job behind "Share to Vorn" in KDE's share menus: it hands each URL it is given to
// vorn-share, one run after another, as a file manager's action does, and reports how the
// runs ended. vorn-share shows its own sheet and does all of the sharing; this job only
// starts it and reads its ending:
//
//   - every run exited with status 0: no error, and an empty "url" in the output (an Export
//     job promises one; there is no address of what was shared to give);
//   - a run failed: the job stops there, with error() = KJob::UserDefinedError + its exit
//     status (1 failed, 2 usage) and errorText() = the last line it wrote on standard error,
//     which is its message to the user;
//   - vorn-share could not be started, or did not exit by itself: UserDefinedError + 127 or
//     + 128, and a text that says so.
//
// The program run is VORN_SHARE_PROGRAM when that is set (the tests run the build tree's),
// otherwise the installed vorn-share.

#include <purpose/job.h>

#include <QProcess>
#include <QStringList>

class ShareToolJob : public Purpose::Job {
    Q_OBJECT
public:
    explicit ShareToolJob(QObject* parent = nullptr);

    void start() override;

private:
    void startNext();
    void runEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void fail(int exitStatus, const QString& text);

    QStringList pending_;
    QProcess* run_ = nullptr;
};
