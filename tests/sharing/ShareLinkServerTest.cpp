// Share links made through the browser view model against the local S3 server: each link is fetched
// with an HTTP client and must give the object's bytes; the history record, the clipboard, the toasts
// and the events follow. Also the plain and custom-domain addresses of objects for each provider, and
// file names copied.

#include "app/services/AppSettingsManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/sharing/ShareLinkLifetime.h"
#include "app/sharing/views/PresignedURLDialog.h"
#include "app/storage/S3Service.h"
#include "browser/ViewModelTestSupport.h"
#include "core/JsonCoding.h"
#include "support/CurlFetch.h"
#include "support/PresentationRecorder.h"
#include "support/TempHome.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// The cleared clipboard of SetUp reads back as an empty QString, which compares equal to
// QString(), so an empty result means that no text was copied since, or that empty text was.
QString clipboardText() {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// The name must match the query item exactly; an absent item gives an empty string. Callers that
// pass the result to std::stoi therefore fail with an exception when the link has no such item,
// rather than compare a made-up number.
std::string queryValue(const std::string& url, const char* name) {
    return QUrlQuery(QUrl(QString::fromStdString(url))).queryItemValue(QString::fromLatin1(name)).toStdString();
}

// The server here does not check signatures: moto's signature mode answers every presigned link
// with a 500 (see S3TestServer). Signatures themselves are checked against the reference cases of
// the signer's own tests; what this suite shows is that the link reaches the object.
class ShareLinkServerTest : public S3OpenServerTest {
protected:
    // Builds the parts in the order they depend on each other: the view model takes the settings
    // manager, the defaults and the secret store by pointer or reference, so these must exist
    // first. The clipboard is emptied last, so a link left by an earlier test cannot pass for this
    // one's.
    void SetUp() override {
        // The clipboard and the dialog both need a running GUI application. The fatal assertion
        // leaves SetUp at once, and GoogleTest then skips the test body.
        ASSERT_NE(guiApplication(), nullptr);
        // The path is kept in a member because tests open a second store on the same file and look
        // at the file's permissions.
        defaultsPath = uniqueConfigPath("sharing");
        defaults = std::make_unique<UserDefaults>(defaultsPath);
        settings = std::make_unique<AppSettingsManager>(*defaults);
        secrets = memorySecretStore();
        viewModel = std::make_unique<S3ViewModel>(
            settings.get(), serverServiceFactory(), *defaults, *secrets,
            recordingOptions([this](std::string name, const AnalyticsProperties& properties) {
                events.push_back({std::move(name), properties});
            }));
        // This callback and the one given in the options append to the same vector, so a test sees
        // a single sequence in the order of capture, whichever way an event was reported.
        viewModel->setCaptureEvent([this](std::string_view name, const AnalyticsProperties& properties) {
            events.push_back({std::string(name), properties});
        });
        watchToasts(*viewModel, [this](const NotificationItem& item) {
            // A title equal to the one before it is dropped, so equal toasts in a row leave one
            // entry. Tests may rely on the last title or on the list being empty, but not on how
            // many toasts were shown.
            if (toasts.empty() || toasts.back() != item.title)
                toasts.push_back(item.title);
        });
        // The connection stays in a member as a template: tests copy it and change the keys, the
        // domain or the token, and compare its name and provider with what was recorded.
        connection = serverConnection("Local", credentialsFor(server()));
        makeCurrent(*viewModel, connection, false);
        bucket = createBucket(server(), S3TestServer::uniqueBucketName("share"));
        viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket});
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The view model goes first, while all that it was given is still alive. Its callbacks
        // write to the event and toast vectors, which are declared after it and would be destroyed
        // before it if this were left to the destructor. The flush then runs the deletions that it
        // left to the event loop.
        viewModel.reset();
        flushDeferredDeletes();
    }

    // Uploads through a service of its own with the server's keys, not through the view model, so
    // it does not depend on which connection or bucket the view model has at that moment.
    void put(const std::string& key, const std::string& body) {
        S3Service(credentialsFor(server())).uploadFile(body, key, bucket, std::nullopt);
    }
    // Makes the connection's keys temporary ones (a credential_process here, single sign-on alike) that
    // expire at `when` (a date(1) offset such as "+3 hours").
    void useCredentialsExpiringIn(const std::string& when) {
        // The script and the profile both go below HOME, where the AWS configuration is looked up
        // by default.
        const std::string home = std::getenv("HOME");
        const std::string script = home + "/expiring-credentials.sh";
        // The script prints the JSON form that a credential_process must give. The expiry is
        // worked out by date when the script runs, not when it is written, so "+3 hours" counts
        // from the moment the credentials are asked for. The temporary stream closes at the end of
        // the statement, so the file is complete before it is made executable.
        std::ofstream(script) << "#!/bin/sh\nprintf '{\"Version\":1,\"AccessKeyId\":\""
                              << server().accessKeyId() << "\",\"SecretAccessKey\":\""
                              << server().secretAccessKey()
                              << "\",\"SessionToken\":\"session\",\"Expiration\":\"%s\"}' "
                                 "\"$(date -u -d '"
                              << when << "' +%Y-%m-%dT%H:%M:%SZ)\"\n";
        ::chmod(script.c_str(), 0700);
        std::filesystem::create_directories(home + "/.aws");
        // Appending keeps the profiles already in the file, and the leading newline puts the
        // section header on a line of its own even when the file does not end with one.
        std::ofstream(home + "/.aws/config", std::ios::app)
            << "\n[profile expiring-helper]\ncredential_process = " << script << "\n";
        // A copy is changed, so the fixture's connection keeps its fixed keys for later use.
        DataSource temporary = connection;
        // The fixed keys are emptied so that the named profile is the only source of keys set on
        // this connection; with them still present the link might be signed without any expiry to
        // respect.
        temporary.credentials.accessKeyId.clear();
        temporary.credentials.secretAccessKey.clear();
        temporary.credentials.profileName = "expiring-helper";
        // Callers do not select the bucket again after this, so they count on the selection made
        // in SetUp outlasting the change of connection.
        makeCurrent(*viewModel, temporary, false);
    }
    // Gives the properties of the first event with that name, or null when there is none, so
    // callers assert before they dereference. The pointer leads into the vector and is invalid
    // once an event is added or the vector is cleared.
    const AnalyticsProperties* eventNamed(const std::string& name) const {
        for (const auto& event : events)
            if (event.name == name)
                return &event.properties;
        return nullptr;
    }

    QString defaultsPath;
    // Declared before the settings manager and the view model because members are destroyed in
    // reverse order, and both were given a reference to it.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettingsManager> settings;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<RecordedEvent> events;
    std::vector<QString> toasts;
    DataSource connection;
    std::string bucket;
};

} // namespace

