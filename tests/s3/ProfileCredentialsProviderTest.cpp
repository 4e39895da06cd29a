/*
 * These tests follow a named profile from the AWS config and credentials files to usable
 * credentials, by three routes: static keys, a helper process, and a cached single sign-on login
 * exchanged at a portal. The fixture gives each test its own folder with both files and the login
 * cache, and the portal is a function passed in, so no request leaves the machine. Failures must
 * arrive as credentials errors whose text holds no secret. The last tests cover the parsers
 * beneath: command lines and ISO 8601 times.
 */
#include "core/ProfileCredentialsProvider.h"
#include "core/S3ClientError.h"
#include "support/Process.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

using namespace ferrowyn::core;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file. The default mode lets only the
// owner read and write; helper scripts pass owner_all because they must be executable.
void writeFile(const fs::path& path, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement. That matters for scripts:
    // Linux refuses to execute a file still open for writing.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// Compares without printing: a failure message never shows a secret.
void expectSecret(const std::string& actual, const std::string& expected) {
    EXPECT_TRUE(actual == expected) << "the secret differs from the expected one";
}

// Holds the files of one test and builds providers that read only from them, so the profiles of
// the user running the tests play no part.
class ProfileCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = ferrowyn::test::makeTemporaryDirectory("ferrowyn-aws");
        locations = {fs::path(folder) / "config", fs::path(folder) / "credentials"};
    }
    void TearDown() override { ferrowyn::test::removeTree(folder); }

    // Without a fetch function the provider gets an empty one, which suits the profiles that never
    // reach the portal.
    ProfileCredentialsProvider provider(const std::string& name,
                                        ProfileCredentialsProvider::PortalFetch fetch = nullptr) {
        ProfileCredentialsProvider::Options options;
        options.locations = locations;
        options.ssoCacheFolder = folder + "/sso-cache";
        options.portalFetch = std::move(fetch);
        // Bounds a helper that hangs; a test of cancelling must finish well before this.
        options.processTimeout = std::chrono::seconds(10);
        return ProfileCredentialsProvider(name, options);
    }

    // Resolves and returns the credentials error, or fails the test.
    S3ClientError resolveError(ProfileCredentialsProvider&& p) {
        // Only S3ClientError is caught. Another exception type escapes and fails the test, which
        // is how a stray library exception is noticed.
        try {
            p.resolve({});
        } catch (const S3ClientError& e) {
            return e;
        }
        // Records the failure but still returns an empty error, so the caller's checks run on and
        // fail too instead of aborting.
        ADD_FAILURE() << "resolve succeeded";
        return S3ClientError({});
    }

    std::string folder;
    // The two files need not exist: most tests write just the config.
    AwsConfigLocations locations;
};

} // namespace

// Section names differ between the files: "[profile dev]" in the config, plain "[dev]" in the
// credentials. The dev profile has its region in one file and its keys in the other, while cfg has
// its keys in the config alone. The first lines end in CRLF and the rest in LF, and both must be
// read.
TEST_F(ProfileCredentialsTest, StaticKeysFromEitherFile) {
    writeFile(locations.config,
              "[profile dev]\r\nregion = eu-west-1\r\n[profile cfg]\naws_access_key_id = AKCFG\n"
              "aws_secret_access_key = cfg-secret\n");
    writeFile(locations.credentials, "[dev]\naws_access_key_id=AKDEV\naws_secret_access_key = dev/secret+x\n"
                                     "aws_session_token = tok\n");
    auto dev = provider("dev").resolve({});
    EXPECT_EQ(dev.accessKeyId, "AKDEV");
    expectSecret(dev.secretAccessKey, "dev/secret+x");
    EXPECT_EQ(dev.sessionToken, "tok");
    auto cfg = provider("cfg").resolve({});
    EXPECT_EQ(cfg.accessKeyId, "AKCFG");

    // An unknown name is reported with its own code, not as missing keys.
    auto missing = resolveError(provider("nope"));
    EXPECT_EQ(missing.kind(), S3ClientError::Kind::credentials);
    EXPECT_EQ(missing.code(), "ProfileNotFound");
}

