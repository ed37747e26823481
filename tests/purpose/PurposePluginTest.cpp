// "Share to Vorn" in KDE's share menus, as the applications reach it: Purpose's list of
// Export alternatives for what the user shares, then the plugin's job run the way the
// applications run it (in Purpose's own process), which runs vorn-share against
// vorn-devservice. Each case checks what the application is told and what arrived.
#include "tests/e2e/ShareTest.h"
#include "tests/support/ScopedVariable.h"

#include <purpose/alternativesmodel.h>
#include <purpose/configuration.h>
#include <purpose/job.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace vorn::test {
namespace {

const QString kPluginId = QStringLiteral("vornshareplugin");

QString fileUrl(const ShareFiles& files, const char* name)
{
    return QUrl::fromLocalFile(QString::fromStdString((files.directory() / name).string())).toString();
}

QJsonObject shareInput(const QString& mimeType, const QStringList& urls)
{
    return {{QStringLiteral("mimeType"), mimeType}, {QStringLiteral("urls"), QJsonArray::fromStringList(urls)}};
}

// The row of the Vorn plugin among the model's alternatives, or -1.
int vornRow(const Purpose::AlternativesModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row).data(Purpose::AlternativesModel::PluginIdRole).toString() == kPluginId)
            return row;
    return -1;
}

struct JobEnding {
    bool ended = false;
    int error = 0;
    std::string errorText;
    QJsonObject output;
};

// Runs the Vorn plugin's job for `input` as an application's share menu does, and waits for
// its result.
JobEnding shareThroughPurpose(const QJsonObject& input, std::chrono::seconds timeout = std::chrono::seconds(120))
{
    Purpose::AlternativesModel model;
    model.setInputData(input);
    model.setPluginType(QStringLiteral("Export"));
    const int row = vornRow(model);
    if (row < 0)
        return {};
    Purpose::Configuration* configuration = model.configureJob(row);
    if (!configuration->isReady())
        return {};
    std::unique_ptr<Purpose::Job> job(configuration->createJob());
    if (!job)
        return {};
    job->setAutoDelete(false);
    JobEnding ending;
    QEventLoop loop;
    QObject::connect(job.get(), &KJob::result, &loop, [&] {
        ending.ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    ending.error = job->error();
    ending.errorText = job->errorText().toStdString();
    ending.output = job->output();
    return ending;
}

class PurposePluginTest : public ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        program.set(std::string(VORN_BIN_DIR) + "/vorn-share");
    }

    ScopedVariable program {"VORN_SHARE_PROGRAM"};
};

TEST_F(PurposePluginTest, VornIsAmongTheShareAlternatives)
{
    struct Case {
        const char* name;
        QString mimeType;
        const char* file;
    };
    // Dolphin gives the selection's common type, or "*/*" for files of several kinds.
    const Case cases[] = {
        {"image", QStringLiteral("image/png"), ShareFiles::kImage},
        {"PDF", QStringLiteral("application/pdf"), ShareFiles::kDocument},
        {"files of several kinds", QStringLiteral("*/*"), ShareFiles::kDocument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Purpose::AlternativesModel model;
        model.setInputData(shareInput(c.mimeType, {fileUrl(*files, c.file)}));
        model.setPluginType(QStringLiteral("Export"));
        const int row = vornRow(model);
        ASSERT_GE(row, 0) << "no Vorn among " << model.rowCount() << " alternatives";
        const QModelIndex index = model.index(row);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), "Vorn");
        EXPECT_EQ(index.data(Purpose::AlternativesModel::ActionDisplayRole).toString().toStdString(), "Share to Vorn");
        EXPECT_EQ(index.data(Purpose::AlternativesModel::IconNameRole).toString().toStdString(), "mail-send");
    }
}

// The job runs vorn-share once with all the items, which it sends in order with its window
// on the display, and tells the application it succeeded.
TEST_F(PurposePluginTest, EachSharedFileArrivesAndTheApplicationHearsOfSuccess)
{
    signIn(service->token());
    const auto ending = shareThroughPurpose(
        shareInput(QStringLiteral("*/*"), {fileUrl(*files, ShareFiles::kDocument), fileUrl(*files, ShareFiles::kImage)}));
    ASSERT_TRUE(ending.ended) << "the job did not end";
    EXPECT_EQ(ending.error, 0) << ending.errorText;
    // An Export job names its result's address; a share has none to give.
    EXPECT_EQ(ending.output.value(QStringLiteral("url")), QJsonValue(QString()));
    const auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 3u) << inbox.dump();
    EXPECT_EQ(inbox[0]["endpoint"], "attachments");
    EXPECT_EQ(service->storedFile(inbox[0]), files->contents(ShareFiles::kDocument));
    EXPECT_EQ(inbox[1]["endpoint"], "chat");
    EXPECT_EQ(inbox[1]["json"]["message"], "Shared a file: Quarterly report.pdf");
    EXPECT_EQ(inbox[2]["endpoint"], "upload");
    EXPECT_EQ(inbox[2]["file"]["content_type"], "image/jpeg");
    for (const auto& record : inbox)
        EXPECT_TRUE(record["valid"]) << record.dump();
}

// A failure reaches the application as vorn-share's own message; the items that could be
// sent were. Without a display vorn-share says it in the terminal's way, so nothing waits for
// an OK.
TEST_F(PurposePluginTest, AFailureReachesTheApplicationInVornShareWords)
{
    const ScopedVariable noDisplay("DISPLAY");
    noDisplay.set(std::nullopt);
    const ScopedVariable offscreen("QT_QPA_PLATFORM", "offscreen");
    struct Case {
        const char* name;
        bool signedIn;
        std::vector<const char*> files;
        std::optional<std::string> program;
        int error;
        std::string errorText;
        std::size_t arrived = 0;
    };
    const std::string missing = std::string(VORN_BIN_DIR) + "/no-such-vorn-share";
    const Case cases[] = {
        {"signed out",
         false,
         {ShareFiles::kDocument},
         std::nullopt,
         KJob::UserDefinedError + 1,
         "Sign in to Vorn first, then share again."},
        {"a file that is gone, before one that is there",
         true,
         {"gone.pdf", ShareFiles::kDocument},
         std::nullopt,
         KJob::UserDefinedError + 1,
         fileUrl(*files, "gone.pdf").toStdString() + ": no such file: " + fileUrl(*files, "gone.pdf").toStdString(),
         2},
        {"too large a file",
         true,
         {ShareFiles::kOverLimit},
         std::nullopt,
         KJob::UserDefinedError + 1,
         "This file is too large to share (the limit is 50 MB)."},
        {"no vorn-share",
         true,
         {ShareFiles::kDocument},
         missing,
         KJob::UserDefinedError + 127,
         missing + " could not be started: execvp: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = service->inbox().size();
        clearCredentials();
        if (c.signedIn)
            signIn(service->token());
        if (c.program)
            program.set(*c.program);
        QStringList urls;
        for (const char* file : c.files)
            urls.append(fileUrl(*files, file));
        const auto ending = shareThroughPurpose(shareInput(QStringLiteral("application/pdf"), urls));
        program.set(std::string(VORN_BIN_DIR) + "/vorn-share");
        ASSERT_TRUE(ending.ended) << "the job did not end";
        EXPECT_EQ(ending.error, c.error);
        EXPECT_EQ(ending.errorText, c.errorText);
        EXPECT_EQ(service->inbox().size(), before + c.arrived);
    }
}

}  // namespace
}  // namespace vorn::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Purpose's model and jobs need an application object and its event loop.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