// Each pass makes one link through the view model and then follows it to every place it should
// reach: clipboard, server, toast, history and events. The history is left to grow over the four
// passes, so its order and its stored form can be checked at the end.
TEST_F(ShareLinkServerTest, ALinkOfEachLifetimeUnitIsCopiedRecordedAndFetched) {
    put("report.txt", "the report");
    // The rows sit on the edges of the wording and the buckets. 5400 seconds is an hour and a half
    // but is told as "1 hour", so the text rounds down; 86400 seconds still counts as "1h_to_24h",
    // so that bucket includes its upper end.
    const struct {
        double seconds;
        const char* expires;
        const char* toast;
        const char* unit;
        const char* bucket;
    } cases[] = {
        {1800, "1800", "Share URL copied (valid for 30 minutes)", "minutes", "lt_1h"},
        {5400, "5400", "Share URL copied (valid for 1 hour)", "hours", "1h_to_24h"},
        {86400, "86400", "Share URL copied (valid for 1 day)", "days", "1h_to_24h"},
        {604800, "604800", "Share URL copied (valid for 7 days)", "days", "gt_24h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Only the events are emptied for each pass, since their whole list is compared below.
        // Toasts and history pile up, which is why the checks take the last toast and the first
        // record.
        events.clear();
        // The two clock readings enclose the call, so the creation time can be checked without a
        // fake clock: it must lie between them, ends included.
        const auto before = std::chrono::system_clock::now();
        run(viewModel->copyShareLink(object("report.txt", 10), c.seconds));
        const auto after = std::chrono::system_clock::now();

        const std::string url = clipboardText().toStdString();
        ASSERT_FALSE(url.empty());
        // The clipboard is not cleared between passes, but each row has another lifetime, so a
        // link left from the pass before would fail here.
        EXPECT_EQ(queryValue(url, "X-Amz-Expires"), c.expires);
        EXPECT_EQ(fetchWithCurl(url), "the report");
        EXPECT_EQ(toasts.back(), QString::fromLatin1(c.toast));

        // This is a reference into the live history, so it must not be used after the next link is
        // made; it is bound anew in each pass.
        const PresignedURLRecord& made = settings->settings().sharedLinks.front();
        EXPECT_EQ(made.url, url);
        EXPECT_EQ(made.fileName, "report.txt");
        EXPECT_EQ(made.key, "report.txt");
        EXPECT_EQ(made.bucketName, bucket);
        EXPECT_EQ(made.connectionName, "Local");
        EXPECT_EQ(made.duration, c.seconds);
        EXPECT_GE(made.createdAt, before);
        EXPECT_LE(made.createdAt, after);
        // The difference must be exact, so the expiry has to be derived from the recorded creation
        // time and not from a second look at the clock.
        EXPECT_EQ(made.expirationDate - made.createdAt,
                  std::chrono::seconds(static_cast<long long>(c.seconds)));

        // The copy event marks the request and comes before the result, so it is recorded even
        // when making the link fails, as the signing failure test shows.
        EXPECT_EQ(eventNamesOf(events), (std::vector<std::string>{"share_link.copy", "share_link.created"}));
        const AnalyticsProperties* created = eventNamed("share_link.created");
        ASSERT_NE(created, nullptr);
        // The whole property map is compared, so an added property, such as a file name, would
        // fail the test as surely as a wrong value.
        EXPECT_EQ(*created, (AnalyticsProperties{{"provider", connection.providerName},
                                                 {"duration_unit", std::string(c.unit)},
                                                 {"duration_bucket", std::string(c.bucket)}}));
    }
    // Newest first, and stored: a manager reading the same defaults finds all four.
    ASSERT_EQ(settings->settings().sharedLinks.size(), 4u);
    EXPECT_EQ(settings->settings().sharedLinks.front().duration, 604800);
    EXPECT_EQ(settings->settings().sharedLinks.back().duration, 1800);
    // A second store opened on the same path reads what reached the disk. The test asks for no
    // save or sync before it, so making a link must itself have stored the history.
    UserDefaults reread(defaultsPath);
    AppSettingsManager stored(reread);
    ASSERT_EQ(stored.settings().sharedLinks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& kept = stored.settings().sharedLinks[i];
        const auto& made = settings->settings().sharedLinks[i];
        EXPECT_EQ(kept.id, made.id);
        EXPECT_EQ(kept.url, made.url);
        EXPECT_EQ(kept.duration, made.duration);
        // Dates are stored to the millisecond.
        EXPECT_LT(std::chrono::abs(kept.expirationDate - made.expirationDate), std::chrono::milliseconds(1));
    }
    // The history holds credentials: its file is the user's alone.
    EXPECT_EQ(QFile(defaultsPath).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                   QFile::WriteOther),
              QFile::Permissions());
    // Links never reach the analytics or the toasts.
    for (const auto& event : events)
        for (const auto& [name, value] : event.properties)
            EXPECT_EQ(toJson(AnalyticsProperties{{name, value}}).dump().find("X-Amz"), std::string::npos)
                << event.name;
    for (const QString& toast : toasts)
        EXPECT_FALSE(toast.contains(QStringLiteral("X-Amz")));
}