TEST_F(ProfileCredentialsTest, CredentialProcessRunsWithoutShellAndWithoutSecretsInItsEnvironment) {
    // The space in the file name makes the quotes in the config necessary, and shows that they are
    // honoured.
    const fs::path script = fs::path(folder) / "creds helper.sh";
    // The script checks its own surroundings: it exits with 3 if a secret variable arrived and
    // with 4 if "two words" did not come as one argument. Either would make resolve throw.
    writeFile(script,
              "#!/bin/sh\n"
              "[ -n \"$AWS_SECRET_ACCESS_KEY$AWS_SESSION_TOKEN\" ] && { echo 'secret leaked' >&2; exit 3; }\n"
              "[ \"$1\" = 'two words' ] || { echo \"bad argument: $1\" >&2; exit 4; }\n"
              "printf '{\"Version\": 1, \"AccessKeyId\": \"AKPROC\", \"SecretAccessKey\": \"proc-secret\", "
              "\"SessionToken\": \"st\", \"Expiration\": \"2200-01-02T03:04:05Z\"}'\n",
              fs::perms::owner_all);
    writeFile(locations.config,
              "[profile proc]\ncredential_process = \"" + script.string() + "\" 'two words'\n");
    // Set only around the resolve call, and removed right after so later tests do not inherit
    // them.
    setenv("AWS_SECRET_ACCESS_KEY", "from-the-parent", 1);
    setenv("AWS_SESSION_TOKEN", "from-the-parent", 1);
    auto c = provider("proc").resolve({});
    unsetenv("AWS_SECRET_ACCESS_KEY");
    unsetenv("AWS_SESSION_TOKEN");
    EXPECT_EQ(c.accessKeyId, "AKPROC");
    expectSecret(c.secretAccessKey, "proc-secret");
    ASSERT_TRUE(c.expiration);
    // 2200-01-02T03:04:05Z as Unix seconds: 84007 days of 86400 seconds give 7258204800, and 3 h 4
    // min 5 s add 11045.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*c.expiration), 7258215845);
}

TEST_F(ProfileCredentialsTest, CredentialProcessFailuresAreClearAndNeverShowTheOutput) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // The helper's output is hostile to error messages on purpose: where it contains
    // "hidden-value", quoting the output would show it. Version must be the integer 1. 4294967297
    // is 2^32 + 1, so its low 32 bits are 1, and 1.0 is refused although it equals 1.
    const Case cases[] = {
        {"echo 'no such role' >&2; exit 2", "failed with exit status 2."},
        {"printf 'not json {\"SecretAccessKey\": \"hidden-value\"'", "did not print a JSON object"},
        {"printf '{\"Version\": 2, \"AccessKeyId\": \"a\", \"SecretAccessKey\": \"hidden-value\"}'",
         "unsupported Version"},
        // Compared whole: read as an int, 4294967297 would pass for 1.
        {"printf '{\"Version\": 4294967297, \"AccessKeyId\": \"a\", \"SecretAccessKey\": \"hidden-value\"}'",
         "unsupported Version"},
        {"printf '{\"Version\": 1.0, \"AccessKeyId\": \"a\", \"SecretAccessKey\": \"hidden-value\"}'",
         "unsupported Version"},
        {"printf '{\"Version\": 1, \"AccessKeyId\": \"a\"}'", "no AccessKeyId or SecretAccessKey"},
        {"printf '{\"Version\": 1, \"AccessKeyId\": \"a\", \"SecretAccessKey\": \"hidden-value\", "
         "\"Expiration\": \"soon\"}'",
         "not an ISO 8601 time"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new file name for each case, so no script is rewritten after it has run.
        const fs::path script = fs::path(folder) / ("case" + std::to_string(n++) + ".sh");
        writeFile(script, std::string("#!/bin/sh\n") + c.body + "\n", fs::perms::owner_all);
        writeFile(locations.config, "[profile p]\ncredential_process = " + script.string() + "\n");
        auto e = resolveError(provider("p"));
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("hidden-value"), std::string::npos);
    }
    // A helper that cannot be started is told apart from one that ran and failed.
    writeFile(locations.config, "[profile p]\ncredential_process = /nonexistent/helper\n");
    EXPECT_NE(std::string(resolveError(provider("p")).what()).find("could not be started"),
              std::string::npos);
}

