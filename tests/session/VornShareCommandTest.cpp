// The vorn-share command as a user runs it, in the terminal. Runs inside
// with-private-keyring.sh, so a stored token never comes from a real keyring.
#include "tests/support/Facility.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestBuses.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace vorn {
namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

class VornShareCommandTest : public testing::Test {
protected:
    void SetUp() override { std::ofstream(directory / "notes.txt") << "meeting notes"; }

    // Runs vorn-share in `directory` without a display, in English unless told otherwise.
    Finished run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
                 std::vector<std::string> wrapper = {})
    {
        std::vector<std::string> argv = wrapper;
        argv.push_back(std::string(VORN_BIN_DIR) + "/vorn-share");
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& each : argv)
            args.push_back(each.data());
        args.push_back(nullptr);

        char** env = g_get_environ();
        env = g_environ_unsetenv(env, "DISPLAY");
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
        env = g_environ_setenv(env, "LC_ALL", "C.UTF-8", TRUE);
        env = g_environ_setenv(env, "LANGUAGE", "en", TRUE);
        for (const auto& [name, value] : environment)
            env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);

        Finished result;
        char* out = nullptr;
        char* err = nullptr;
        GError* error = nullptr;
        std::string cwd = directory.string();
        bool spawned
            = g_spawn_sync(cwd.c_str(), args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &result.status, &error);
        g_strfreev(env);
        EXPECT_TRUE(spawned) << (error ? error->message : "");
        g_clear_error(&error);
        if (spawned) {
            result.status = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
            result.out = out ? out : "";
            result.err = err ? err : "";
        }
        g_free(out);
        g_free(err);
        return result;
    }

    static void storeCredential(const char* account, const std::string& value)
    {
        std::string command = std::string("secret-tool store --label=Vorn service ai.quintrel.vorn.vault account ") + account
            + " access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared";
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_TRUE(pipe);
        std::fwrite(value.data(), 1, value.size(), pipe);
        ASSERT_EQ(pclose(pipe), 0);
    }

    test::TemporaryFolder folder;
    const std::filesystem::path& directory = folder.path();
};

TEST_F(VornShareCommandTest, UsageErrorsExitTwoBeforeAnythingIsRead)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"missing.txt"}, "no such file: missing.txt"},
        {{"notes.txt", "mailto:someone@example.com"}, "only http and https addresses can be shared: mailto:someone@example.com"},
        {{"--bogus"}, "unknown option: --bogus"},
        {{}, "nothing to share"},
        {{"--no-gui", "."}, "not a regular file"},
    };
    for (const auto& each : cases) {
        auto result = run(each.arguments);
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(each.says), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Sharing…"), std::string::npos) << "nothing may start";
    }
}

TEST_F(VornShareCommandTest, HelpAndVersion)
{
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vorn-share"), std::string::npos);
    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vorn-share ", 0), 0u);
}