// Each key holds characters that a wrong encoding would turn into something else. An unescaped "?"
// would start the query and "#" the fragment, so the server would be asked for a shorter key; a
// plus sign taken as a space would ask for "plus sign.txt"; a bare percent sign would look like
// the start of an escape.
TEST_F(ShareLinkServerTest, LinksOfHostileKeysReachTheirObjects) {
    const std::vector<std::string> keys = {
        "with space.txt", "plus+sign.txt", "100% done.txt", "ünïcødé/名前 ✓.txt", "deep/er/still/x.txt",
        "query?and#hash&amp=1.txt", "tilde~and'quote.txt",
    };
    // All objects are uploaded before the first link is made, and each body names its own key, so
    // a link that reached a neighbour's object would return the wrong bytes.
    for (const auto& key : keys)
        put(key, "bytes of " + key);
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        run(viewModel->copyShareLink(object(key), 600));
        const std::string url = clipboardText().toStdString();
        EXPECT_EQ(fetchWithCurl(url), "bytes of " + key);
        EXPECT_EQ(settings->settings().sharedLinks.front().key, key);
    }
}

TEST_F(ShareLinkServerTest, ALifetimeLongerThanSevenDaysIsSignedAndRecordedAsSevenDays) {
    put("long.txt", "long");
    // Thirty days are 2592000 seconds, while a Signature Version 4 link may last at most 604800,
    // that is 7 × 86400. The request is cut to that limit instead of refused.
    run(viewModel->copyShareLink(object("long.txt"), 30.0 * 86400));
    const std::string url = clipboardText().toStdString();
    EXPECT_EQ(queryValue(url, "X-Amz-Expires"), "604800");
    EXPECT_EQ(fetchWithCurl(url), "long");
    const PresignedURLRecord& made = settings->settings().sharedLinks.front();
    // The record must hold the shortened lifetime as well; with the thirty days asked for, the
    // history would show the link as live for 23 days after the server had stopped honouring it.
    EXPECT_EQ(made.duration, 604800);
    EXPECT_EQ(made.expirationDate - made.createdAt, std::chrono::seconds(604800));
    EXPECT_EQ(toasts.back(), QStringLiteral("Share URL copied (valid for 7 days)"));
    // The events tell what was asked for.
    const AnalyticsProperties* copy = eventNamed("share_link.copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->at("duration_bucket"), AnalyticsValue(std::string("gt_24h")));
}

TEST_F(ShareLinkServerTest, TheServiceOfTheStartSignsWhateverHappensMeanwhile) {
    put("a.txt", "first server");
    // The task is held instead of awaited. A QCoro task starts running when it is called, so the
    // switch below falls between its start and its end, and what the link needs must have been
    // taken at the start.
    auto making = viewModel->copyShareLink(object("a.txt"), 60);
    // The person switches to another connection and bucket while the link is made.
    DataSource other = serverConnection("Other", credentialsFor(server()));
    // This address is not the test server's, so a link signed with the service current at the end
    // would point there and the fetch below could not return the object.
    other.credentials.endpoint = "http://127.0.0.1:9";
    makeCurrent(*viewModel, other, false);
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"elsewhere"});
    // The task can only be moved, not copied, so it is handed over to be driven to its end here.
    run(std::move(making));
    const std::string url = clipboardText().toStdString();
    EXPECT_EQ(fetchWithCurl(url), "first server");
    EXPECT_EQ(settings->settings().sharedLinks.front().bucketName, bucket);
    EXPECT_EQ(settings->settings().sharedLinks.front().connectionName, "Local");
}

// Temporary credentials (a credential_process here, single sign-on alike) end before a week: the link
// is signed only until they do, and the toast and the history say so.
TEST_F(ShareLinkServerTest, ALinkOfTemporaryCredentialsLastsNoLongerThanThey) {
    put("short.txt", "short");
    useCredentialsExpiringIn("+3 hours");

    // A week is asked for while the credentials have about three hours left, so the credentials
    // and not the seven-day limit must decide the lifetime.
    run(viewModel->copyShareLink(object("short.txt"), 7.0 * 86400));

    const std::string url = clipboardText().toStdString();
    const int expires = std::stoi(queryValue(url, "X-Amz-Expires"));
    // Three hours are 10800 seconds. The link may not exceed that, and the lower bound of 10680
    // allows two minutes between the script's run and the signing.
    EXPECT_GT(expires, 3 * 3600 - 120);
    EXPECT_LE(expires, 3 * 3600);
    EXPECT_EQ(fetchWithCurl(url), "short");
    const PresignedURLRecord& made = settings->settings().sharedLinks.front();
    // The record and the signer each take the time left; a second may pass between them.
    EXPECT_NEAR(made.duration, expires, 2);
    EXPECT_NEAR(std::chrono::duration_cast<std::chrono::seconds>(made.expirationDate - made.createdAt).count(),
                expires, 2);
    // The notifications are read from the manager because the fixture's list keeps titles only,
    // and the reason for the shorter lifetime is in the message.
    const auto shown = viewModel->notificationManager()->notifications();
    ASSERT_FALSE(shown.empty());
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The rest of the title depends on the seconds left and is only checked not to be
    // the seven days asked for.
    EXPECT_EQ(shown.back().title.toStdString().rfind("Share URL copied (valid for ", 0), 0u);
    EXPECT_NE(shown.back().title, QStringLiteral("Share URL copied (valid for 7 days)"));
    EXPECT_EQ(shown.back().message.value_or(QString()), QStringLiteral("Limited to when this connection's temporary credentials expire."));
}