// What the helper prints on failure is for the user's eyes: the error text that logs, stored records
// and analytics take never holds it.
TEST_F(ProfileCredentialsTest, CredentialProcessErrorOutputIsShownButNeverPartOfTheErrorText) {
    const fs::path script = fs::path(folder) / "fails.sh";
    // The line goes to standard error, the stream people read, with a token in it to trace.
    writeFile(script, "#!/bin/sh\necho 'account 123456789012: token tk-hidden refused' >&2\nexit 2\n",
              fs::perms::owner_all);
    writeFile(locations.config, "[profile p]\ncredential_process = " + script.string() + "\n");
    const S3ClientError e = resolveError(provider("p"));
    EXPECT_EQ(e.kind(), S3ClientError::Kind::credentials);
    // Both accessors are checked, since either may end up in a log.
    for (const std::string& kept : {std::string(e.what()), e.message()})
        EXPECT_EQ(kept.find("tk-hidden"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("failed with exit status 2"), std::string::npos);
    // Only userMessage carries the helper's words, joined to the status by a colon.
    EXPECT_NE(
        e.userMessage().find("failed with exit status 2: account 123456789012: token tk-hidden refused"),
        std::string::npos);
}

// The helper inherits no secret-bearing variable and no descriptor of ours but its pipes.
TEST_F(ProfileCredentialsTest, CredentialProcessGetsNoSecretVariablesAndNoOpenDescriptors) {
    // The names cover different spellings: words at the start, middle and end, in upper and lower
    // case.
    const std::vector<std::string> secretNames = {"AWS_ACCESS_KEY_ID",
                                                  "AWS_SECRET_ACCESS_KEY",
                                                  "AWS_SESSION_TOKEN",
                                                  "MY_APP_SECRET",
                                                  "GITHUB_TOKEN",
                                                  "db_password",
                                                  "GOOGLE_APPLICATION_CREDENTIALS"};
    for (const auto& name : secretNames)
        setenv(name.c_str(), "from-the-parent", 1);
    // A harmless variable that must get through, so that passing on nothing at all would not count
    // as success.
    setenv("FERROWYN_PLAIN_SETTING", "kept", 1);
    const int opened = ::open("/dev/null", O_RDONLY); // no close-on-exec
    // F_DUPFD returns the lowest free number from 200 up, without close-on-exec, so the descriptor
    // would survive into a child unless it is closed on purpose. The high number keeps it apart
    // from the pipes and from what the shell opens.
    const int leaked = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(leaked, 200);

    const fs::path report = fs::path(folder) / "report";
    const fs::path script = fs::path(folder) / "inspect.sh";
    // Only variable names are written, as cut drops everything from the first "=" on. $$ stays the
    // process id of the script's shell even inside a pipeline, so the list shows the descriptors
    // of the helper itself, each as a line like "fd 1".
    writeFile(script,
              "#!/bin/sh\nenv | cut -d= -f1 > '" + report.string() +
                  "'\nls /proc/$$/fd | sed 's/^/fd /' >> '" + report.string() +
                  "'\nprintf '{\"Version\": 1, \"AccessKeyId\": \"AKPROC\", \"SecretAccessKey\": \"s\"}'\n",
              fs::perms::owner_all);
    writeFile(locations.config, "[profile p]\ncredential_process = " + script.string() + "\n");
    EXPECT_EQ(provider("p").resolve({}).accessKeyId, "AKPROC");
    for (const auto& name : secretNames)
        unsetenv(name.c_str());
    unsetenv("FERROWYN_PLAIN_SETTING");

    // Names and descriptors land in one set; the "fd " prefix keeps them apart.
    std::ifstream in(report);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    for (const auto& name : secretNames)
        EXPECT_FALSE(lines.contains(name)) << name;
    EXPECT_TRUE(lines.contains("FERROWYN_PLAIN_SETTING"));
    EXPECT_TRUE(lines.contains("PATH"));
    EXPECT_FALSE(lines.contains("fd " + std::to_string(leaked)));
    // Standard output must be there. This also proves that the listing worked, without which the
    // check for the leaked number would pass on an empty report.
    EXPECT_TRUE(lines.contains("fd 1"));
    ::close(leaked);
}

// The match looks for telling words anywhere in the name and ignores case. It prefers to withhold
// too much: TOKENISER_PATH_X is caught only because it contains TOKEN. AWS_PROFILE and AWS_REGION
// must pass, since a helper may need them.
TEST(SecretEnvironmentNameTest, NamesThatMayCarryASecret) {
    const std::pair<const char*, bool> cases[] = {
        {"AWS_ACCESS_KEY_ID", true},
        {"AWS_SECRET_ACCESS_KEY", true},
        {"AWS_SESSION_TOKEN", true},
        {"AWS_SECURITY_TOKEN", true},
        {"VAULT_TOKEN", true},
        {"client_secret", true},
        {"PGPASSWORD", true},
        {"AWS_CREDENTIAL_FILE", true},
        {"Credentials", true},
        {"AWS_PROFILE", false},
        {"AWS_REGION", false},
        {"PATH", false},
        {"HOME", false},
        {"TOKENISER_PATH_X", true},
        {"", false},
    };
    for (const auto& [name, secret] : cases)
        EXPECT_EQ(isSecretEnvironmentName(name), secret) << name;
}

TEST_F(ProfileCredentialsTest, CancellingACredentialProcessStopsIt) {
    const fs::path script = fs::path(folder) / "slow.sh";
    // Sleeps longer than the 10 second process timeout, so the script never ends by itself within
    // the test.
    writeFile(script, "#!/bin/sh\nsleep 30\n", fs::perms::owner_all);
    writeFile(locations.config, "[profile slow]\ncredential_process = " + script.string() + "\n");
    CancellationToken token;
    // The thread holds its own copy of the token, so cancelling works only because copies share
    // one state. The delay gives resolve time to start the helper first.
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    auto p = provider("slow");
    // Cancelling has its own exception type, which keeps it apart from a timeout or a failed
    // helper.
    EXPECT_THROW(p.resolve(token), CancellationError);
    // Reached even when the check above fails, as EXPECT does not leave the test; destroying a
    // thread that was not joined would end the program.
    canceller.join();
}

TEST_F(ProfileCredentialsTest, SingleSignOnUsesTheCachedTokenAndThePortal) {
    writeFile(locations.config, "[profile work]\nsso_session = corp\nsso_account_id = 123456789012\n"
                                "sso_role_name = Reader\nregion = eu-west-1\n"
                                "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n"
                                "sso_region = eu-central-1\n");
    // The AWS CLI names the cache file after the SHA-1 of the session name.
    auto sessionHash = [] {
        // printf adds no newline, which would change the hash. The cut keeps the 40 hex digits and
        // drops the file name column; substr then drops the final newline.
        auto [rc, out] = ferrowyn::test::Process::run({"sh", "-c", "printf corp | sha1sum | cut -c1-40"});
        return out.substr(0, 40);
    }();
    // Rewrites the same cache file, so each call replaces the earlier login.
    auto writeToken = [&](const std::string& expiresAt) {
        writeFile(folder + "/sso-cache/" + sessionHash + ".json",
                  R"({"startUrl": "https://corp.awsapps.com/start", "region": "eu-central-1", )"
                  R"("accessToken": "bearer-abc", "expiresAt": ")" +
                      expiresAt + "\"}");
    };

    HttpRequest seen;
    // Stands in for the portal: it keeps the last request for the checks below and answers with
    // fixed role credentials. The expiration is in milliseconds and falls in the year 2999.
    auto portal = [&](const HttpRequest& r, const CancellationToken&) {
        seen = r;
        HttpResponse response;
        response.status = 200;
        response.body = R"({"roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "sso-secret", )"
                        R"("sessionToken": "sso-token", "expiration": 32472154045000}})";
        return response;
    };

    // No login yet, then an expired login: the expired-login error the application recognises.
    // An expiry that cannot be read counts as expired, as does one before the clock's range.
    for (const char* expiresAt :
         {"", "2001-01-01T00:00:00Z", "1600-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "2999-01-01T00:00:nanZ",
          "2999-01-01T-5:00:00Z", "2999-01-01T00:00:1e1Z", "2999-01-01T00:00:00+99:99"}) {
        // The empty entry writes no file, so the first pass meets an empty cache. It has to come
        // first, because later passes leave a file behind.
        if (*expiresAt)
            writeToken(expiresAt);
        auto e = resolveError(provider("work", portal));
        EXPECT_EQ(e.code(), "SSOTokenExpired");
        EXPECT_NE(std::string(e.what()).find("SSO session associated with this profile has expired"),
                  std::string::npos);
    }

    // The year 2999 lies beyond a clock that counts nanoseconds in 64 bits, which ends in 2262.
    // The time must be held at the clock's end; wrapped around, it could look expired.
    writeToken("2999-01-01T00:00:00Z");
    auto c = provider("work", portal).resolve({});
    EXPECT_EQ(c.accessKeyId, "ASIASSO");
    expectSecret(c.secretAccessKey, "sso-secret");
    EXPECT_EQ(c.sessionToken, "sso-token");
    // The host takes the region of the sso-session section, eu-central-1, not the profile's own
    // eu-west-1.
    EXPECT_EQ(seen.host, "portal.sso.eu-central-1.amazonaws.com");
    EXPECT_EQ(seen.path, "/federation/credentials");
    EXPECT_EQ(seen.query, (std::vector<std::pair<std::string, std::string>>{{"account_id", "123456789012"},
                                                                            {"role_name", "Reader"}}));
    EXPECT_EQ(seen.headers.get("x-amz-sso_bearer_token"), "bearer-abc");

    // The portal no longer accepts the token: also an expired login.
    auto refused = [](const HttpRequest&, const CancellationToken&) {
        HttpResponse r;
        r.status = 401;
        r.body = R"({"message":"Session token not found or invalid"})";
        return r;
    };
    // The cached token still looks valid by its date, so here the 401 alone leads to the code that
    // asks for a new login.
    EXPECT_EQ(resolveError(provider("work", refused)).code(), "SSOTokenExpired");
}