// LANGUAGE alone picks the language, as on a fresh system that has only the C locales: the
// help, usage errors and messages come from the German catalog.
TEST_F(VornShareCommandTest, TextsFollowLanguageEvenInThePlainCLocale)
{
    std::map<std::string, std::string> plainC {{"LC_ALL", ""}, {"LANG", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", "de"}};
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Aufruf: vorn-share [--no-gui]", ""},
        {{"missing.txt"}, 2, "", "vorn-share: Datei nicht gefunden: missing.txt\nMehr dazu mit »vorn-share --help«.\n"},
        {{"--bogus"}, 2, "", "vorn-share: unbekannte Option: --bogus\n"},
        {{}, 2, "", "vorn-share: nichts zu teilen"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        auto result = run(each.arguments, plainC);
        EXPECT_EQ(result.status, each.status);
        EXPECT_EQ(result.out.substr(0, each.out.size()), each.out) << result.out;
        EXPECT_EQ(result.err.substr(0, each.err.size()), each.err) << result.err;
    }
    // The help ends with the confinement in force, labelled in German too.
    auto help = run({"--help"}, plainC);
    EXPECT_NE(help.out.find("\nEinschränkung: "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("confinement"), std::string::npos) << help.out;
    // Why no window came, before the share goes on in the terminal (signed out here).
    auto windowless = plainC;
    windowless["DISPLAY"] = ":65535";
    auto terminal = run({"notes.txt"}, windowless);
    EXPECT_EQ(terminal.err.rfind("vorn-share: das Fenster lässt sich nicht öffnen (keine Verbindung zur Anzeige :65535); "
                                 "es wird im Terminal geteilt\n",
                                 0),
              0u)
        << terminal.err;
    auto english = run({"--bogus"}, {{"LC_ALL", ""}, {"LANG", ""}, {"LANGUAGE", ""}});
    EXPECT_EQ(english.err.rfind("vorn-share: unknown option: --bogus\nTry 'vorn-share --help'", 0), 0u) << english.err;
}

// A keyring out of reach is not a signed-out user: the command says the keyring can't be
// reached, in the user's language, whether the bus or the Secret Service is missing.
TEST_F(VornShareCommandTest, WithoutSecretServiceItSaysSoAndOpensNoNetworkConnection)
{
    std::map<std::string, std::string> noSecretService {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory / "no-bus").string()}};
    test::BusWithoutServices busWithoutServices;
    const std::string unreachable
        = "Sharing…\nVorn can't reach your keyring (the Secret Service). Check that it is running, then share again.\n";
    for (const auto& address : {noSecretService["DBUS_SESSION_BUS_ADDRESS"], busWithoutServices.address()}) {
        SCOPED_TRACE(address);
        auto result = run({"--no-gui", "notes.txt"}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, unreachable);

        auto translated = run({"--no-gui", "notes.txt"}, {{"DBUS_SESSION_BUS_ADDRESS", address}, {"LANGUAGE", "de"}});
        EXPECT_EQ(translated.status, 1);
        EXPECT_NE(translated.err.find("Vorn erreicht deinen Schlüsselbund"), std::string::npos) << translated.err;
    }

    gchar* strace = g_find_program_in_path("strace");
    if (!strace)
        VORN_NEEDS("strace", false, "strace to see the network use (scripts/install-deps installs it)");
    auto trace = (directory / "trace").string();
    // LeakSanitizer stops the process's threads with ptrace, which strace holds already.
    auto untraceable = noSecretService;
    const char* asan = std::getenv("ASAN_OPTIONS");
    untraceable["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    auto traced = run({"--no-gui", "notes.txt"}, untraceable, {strace, "-f", "-qq", "-e", "trace=socket,connect", "-o", trace});
    g_free(strace);
    EXPECT_EQ(traced.status, 1);
    std::ifstream log(trace);
    ASSERT_TRUE(log) << "strace wrote no log";
    std::string line;
    bool sawBusAttempt = false;
    while (std::getline(log, line)) {
        EXPECT_EQ(line.find("AF_INET"), std::string::npos) << line;
        EXPECT_EQ(line.find("AF_PACKET"), std::string::npos) << line;
        sawBusAttempt |= line.find("no-bus") != std::string::npos;
    }
    EXPECT_TRUE(sawBusAttempt) << "the trace should show the look for a Secret Service on the session bus";
}

TEST_F(VornShareCommandTest, TheTokenAppearsInNoOutput)
{
    if (!std::getenv("VORN_PRIVATE_KEYRING"))
        VORN_NEEDS("keyring", false, "a private keyring: run through tests/session/with-private-keyring.sh");
    const std::string token = "tok-7f3a9c-NEVER-PRINTED";
    storeCredential("session_token", token);
    // Nothing listens on the discard port: whatever the share does, it cannot succeed.
    storeCredential("api_host", "http://127.0.0.1:9/");
    for (auto arguments : std::vector<std::vector<std::string>> {{"--no-gui", "--text", "hello"}, {"--no-gui", "notes.txt"}}) {
        auto result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find(token), std::string::npos) << "token in standard output";
        EXPECT_EQ(result.err.find(token), std::string::npos) << "token in standard error";
        EXPECT_EQ(result.err.find("Sign in to Vorn first, then share again."), std::string::npos) << "credentials not found";
    }
}

}  // namespace
}  // namespace vorn