// Temporary credentials that end within the hour stop every link sooner than asked: each way of copying
// a link (a file's link of a chosen lifetime, a file's one-hour link, a version's link) says the
// lifetime it was signed for, never the one asked.
TEST_F(ShareLinkServerTest, EveryCopiedLinkSaysTheLifetimeItWasSignedFor) {
    // Versioning must be on before the first upload; otherwise the second would replace the first
    // and the list would hold one version instead of two.
    S3Service(credentialsFor(server())).setBucketVersioning(bucket, true);
    put("notes.txt", "first");
    put("notes.txt", "second");
    const std::vector<S3ObjectVersion> versions =
        S3Service(credentialsFor(server())).listObjectVersions(bucket, "notes.txt");
    ASSERT_EQ(versions.size(), 2u);
    // The switch comes after the uploads and the listing, so only the links themselves are made
    // with the temporary credentials. Twenty minutes is less than each lifetime asked for below.
    useCredentialsExpiringIn("+20 minutes");
    // Each row is one way of copying. The expected toast is a function because the lifetime is
    // known only once the link has been made. The last version in the list is the older one, as S3
    // lists the newest first, so its body is "first".
    const struct {
        const char* name;
        std::function<QCoro::Task<>()> copy;
        std::function<QString(const QString& lifetime)> toast; // title + "|" + message
        const char* body;
    } paths[] = {
        {"a file's link of a day", [&] { return viewModel->copyShareLink(object("notes.txt", 6), 86400); },
         [](const QString& lifetime) {
             return QStringLiteral("Share URL copied (valid for ") + lifetime +
                    QStringLiteral(")|Limited to when this connection's temporary credentials expire.");
         },
         "second"},
        {"a file's link of an hour", [&] { return viewModel->copyShareLink(object("notes.txt", 6), 3600); },
         [](const QString& lifetime) {
             return QStringLiteral("Share URL copied (valid for ") + lifetime +
                    QStringLiteral(")|Limited to when this connection's temporary credentials expire.");
         },
         "second"},
        {"an older version's link", [&] { return viewModel->copyVersionPresignedLink(versions.back()); },
         [](const QString& lifetime) { return QStringLiteral("Link copied|Expires in ") + lifetime; },
         "first"},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        // Needed between passes: the first two rows expect the same body and almost the same
        // lifetime, so a link left over from the first could pass for the second's.
        QGuiApplication::clipboard()->clear();
        run(path.copy());
        const std::string url = clipboardText().toStdString();
        ASSERT_FALSE(url.empty());
        const int expires = std::stoi(queryValue(url, "X-Amz-Expires"));
        // Twenty minutes are 1200 seconds, so the value must lie above 1080 and not exceed 1200.
        EXPECT_GT(expires, 20 * 60 - 120);
        EXPECT_LE(expires, 20 * 60);
        EXPECT_EQ(fetchWithCurl(url), path.body);
        const auto shown = viewModel->notificationManager()->notifications();
        ASSERT_FALSE(shown.empty());
        // The expected wording is built from the seconds in the link itself, so the toast is held
        // to what was really signed and not to an estimate made by the test.
        EXPECT_EQ(shown.back().title + QLatin1Char('|') + shown.back().message.value_or(QString()),
                  path.toast(sharelifetime::text(expires)));
        // Catches a message that still names a full hour, the lifetime that these credentials
        // cannot reach.
        EXPECT_FALSE(shown.back().message.value_or(QString()).contains(QStringLiteral("1 hour")));
    }
}

TEST_F(ShareLinkServerTest, ASigningFailureIsReportedAndChangesNothing) {
    // Google Cloud Storage links are signed here with the connection's keys, which this one lacks.
    core::S3Credentials keyless;
    keyless.endpoint = "https://storage.googleapis.com";
    keyless.region = "auto";
    DataSource source = serverConnection("Keyless", keyless);
    // The provider's name is set by hand because it is also what the failure event must report.
    source.providerName = "Google Cloud Storage";
    makeCurrent(*viewModel, source, false);
    // A bucket has to be selected, or the call would end early without any failure, as the test
    // without a bucket shows, and signing would not be reached.
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"bkt"});
    // A known text tells a clipboard left alone from one that was emptied or overwritten.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    std::vector<std::pair<QString, QString>> shown;
    // This watcher keeps the message beside the title, since the message carries the error's
    // description.
    watchToasts(*viewModel, [&](const NotificationItem& item) {
        shown.emplace_back(item.title, item.message.value_or(QString()));
    });

    run(viewModel->copyShareLink(object("k.txt"), 3600));
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_TRUE(settings->settings().sharedLinks.empty());
    ASSERT_FALSE(shown.empty());
    // The same text serves twice: the toast shows it in full, while the event carries only the
    // kind that errorKind derives from it.
    const std::string description = "Authentication error: Access key is missing";
    EXPECT_EQ(shown.back(),
              std::pair(QStringLiteral("Failed to generate link"), QString::fromStdString(description)));
    // A failure adds two events after the request, and "share_link.created" must not be among
    // them.
    EXPECT_EQ(eventNamesOf(events), (std::vector<std::string>{"share_link.copy", "share_link.copy_failed",
                                                              "share_link.failed"}));
    // 3600 seconds is reported as "1h_to_24h", so exactly one hour already belongs to the upper
    // bucket; only shorter lifetimes count as "lt_1h".
    EXPECT_EQ(events.back().properties,
              (AnalyticsProperties{{"provider", std::string("Google Cloud Storage")},
                                   {"duration_unit", std::string("hours")},
                                   {"duration_bucket", std::string("1h_to_24h")},
                                   {"error_kind", errorKind(description)}}));
}