// The bearer token only ever goes to the portal host of a real region name.
TEST_F(ProfileCredentialsTest, SingleSignOnRefusesARegionThatIsNoRegionName) {
    auto sessionHash = [] {
        auto [rc, out] = ferrowyn::test::Process::run({"sh", "-c", "printf corp | sha1sum | cut -c1-40"});
        return out.substr(0, 40);
    }();
    // The login is valid, so only the region can stop the request.
    writeFile(folder + "/sso-cache/" + sessionHash + ".json",
              R"({"accessToken": "bearer-abc", "expiresAt": "2999-01-01T00:00:00Z"})");
    int portalCalls = 0;
    auto portal = [&](const HttpRequest&, const CancellationToken&) {
        ++portalCalls;
        HttpResponse response;
        // A 500 would end in an error as well, so the error alone does not show that nothing was
        // sent. The call count does.
        response.status = 500;
        return response;
    };
    // Put into the host name unchecked, "evil.example/x" would give
    // portal.sso.evil.example/x.amazonaws.com, where the host ends at the slash and is no longer
    // under amazonaws.com. The "#" and "@" entries move the end or the start of the host in the
    // same way. Upper case, spaces and a leading hyphen are refused too.
    for (const char* region : {"evil.example/x", "eu-west-1.evil.example#", "x:1@evil.example", "x:abc",
                               "eu west 1", "EU-WEST-1", "-eu"}) {
        writeFile(locations.config, "[profile work]\nsso_session = corp\nsso_account_id = 123456789012\n"
                                    "sso_role_name = Reader\n[sso-session corp]\n"
                                    "sso_start_url = https://corp.awsapps.com/start\nsso_region = " +
                                        std::string(region) + "\n");
        const S3ClientError e = resolveError(provider("work", portal));
        EXPECT_EQ(e.kind(), S3ClientError::Kind::credentials) << region;
    }
    EXPECT_EQ(portalCalls, 0);

    // A portal address with a malformed port is a credentials error too, not a stray library exception.
    writeFile(locations.config, "[profile work]\nsso_session = corp\nsso_account_id = 123456789012\n"
                                "sso_role_name = Reader\n[sso-session corp]\n"
                                "sso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n");
    // A port of letters, a port above 65535, and an address without a scheme.
    for (const char* base :
         {"https://portal.example:abc", "https://portal.example:99999", "portal.example"}) {
        // Built by hand because the fixture's helper does not set the portal address.
        ProfileCredentialsProvider::Options options;
        options.locations = locations;
        options.ssoCacheFolder = folder + "/sso-cache";
        options.portalFetch = portal;
        options.ssoPortalEndpoint = base;
        EXPECT_EQ(resolveError(ProfileCredentialsProvider("work", options)).kind(),
                  S3ClientError::Kind::credentials)
            << base;
    }
    // Counts both loops together: the fetch function was not reached once.
    EXPECT_EQ(portalCalls, 0);
}

