#include "ShareToolJob.h"

#include <QJsonArray>

namespace {

// What a shell reports for a program it could not run, and for one that did not exit.
constexpr int kNotStarted = 127;
constexpr int kNoExit = 128;
// vorn-share's status when the user cancelled it.
constexpr int kCancelled = 130;

QString shareProgram()
{
    const QString named = qEnvironmentVariable("VORN_SHARE_PROGRAM");
    return named.isEmpty() ? QStringLiteral(VORN_SHARE_INSTALLED) : named;
}

// vorn-share's message to the user: the last line it wrote, as the lines before it say what
// it was doing ("Sharing…") or what else it did not send; for a usage error (status 2) the
// first, as a pointer to --help follows it.
QString messageOf(const QByteArray& written, int exitStatus)
{
    const QList<QByteArray> lines = written.trimmed().split('\n');
    return QString::fromUtf8((exitStatus == 2 ? lines.constFirst() : lines.constLast()).trimmed());
}

}  // namespace

ShareToolJob::ShareToolJob(QObject* parent)
    : Purpose::Job(parent)
{
}

void ShareToolJob::start()
{
    run_ = new QProcess(this);
    run_->setProgram(shareProgram());
    // "--" ends the options, so that no URL is taken for one. With nothing given, vorn-share
    // is run without an item all the same and says so.
    QStringList arguments {QStringLiteral("--")};
    for (const QJsonValue& url : data().value(QStringLiteral("urls")).toArray())
        arguments.append(url.toString());
    run_->setArguments(arguments);
    run_->setStandardInputFile(QProcess::nullDevice());
    run_->setStandardOutputFile(QProcess::nullDevice());
    connect(run_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(kNotStarted, QStringLiteral("%1 could not be started: %2").arg(run_->program(), run_->errorString()));
    });
    connect(run_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ShareToolJob::runEnded);
    run_->start();
}

void ShareToolJob::runEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    run_->deleteLater();
    if (exitStatus != QProcess::NormalExit)
        return fail(kNoExit, QStringLiteral("%1 ended unexpectedly").arg(run_->program()));
    if (exitCode == kCancelled) {
        setError(KJob::KilledJobError);
        emitResult();
        return;
    }
    if (exitCode != 0)
        return fail(exitCode, messageOf(run_->readAllStandardError(), exitCode));
    setOutput({{QStringLiteral("url"), QString()}});
    emitResult();
}

void ShareToolJob::fail(int exitStatus, const QString& text)
{
    setError(KJob::UserDefinedError + exitStatus);
    setErrorText(text);
    emitResult();
}