// The two missing parts are tried one at a time: first a service without a bucket, then, with the
// bucket restored, no service. Either way the request is recorded and the call ends silently,
// without a failure event or a toast.
TEST_F(ShareLinkServerTest, NothingIsMadeWithoutABucketOrAService) {
    viewModel->setSelectedBucketForTesting(std::nullopt);
    run(viewModel->copyShareLink(object("a.txt"), 60));
    viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket});
    viewModel->setS3ServiceForTesting(nullptr);
    run(viewModel->copyShareLink(object("a.txt"), 60));
    EXPECT_EQ(eventNamesOf(events), (std::vector<std::string>{"share_link.copy", "share_link.copy"}));
    EXPECT_TRUE(settings->settings().sharedLinks.empty());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(clipboardText(), QString());
}

TEST_F(ShareLinkServerTest, WithoutASettingsManagerTheLinkIsStillCopied) {
    put("a.txt", "x");
    // Only the view model's pointer is cleared. The fixture's manager lives on, so its history can
    // be checked at the end to have stayed empty.
    viewModel->setSettingsManagerForTesting(nullptr);
    std::vector<QString> seen;
    watchToasts(*viewModel, [&](const NotificationItem& item) { seen.push_back(item.title); });
    run(viewModel->copyShareLink(object("a.txt"), 120));
    EXPECT_EQ(fetchWithCurl(clipboardText().toStdString()), "x");
    // The error about the history is looked for anywhere in the list because it is followed by the
    // success toast, which the next check expects last.
    EXPECT_NE(std::find(seen.begin(), seen.end(), QStringLiteral("Internal error")), seen.end());
    EXPECT_EQ(seen.back(), QStringLiteral("Share URL copied (valid for 2 minutes)"));
    EXPECT_TRUE(settings->settings().sharedLinks.empty());
}

// File names are the last part of the key, without a folder's closing slash: "a/b.txt" gives
// "b.txt" and "d/" gives "d". Several names or addresses are joined with a comma and a space.
TEST_F(ShareLinkServerTest, ObjectURLsAndFileNamesAreCopiedJoined) {
    const std::vector<S3ObjectSummary> objects = {object("a/b.txt"), object("c.txt"), object("d/")};
    viewModel->copyFileNames(objects);
    EXPECT_EQ(clipboardText(), QStringLiteral("b.txt, c.txt, d"));
    EXPECT_EQ(toasts.back(), QStringLiteral("File names copied"));
    // An empty list is not ignored: it overwrites the clipboard with empty text and records its
    // event, which is why "copy.file_names" appears twice in the list below.
    viewModel->copyFileNames({});
    EXPECT_EQ(clipboardText(), QString());
    viewModel->copyFileName(object("x/y z.txt"));
    EXPECT_EQ(clipboardText(), QStringLiteral("y z.txt"));

    viewModel->copyObjectURLs({object("a b.txt"), object("dir/c+d.txt")});
    // With an endpoint set, the address is the endpoint, the bucket and then the key. A space
    // becomes %20, while slashes and plus signs stay as they are, both being valid in a URL's
    // path.
    const QString base = QString::fromStdString(server().endpoint() + "/" + bucket + "/");
    EXPECT_EQ(clipboardText(), base + QStringLiteral("a%20b.txt, ") + base + QStringLiteral("dir/c+d.txt"));
    EXPECT_EQ(toasts.back(), QStringLiteral("URLs copied"));
    viewModel->copyObjectURL(object("k.txt"));
    EXPECT_EQ(clipboardText(), base + QStringLiteral("k.txt"));
    EXPECT_EQ(toasts.back(), QStringLiteral("URL copied"));

    const auto names = eventNamesOf(events);
    EXPECT_EQ(names, (std::vector<std::string>{"copy.file_names", "copy.file_names", "copy.file_name",
                                               "copy.object_urls", "copy.object_url"}));
    EXPECT_EQ(events[0].properties, (AnalyticsProperties{{"item_count", std::int64_t{3}}}));
    EXPECT_EQ(events[2].properties, (AnalyticsProperties{{"is_folder", false}}));

    // No custom domain: nothing copied, no toast.
    toasts.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The event is recorded although there is nothing to copy, so it counts the request and not
    // the result.
    viewModel->copyCustomDomainURL(object("k.txt"));
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(events.back().name, "copy.custom_domain_url");

    // Without a service or a bucket the URL is empty.
    viewModel->setSelectedBucketForTesting(std::nullopt);
    // Unlike a missing custom domain, which leaves the clipboard alone, a missing bucket makes
    // this call replace "before" with empty text.
    viewModel->copyObjectURL(object("k.txt"));
    EXPECT_EQ(clipboardText(), QString());
}