// Quotes and backslashes group words as in a shell, but $( ), ~ and ; stay plain characters. In
// the second case the runs of spaces make no empty words, and the escaped quotes inside "c \"d\""
// are kept. A pair of empty quotes is one empty word, while an empty line has none.
TEST(CommandLineSplitTest, SplitsLikeAShellWithoutRunningOne) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"helper --profile x", {"helper", "--profile", "x"}},
        {"  'a b'  \"c \\\"d\\\"\" e\\ f ", {"a b", "c \"d\"", "e f"}},
        {"helper $(rm -rf ~) ; echo", {"helper", "$(rm", "-rf", "~)", ";", "echo"}},
        {"''", {""}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
    // A quote left open is an error rather than a word reaching to the end of the line.
    EXPECT_THROW(splitCommandLine("'open"), std::invalid_argument);
}

TEST(Iso8601Test, ReadsUtcFractionsAndOffsets) {
    using std::chrono::system_clock;
    struct Case {
        const char* text;
        std::optional<long long> unixSeconds;
    };
    // The first four name the same instant: 23:00 at +02:00 and 20:30 at -00:30 are both 21:00
    // UTC. A well-formed time outside the clock's range is held at its nearest end, while a day
    // that does not exist, such as February 30, gives no value. Signs, spaces, exponents, "nan"
    // and "inf" are refused where two digits belong, although number parsers often accept them.
    const Case cases[] = {
        {"2026-12-16T21:00:00Z", 1797454800},
        {"2026-12-16T21:00:00.123Z", 1797454800},
        {"2026-12-16T23:00:00+02:00", 1797454800},
        {"2026-12-16T20:30:00-00:30", 1797454800},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z",
         std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point::max())},
        // Before the clock's range: the clock's first instant, so an expiry there has passed.
        {"1600-01-01T00:00:00Z",
         std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point::min())},
        {"0001-01-01T00:00:00Z",
         std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point::min())},
        {"2026-12-16T-5:00:00Z", std::nullopt},
        {"2026-12-16T21:00:00+99:99", std::nullopt},
        {"2026-12-16T21:00:1e1Z", std::nullopt},
        {"2026-12-16T21:00:nanZ", std::nullopt},
        {"2026-12-16T21:00:infZ", std::nullopt},
        {"2026-12-16T21: 0:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-12-16T21:00:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = parseIso8601(c.text);
        // Stops at a mismatch, so the expected value is read only when it exists.
        ASSERT_EQ(t.has_value(), c.unixSeconds.has_value()) << c.text;
        if (t) {
            // Compares whole seconds, so the .123 case checks that a fraction is accepted, not its
            // value.
            EXPECT_EQ(system_clock::to_time_t(*t), *c.unixSeconds) << c.text;
        }
    }
}