TEST_F(ShareLinkServerTest, ObjectURLsOfEachProvider) {
    // Without an endpoint the bucket becomes part of the Amazon host name, and an empty region
    // falls back to us-east-1. With an endpoint the bucket follows it in the path, after any path
    // of its own such as "/storage/v1/s3", and a closing slash on the endpoint is not doubled.
    const struct {
        const char* name;
        std::optional<std::string> endpoint;
        std::string region;
        std::string expected;
    } cases[] = {
        {"Amazon S3", std::nullopt, "eu-west-1", "https://bkt.s3.eu-west-1.amazonaws.com/dir/a%20b+c%25.txt"},
        {"Amazon S3 without a region", std::nullopt, "", "https://bkt.s3.us-east-1.amazonaws.com/dir/a%20b+c%25.txt"},
        {"Google Cloud Storage", "https://storage.googleapis.com", "auto",
         "https://storage.googleapis.com/bkt/dir/a%20b+c%25.txt"},
        {"Cloudflare R2", "https://acct.r2.cloudflarestorage.com", "auto",
         "https://acct.r2.cloudflarestorage.com/bkt/dir/a%20b+c%25.txt"},
        {"Supabase Storage", "https://proj.supabase.co/storage/v1/s3", "us-east-1",
         "https://proj.supabase.co/storage/v1/s3/bkt/dir/a%20b+c%25.txt"},
        {"Custom", "http://127.0.0.1:9000/", "us-east-1", "http://127.0.0.1:9000/bkt/dir/a%20b+c%25.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::S3Credentials credentials;
        credentials.accessKeyId = "AKIDEXAMPLE";
        credentials.secretAccessKey = "secret";
        credentials.region = c.region;
        credentials.endpoint = c.endpoint;
        DataSource source = serverConnection(c.name, credentials);
        makeCurrent(*viewModel, source, false);
        viewModel->setSelectedBucketForTesting(S3BucketSummary{"bkt"});
        // The addresses are only compared, not fetched, so the hosts and keys need not exist. The
        // key checks four characters at once: the space becomes %20 and the percent sign %25,
        // while the slash and the plus stay.
        EXPECT_EQ(viewModel->objectURL(object("dir/a b+c%.txt")), c.expected);
    }
}

TEST_F(ShareLinkServerTest, CustomDomainURLs) {
    // Sets both places a domain can come from, so a row depends on nothing but its own values. The
    // bucket's domains are emptied first; otherwise a row without one would find the entry of the
    // row before.
    const auto withDomains = [&](std::optional<std::string> connectionDomain,
                                 std::optional<std::string> bucketDomain) {
        DataSource source = connection;
        source.customDomainURL = std::move(connectionDomain);
        viewModel->setCurrentDataSourceForTesting(source);
        viewModel->bucketCustomDomainsForTesting().clear();
        // No value means no entry at all, while an empty string makes an entry with an empty
        // domain; the rows try both, and both must give no address.
        if (bucketDomain)
            viewModel->bucketCustomDomainsForTesting()[S3ViewModel::bucketCacheKey(source.id, bucket)] =
                BucketCustomDomain{bucket, source.id, *bucketDomain};
    };
    const struct {
        const char* name;
        std::optional<std::string> connectionDomain;
        std::optional<std::string> bucketDomain;
        std::string key;
        std::optional<std::string> expected;
    } cases[] = {
        {"bucket domain ending in /", std::nullopt, "https://cdn.example.com/", "a b/c#1.txt",
         "https://cdn.example.com/a%20b/c%231.txt"},
        {"two slashes keep one", std::nullopt, "https://cdn.example.com//", "k", "https://cdn.example.com//k"},
        {"the connection's domain wins", "https://conn.example.com", "https://bucket.example.com", "k",
         "https://conn.example.com/k"},
        {"an empty connection domain gives the bucket's", "", "https://bucket.example.com", "k",
         "https://bucket.example.com/k"},
        {"a folder keeps its slash", "cdn.example.com", std::nullopt, "photos/2024/", "cdn.example.com/photos/2024/"},
        {"unicode, plus and percent", "https://c.example", std::nullopt, "ü+%.txt",
         "https://c.example/%C3%BC+%25.txt"},
        {"no domain", std::nullopt, std::nullopt, "k", std::nullopt},
        {"an empty bucket domain", std::nullopt, "", "k", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withDomains(c.connectionDomain, c.bucketDomain);
        // Optionals are compared, so a missing address and an empty one count as different
        // results.
        EXPECT_EQ(viewModel->customDomainURL(object(c.key)), c.expected);
    }
    withDomains("https://cdn.example.com", std::nullopt);
    viewModel->copyCustomDomainURL(object("photos/"));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://cdn.example.com/photos/"));
    EXPECT_EQ(toasts.back(), QStringLiteral("URL copied"));
    EXPECT_EQ(events.back().properties, (AnalyticsProperties{{"is_folder", true}}));
    // The connection's domain is still set here, so this shows that a selected bucket is required
    // even when the domain does not come from the bucket.
    viewModel->setSelectedBucketForTesting(std::nullopt);
    EXPECT_EQ(viewModel->customDomainURL(object("k")), std::nullopt);
}

// The dialog, as the main window shows it: typed lifetimes, the seven-day refusal, Cancel and Escape.
TEST_F(ShareLinkServerTest, TheDialogMakesTheLinkForTheChosenLifetime) {
    put("doc.pdf", "pdf bytes");
    // The recorder must be in place before the dialog is asked for, since it is what shows that
    // the request was presented. That request is only inspected; the dialog used below is built
    // directly, for the object that was uploaded.
    test::PresentationRecorder shown(*viewModel);
    viewModel->openShareLinkDialog(object("reports/doc.pdf"));
    EXPECT_EQ(events.back().name, "share_link.custom_duration_sheet_open");
    ASSERT_TRUE(shown.isOpen<PresignedURLRequest>());
    EXPECT_EQ(shown.open<PresignedURLRequest>()->object.key, "reports/doc.pdf");

    auto dialog = std::make_unique<PresignedURLDialog>(*viewModel, object("doc.pdf"));
    dialog->show();
    // The widgets are found by object name, so renaming one in the dialog gives a null pointer,
    // which the assertion below stops before it is used.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("presignedURLDurationField"));
    auto* unit = dialog->findChild<QComboBox*>(QStringLiteral("presignedURLUnitPicker"));
    auto* warning = dialog->findChild<QWidget*>(QStringLiteral("presignedURLSevenDayWarning"));
    auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("presignedURLCopyButton"));
    ASSERT_TRUE(field && unit && warning && copy);
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    EXPECT_EQ(unit->currentText(), QStringLiteral("Hours"));
    EXPECT_FALSE(warning->isVisible());

    // 169 hours: warned and refused as the person types.
    field->selectAll();
    // The selected text is replaced by real key events, so the check that runs while typing is
    // exercised. 169 hours are 608400 seconds, one hour over the limit of 604800.
    QTest::keyClicks(field, QStringLiteral("169"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_FALSE(copy->isEnabled());
    // Return must not get round the disabled button: the dialog stays open and the history stays
    // empty.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(settings->settings().sharedLinks.empty());

    // Not a number: refused when Copy link is pressed, and the sheet stays.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("soon"));
    EXPECT_FALSE(warning->isVisible());
    // Text that is no number leaves the button enabled and shows no warning, so the refusal
    // happens at the click and is seen in the event and the open dialog.
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(events.back().name, "share_link.copy_invalid");
    EXPECT_TRUE(dialog->isVisible());

    // Seven days exactly is allowed.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("7"));
    // The 7 was typed while the unit was still hours, so the check must run again when the unit
    // changes: 7 × 86400 is exactly 604800, which is within the limit.
    unit->setCurrentIndex(unit->findText(QStringLiteral("Days")));
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // The dialog closes at the click while the link is still being made, so the event loop has to
    // turn until the record appears.
    ASSERT_TRUE(runEventLoopUntil([&] { return !settings->settings().sharedLinks.empty(); }));
    EXPECT_EQ(settings->settings().sharedLinks.front().duration, 604800);
    EXPECT_EQ(fetchWithCurl(clipboardText().toStdString()), "pdf bytes");

    // The next opening shows the last choice; Escape cancels.
    auto again = std::make_unique<PresignedURLDialog>(*viewModel, object("doc.pdf"));
    // This is a newly built dialog, so the 7 and the days it shows must have been kept outside the
    // first one.
    again->show();
    EXPECT_EQ(again->findChild<QLineEdit*>(QStringLiteral("presignedURLDurationField"))->text(), QStringLiteral("7"));
    EXPECT_EQ(again->findChild<QComboBox*>(QStringLiteral("presignedURLUnitPicker"))->currentText(),
              QStringLiteral("Days"));
    QTest::keyClick(again.get(), Qt::Key_Escape);
    EXPECT_FALSE(again->isVisible());
    EXPECT_EQ(events.back().name, "share_link.cancel");
}

namespace {

// Whether any file below `folder` holds `text`.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    // The error-code forms are used so that a file or folder vanishing during the walk does not
    // throw. A folder that cannot be opened ends the walk at once and gives false, so the tests
    // first check that the token is found before they check that it is gone.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        // Every regular file is read whole and as raw bytes, whatever its name, so backups and
        // other files written beside the settings are searched too.
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A link made with temporary credentials carries their session token; once it has expired no file of
// the home keeps that token, while the history keeps its row.
TEST_F(ShareLinkServerTest, AnExpiredLinkKeepsNoSessionTokenInAnyFileOfTheHome) {
    put("report.txt", "the report");
    // The random number sets this run's token apart from any other. Letters and digits alone need
    // no escaping in a URL or in JSON, so the plain text can be searched for in any file.
    const std::string token = "FerrowynSessionToken" + std::to_string(std::random_device()());
    DataSource temporary = connection;
    temporary.credentials.sessionToken = token;
    makeCurrent(*viewModel, temporary, false);
    // One second is enough to make the link and short enough for it to expire during the wait
    // below.
    run(viewModel->copyShareLink(object("report.txt", 10), 1));

    ASSERT_EQ(settings->settings().sharedLinks.size(), 1u);
    // The record is copied, not referenced, because its address is rewritten on expiry and the
    // original is needed for the comparisons.
    const PresignedURLRecord made = settings->settings().sharedLinks.front();
    ASSERT_EQ(queryValue(made.url, "X-Amz-Security-Token"), token);
    const std::filesystem::path home = TempHome::current()->path();
    EXPECT_TRUE(anyFileHolds(home, token)) << "the history holds the live link";

    // The test only turns the event loop here and makes no further call, so the token has to be
    // removed by the expiry itself and not by a later save.
    EXPECT_TRUE(runEventLoopUntil([&] { return !anyFileHolds(home, token); }));
    const PresignedURLRecord kept = settings->settings().sharedLinks.front();
    // Everything from the question mark on is dropped, so the signature goes with the token and
    // only the object's plain address remains.
    EXPECT_EQ(kept.url, made.url.substr(0, made.url.find('?')));
    EXPECT_EQ(kept.fileName, "report.txt");
    EXPECT_EQ(kept.bucketName, bucket);
    EXPECT_EQ(kept.key, std::optional<std::string>("report.txt"));
    EXPECT_EQ(kept.duration, 1.0);
    EXPECT_EQ(kept.createdAt, made.createdAt);
    EXPECT_EQ(kept.expirationDate, made.expirationDate);

    // A history stored with an expired link's token (by an earlier version) loses it when read.
    const std::string earlier =
        nlohmann::json{{"sharedLinks", nlohmann::json::array({
                            {{"id", core::json::encodeUuid(made.id)}, {"url", made.url}, {"fileName", "report.txt"},
                             {"createdAt", core::json::encodeDate(made.createdAt)},
                             {"expirationDate", core::json::encodeDate(made.expirationDate)}, {"duration", 1.0}}})}}
            .dump();
    // The sync brings the document to the disk, which the assertion after it confirms; without
    // that, finding no token later would prove nothing.
    defaults->setText(QStringLiteral("AppSettings"), QString::fromStdString(earlier));
    defaults->sync();
    ASSERT_TRUE(anyFileHolds(home, token));
    // Constructing the manager is the only step between the two searches, so reading the settings
    // must itself write the cleaned history back.
    AppSettingsManager reopened(*defaults);
    EXPECT_FALSE(anyFileHolds(home, token));
    ASSERT_EQ(reopened.settings().sharedLinks.size(), 1u);
    EXPECT_EQ(reopened.settings().sharedLinks.front().url, kept.url);

    // A document that cannot be read whole (a field of another kind, or not JSON at all) is kept aside
    // as it was, all but the token's value, and the document itself keeps no expired link's token.
    std::string partly = earlier;
    // Position 1 is just behind the opening brace, so the extra group becomes the document's first
    // member and the JSON stays valid; only the kind of one value is wrong. The other variant
    // loses its last three characters, the closing "}]}", and is no JSON at all.
    partly.insert(1, R"("general": {"showOpenWarning": "sometimes"}, )");
    for (const std::string& damagedDocument : {partly, earlier.substr(0, earlier.size() - 3)}) {
        defaults->setText(QStringLiteral("AppSettings"), QString::fromStdString(damagedDocument));
        defaults->sync();
        ASSERT_TRUE(anyFileHolds(home, token));
        AppSettingsManager damaged(*defaults);
        ASSERT_TRUE(damaged.unreadableSettings().has_value()) << damagedDocument;
        // The backup is found through the key that the manager reports. It must equal the damaged
        // text up to the token's name, after which "removed" stands in place of the value.
        const QString backup = defaults->value(damaged.unreadableSettings()->backupKey).toString();
        EXPECT_TRUE(backup.startsWith(
            QString::fromStdString(damagedDocument.substr(0, damagedDocument.find("X-Amz-Security-Token")))));
        EXPECT_TRUE(backup.contains(QStringLiteral("X-Amz-Security-Token=removed")));
        defaults->sync();
        EXPECT_FALSE(anyFileHolds(home, token)) << damagedDocument;
    }
}

// A damaged record is not loaded, so its link is not on offer: when the damage is in an expired link's
// own record (its duration written as text, no file name, an id that is no UUID), or in a record not
// yet expired, its session token leaves the stored document at load, not at the next save. A live
// link's token beside it stays, in the history and in the document.
TEST_F(ShareLinkServerTest, ADamagedRecordLeavesNoSessionTokenInAnyFileOfTheHomeRightAfterLoad) {
    // Each case stores a damaged record beside a sound one and loads the document once, with a
    // separate token for each record, so the search can tell which of the two was kept.
    const std::filesystem::path home = TempHome::current()->path();
    const auto now = std::chrono::system_clock::now();
    // Creation lies one minute before expiry, which agrees with the duration of 60. The signature
    // follows the token in the address, so a removal that cut too much would show.
    const auto record = [](const std::string& token, std::chrono::system_clock::time_point expiry) {
        return nlohmann::json{
            {"id", core::json::encodeUuid(core::Uuid::random())},
            {"url", "https://bucket.example/report.txt?X-Amz-Expires=60&X-Amz-Security-Token=" + token +
                        "&X-Amz-Signature=feed"},
            {"fileName", "report.txt"},
            {"createdAt", core::json::encodeDate(expiry - std::chrono::seconds(60))},
            {"expirationDate", core::json::encodeDate(expiry)},
            {"duration", 60.0}};
    };
    // Each row damages one field of a record that was sound. With the expiry written as text there
    // is no readable time to compare with, and the last row has an hour left; in both the token
    // must go as well, since the record is not loaded.
    const struct {
        const char* damage;
        std::function<void(nlohmann::json&)> apply;
        std::chrono::seconds expiresIn;
    } cases[] = {
        {"its duration written as text", [](nlohmann::json& r) { r["duration"] = "60"; },
         -std::chrono::hours(1)},
        {"no file name", [](nlohmann::json& r) { r.erase("fileName"); }, -std::chrono::hours(1)},
        {"an id that is no UUID", [](nlohmann::json& r) { r["id"] = "not-a-uuid"; }, -std::chrono::hours(1)},
        {"its expiry written as text", [](nlohmann::json& r) { r["expirationDate"] = "yesterday"; },
         -std::chrono::hours(1)},
        {"no file name, not expired", [](nlohmann::json& r) { r.erase("fileName"); }, std::chrono::hours(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const std::string token = "FerrowynDamagedToken" + std::to_string(std::random_device()());
        const std::string liveToken = "FerrowynLiveToken" + std::to_string(std::random_device()());
        nlohmann::json damaged = record(token, now + c.expiresIn);
        c.apply(damaged);
        const std::string document =
            nlohmann::json{{"sharedLinks",
                            nlohmann::json::array({damaged, record(liveToken, now + std::chrono::hours(2))})}}
                .dump();
        defaults->setText(QStringLiteral("AppSettings"), QString::fromStdString(document));
        defaults->sync();
        ASSERT_TRUE(anyFileHolds(home, token));

        // Nothing is saved or synced between this load and the search below, so the cleaning must
        // have reached the file within the constructor.
        AppSettingsManager loaded(*defaults);

        ASSERT_TRUE(loaded.unreadableSettings().has_value());
        EXPECT_FALSE(anyFileHolds(home, token));
        EXPECT_TRUE(defaults->value(loaded.unreadableSettings()->backupKey)
                        .toString()
                        .contains(QStringLiteral("X-Amz-Security-Token=removed")));
        // One record remains of two, and its token shows that it is the sound one: damage to a
        // neighbour must not cost the live link its place.
        ASSERT_EQ(loaded.settings().sharedLinks.size(), 1u);
        EXPECT_EQ(queryValue(loaded.settings().sharedLinks.front().url, "X-Amz-Security-Token"), liveToken);
        EXPECT_TRUE(
            defaults->text(QStringLiteral("AppSettings"))->contains(QString::fromStdString(liveToken)));
        // The rest of the damaged record stays as it was, for the person to mend.
        EXPECT_TRUE(defaults->text(QStringLiteral("AppSettings"))
                        ->contains(QStringLiteral("X-Amz-Security-Token=removed&X-Amz-Signature=feed")));
    }
}
