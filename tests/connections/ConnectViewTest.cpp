/*
 * Drives the connection form through its setters and compares what its getters derive: provider,
 * region, endpoint messages, bucket list, profile choice and the finished credentials. Two tests
 * without a fixture check the provider tables and detection by endpoint; the others build a form
 * through makeForm, either empty or seeded from a stored connection. The form gets the fixture's
 * actions and log, so a test can plant an error there or read back the recorded attempts. No test
 * and no save is meant to run: the stubbed operations report a failure as soon as one does. The
 * order of setter calls matters, because a provider change can reset the region, endpoint, bucket
 * toggle and validation display.
 */
#include "app/connections/views/ConnectView.h"
#include "FormTestSupport.h"
#include "app/connections/ConnectionFormActions.h"
#include "services/GuiTestApplication.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ferrowyn;
using ferrowyn::test::TempHome;
using ferrowyn::test::connections::RecordingAttemptLog;

namespace {

// The view model as far as the form reads it without running an operation.
class IdleActions : public ConnectionFormActions {
public:
    // The three operations fail the test but still finish with a default result, so a caller
    // awaiting them is not left hanging. ADD_FAILURE fits here because it does not return; the
    // fatal macros contain a plain return, which a coroutine may not have.
    QCoro::Task<TestResult> testConnection(core::S3Credentials, std::string, QUuid,
                                           core::CancellationToken) override {
        ADD_FAILURE() << "unexpected test";
        co_return TestResult{};
    }
    QCoro::Task<bool> addDataSource(std::string, core::S3Credentials, std::optional<std::string>, std::string,
                                    QUuid, core::CancellationToken) override {
        ADD_FAILURE() << "unexpected add";
        co_return false;
    }
    QCoro::Task<bool> updateDataSource(DataSource, std::string, core::S3Credentials,
                                       std::optional<std::string>, std::string, QUuid,
                                       core::CancellationToken) override {
        ADD_FAILURE() << "unexpected update";
        co_return false;
    }
    std::optional<std::string> errorMessage() const override { return error; }
    void setErrorMessage(std::optional<std::string> message) override { error = std::move(message); }
    void setProviderName(std::string) override {}
    // Public so that a test can plant a message directly; the form reads it through errorMessage()
    // when it works out its message line.
    std::optional<std::string> error;
};

// Builds a connection with static keys and no bucket list, profile or session token; tests add
// those themselves. The provider name is "AWS S3" whatever the endpoint, so a seeded form that
// shows another provider must have taken it from the endpoint.
DataSource storedConnection(std::optional<std::string> endpoint, std::string region = "us-east-1") {
    DataSource d;
    d.id = core::Uuid::random();
    d.name = "Stored";
    d.providerName = "AWS S3";
    d.credentials.accessKeyId = "AKIASTORED";
    d.credentials.secretAccessKey = "stored-secret";
    d.credentials.region = std::move(region);
    d.credentials.endpoint = std::move(endpoint);
    return d;
}

// Converts to std::string for comparison with the expected messages, and keeps "no value" apart
// from an empty string.
std::optional<std::string> text(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

// The user's AWS files for as long as it lives.
class AWSFiles {
public:
    // Needs a current TempHome, since folder() dereferences it. Must be created before the form's
    // appear() is called, or the profiles are not there to be found. Both files are written, the
    // credentials file empty when no content is given.
    AWSFiles(const std::string& config, const std::string& credentials = {}) {
        QDir().mkpath(folder());
        write("config", config);
        write("credentials", credentials);
    }
    // Removes the whole folder so that the profiles do not leak into later tests. The path is
    // worked out again here, so the same TempHome must still be current.
    ~AWSFiles() { QDir(folder()).removeRecursively(); }

private:
    static QString folder() { return QString::fromStdString(TempHome::current()->path() + "/.aws"); }
    // A separate void function because ASSERT_TRUE returns from the function it stands in, which a
    // constructor does not allow. A failed open therefore ends only this write, and the
    // constructor goes on. WriteOnly truncates an existing file, and the QFile destructor closes
    // it.
    static void write(const char* name, const std::string& content) {
        QFile file(folder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }
};

} // namespace

// GoogleTest creates a new fixture object for each test, so an error or attempt left by one test
// is not seen by the next. The forms are locals of the test bodies and so are destroyed before the
// actions and log they were given.
class ConnectViewTest : public ::testing::Test {
protected:
    // Without an argument the form is for a new connection; with one it edits that connection,
    // which changes how it reacts to a provider change.
    std::unique_ptr<ConnectView> makeForm(std::optional<DataSource> edited = std::nullopt) {
        auto form = std::make_unique<ConnectView>(actions, log, std::move(edited));
        // A fixed clock makes the generated connection name predictable: this moment appears as
        // 2503071542, year to minute with two digits each, and the seconds are left out.
        form->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(15, 42, 30)); });
        return form;
    }
    // Supplies the two keys, without which canSubmit() stays false, so that a test can look at the
    // endpoint or the buckets alone.
    void fillKeys(ConnectView& form) {
        form.setAccessKeyId("AKIAEXAMPLE");
        form.setSecretAccessKey("secret");
    }
    IdleActions actions;
    RecordingAttemptLog log;
};

// The table is in picker order, and the loop compares positions as well as contents, so moving a
// provider in allS3ProviderTypes fails here too.
TEST(S3ProviderTypeTest, EachProviderHasItsTitleRegionsAndTexts) {
    struct Row {
        S3ProviderType provider;
        const char* title;
        const char* defaultRegion;
        std::size_t regionCount;
        const char* placeholder;
    };
    const Row rows[] = {
        {S3ProviderType::awsS3, "AWS S3", "us-east-1", 21, "https://s3.<region>.amazonaws.com"},
        {S3ProviderType::googleCloudStorage, "Google Cloud Storage", "us-central1", 43,
         "https://storage.googleapis.com"},
        {S3ProviderType::cloudflareR2, "Cloudflare R2", "auto", 1,
         "https://<account-id>.r2.cloudflarestorage.com"},
        {S3ProviderType::backblazeB2, "Backblaze B2", "us-west-000", 5,
         "https://s3.<region>.backblazeb2.com"},
        {S3ProviderType::digitalOceanSpaces, "DigitalOcean Spaces", "nyc1", 13,
         "https://<region>.digitaloceanspaces.com"},
        {S3ProviderType::wasabi, "Wasabi", "us-east-1", 16, "https://s3.<region>.wasabisys.com"},
        {S3ProviderType::supabase, "Supabase Storage", "us-east-1", 15,
         "https://<project-ref>.supabase.co/storage/v1/s3"},
        {S3ProviderType::minIO, "MinIO", "us-east-1", 1, "https://<your-minio-endpoint>"},
        {S3ProviderType::other, "Other", "us-east-1", 1, ""},
    };
    // Fatal on purpose: the loop below indexes allS3ProviderTypes by row number and would read
    // past its end if the table were longer. A provider added without a row also stops here.
    ASSERT_EQ(std::size(rows), allS3ProviderTypes.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(allS3ProviderTypes[i], row.provider) << "picker order";
        EXPECT_EQ(title(row.provider), row.title);
        EXPECT_EQ(s3ProviderTypeFromTitle(row.title), row.provider);
        EXPECT_EQ(defaultRegion(row.provider), row.defaultRegion);
        EXPECT_EQ(regions(row.provider).size(), row.regionCount);
        EXPECT_EQ(endpointPlaceholder(row.provider), row.placeholder);
        EXPECT_TRUE(helpLinkText(row.provider).starts_with("Need help? "));
        EXPECT_TRUE(helpURL(row.provider).starts_with("https://"));
    }
    // Titles must match exactly, letter case included; anything else gives no value instead of a
    // default provider.
    EXPECT_EQ(s3ProviderTypeFromTitle("Amazon S3"), std::nullopt);
    EXPECT_EQ(s3ProviderTypeFromTitle("aws s3"), std::nullopt);
    EXPECT_EQ(helpLinkText(S3ProviderType::googleCloudStorage),
              "Need help? learn how to get google cloud storage hmac keys");
    EXPECT_EQ(authMethodFromTitle("AWS Profile"), AuthMethod::profile);
    EXPECT_EQ(authMethodFromTitle("Access Key"), AuthMethod::staticKeys);
    EXPECT_EQ(authMethodFromTitle("access key"), std::nullopt);
}

TEST(S3ProviderTypeTest, DetectionByHostFragmentInAnyLetterCase) {
    // A missing or empty endpoint means AWS S3, while a host that matches no known fragment means
    // Other. Google needs more than one fragment: "storage.us-east1.rep.googleapis.com" does not
    // contain "storage.googleapis.com". MinIO has no host of its own to recognise, so its
    // endpoints come out as Other.
    const std::pair<std::optional<std::string>, S3ProviderType> cases[] = {
        {std::nullopt, S3ProviderType::awsS3},
        {"", S3ProviderType::awsS3},
        {"https://s3.eu-west-1.amazonaws.com", S3ProviderType::awsS3},
        {"https://ACCOUNT.R2.CLOUDFLARESTORAGE.COM", S3ProviderType::cloudflareR2},
        {"https://storage.googleapis.com", S3ProviderType::googleCloudStorage},
        {"https://storage.us-east1.rep.googleapis.com", S3ProviderType::googleCloudStorage},
        {"https://s3.us-west-000.backblazeb2.com", S3ProviderType::backblazeB2},
        {"https://nyc3.digitaloceanspaces.com", S3ProviderType::digitalOceanSpaces},
        {"https://s3.wasabisys.com", S3ProviderType::wasabi},
        {"https://ref.supabase.co/storage/v1/s3", S3ProviderType::supabase},
        {"http://minio.local:9000", S3ProviderType::other},
    };
    for (const auto& [endpoint, expected] : cases)
        EXPECT_EQ(detectProvider(endpoint), expected) << endpoint.value_or("(none)");
}

TEST_F(ConnectViewTest, SeedingFromAnEditedConnection) {
    struct Case {
        const char* what;
        DataSource stored;
        S3ProviderType provider;
        const char* region;
        const char* customRegion;
        bool canListBuckets;
    };
    DataSource r2 = storedConnection("https://acct.r2.cloudflarestorage.com", "auto");
    r2.providerName = "AWS S3"; // the stored name is not consulted
    // A list that is present but empty is not the same as no list: it seeds the toggle as off,
    // where an unset list leaves it on.
    DataSource emptyList = storedConnection(std::nullopt);
    emptyList.credentials.bucketNames = std::vector<std::string>{};
    // The region is matched against the detected provider's list. "eu-central-003" is a preset for
    // Backblaze B2, but with AWS S3 the picker shows "custom" and the text moves to the custom
    // field. In the last case no bucket list is stored, yet the toggle is off because the host
    // itself names the bucket "photos".
    const Case cases[] = {
        {"R2 endpoint", r2, S3ProviderType::cloudflareR2, "auto", "", true},
        {"MinIO reopens as Other", storedConnection("http://minio.local:9000"), S3ProviderType::other,
         "us-east-1", "", true},
        {"B2 preset region", storedConnection("https://s3.eu-central-003.backblazeb2.com", "eu-central-003"),
         S3ProviderType::backblazeB2, "eu-central-003", "", true},
        {"B2 region on AWS", storedConnection(std::nullopt, "eu-central-003"), S3ProviderType::awsS3,
         "custom", "eu-central-003", true},
        {"empty bucket list", emptyList, S3ProviderType::awsS3, "us-east-1", "", false},
        {"bucket host", storedConnection("https://photos.s3.eu-west-1.amazonaws.com", "eu-west-1"),
         S3ProviderType::awsS3, "eu-west-1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto form = makeForm(c.stored);
        EXPECT_TRUE(form->isEditing());
        EXPECT_EQ(form->selectedProvider(), c.provider);
        EXPECT_EQ(form->region(), c.region);
        EXPECT_EQ(form->customRegion(), c.customRegion);
        EXPECT_EQ(form->canListBuckets(), c.canListBuckets);
        EXPECT_TRUE(form->bucketNames().isEmpty());
        EXPECT_EQ(form->connectionName(), "Stored");
        EXPECT_EQ(form->accessKeyId(), "AKIASTORED");
        EXPECT_EQ(form->authMethod(), AuthMethod::staticKeys);
    }
    // The stored connection still has its static keys here, so this shows that a profile name
    // decides the method even when keys are present.
    DataSource profile = storedConnection(std::nullopt);
    profile.credentials.profileName = "dev";
    const auto form = makeForm(profile);
    EXPECT_EQ(form->authMethod(), AuthMethod::profile);
    EXPECT_EQ(form->selectedProfileName(), "dev");
}

TEST_F(ConnectViewTest, ProviderChangeOfANewConnection) {
    const auto form = makeForm();
    form->setSelectedProvider(S3ProviderType::other);
    form->setEndpoint("http://minio.local:9000");
    // Going from Other to MinIO clears what was typed, while the way back, from MinIO to Other,
    // keeps it.
    form->setSelectedProvider(S3ProviderType::minIO);
    EXPECT_EQ(form->endpoint(), "");
    form->setEndpoint("http://minio.local:9000");
    form->setSelectedProvider(S3ProviderType::other);
    EXPECT_EQ(form->endpoint(), "http://minio.local:9000");
    // Google Cloud Storage has one fixed host, so choosing it replaces the MinIO address with that
    // host and sets the provider's default region.
    form->setSelectedProvider(S3ProviderType::googleCloudStorage);
    EXPECT_EQ(form->endpoint(), "https://storage.googleapis.com");
    EXPECT_EQ(form->region(), "us-central1");

    // Moves region, toggle and validation display away from their defaults, so that the switch to
    // Wasabi below has something to reset. The keys are empty, so submit() stops at validation and
    // the attempt log stays empty.
    form->setSelectedProvider(S3ProviderType::awsS3);
    form->setRegion("eu-west-1");
    form->setCanListBuckets(false);
    form->submit(); // incomplete: only shows validation
    EXPECT_TRUE(form->shouldShowValidation());
    form->setSelectedProvider(S3ProviderType::wasabi);
    EXPECT_EQ(form->region(), "us-east-1") << "reset to the default even though Wasabi lists eu-west-1";
    EXPECT_TRUE(form->canListBuckets());
    EXPECT_FALSE(form->shouldShowValidation());
    EXPECT_TRUE(log.attempts.empty());
}

TEST_F(ConnectViewTest, ProviderChangeOfAnEditedConnectionKeepsEndpointAndToggle) {
    DataSource stored = storedConnection("http://minio.local:9000");
    stored.credentials.bucketNames = std::vector<std::string>{"a"};
    const auto form = makeForm(stored);
    // The stored endpoint is detected as Other, so the first step is the change from Other to
    // MinIO that clears the endpoint of a new connection, and the second is the one that fills in
    // Google's host. An edited connection keeps its own endpoint through both, and its toggle
    // stays off because a bucket list was stored.
    for (const auto provider :
         {S3ProviderType::minIO, S3ProviderType::googleCloudStorage, S3ProviderType::other}) {
        form->setSelectedProvider(provider);
        EXPECT_EQ(form->endpoint(), "http://minio.local:9000");
        EXPECT_FALSE(form->canListBuckets());
    }
}

TEST_F(ConnectViewTest, EffectiveRegionNameAndCustomDomain) {
    const auto form = makeForm();
    form->setRegion("custom");
    // Choosing "custom" without typing a region gives an empty region, which canSubmit() refuses.
    EXPECT_EQ(form->effectiveRegion(), "");
    form->setCustomRegion("  eu-x-1 \n");
    EXPECT_EQ(form->effectiveRegion(), "eu-x-1");
    // Once a listed region is chosen, the text typed as custom region no longer counts.
    form->setRegion("ap-south-1");
    EXPECT_EQ(form->effectiveRegion(), "ap-south-1");

    form->setSelectedProvider(S3ProviderType::wasabi);
    // With no name typed, the name is the provider's title and the clock's time: 7 March 2025,
    // 15:42 becomes 2503071542.
    EXPECT_EQ(form->effectiveConnectionName(), "Wasabi 2503071542");
    // The field itself keeps the blanks; they are trimmed only when the effective name is asked
    // for.
    form->setConnectionName("  Archive \n");
    EXPECT_EQ(form->effectiveConnectionName(), "Archive");
    form->setConnectionName("");
    form->setSelectedProvider(S3ProviderType::awsS3);
    form->setAuthMethod(AuthMethod::profile);
    // The prefix stands alone, with its trailing space, until a profile is chosen.
    EXPECT_EQ(form->effectiveConnectionName(), "AWS Profile: ");
    form->setSelectedProfileName("dev");
    EXPECT_EQ(form->effectiveConnectionName(), "AWS Profile: dev");

    form->setSelectedProvider(S3ProviderType::cloudflareR2);
    form->setCustomDomainURL("https://files.example.com");
    EXPECT_EQ(text(form->effectiveCustomDomain()), "https://files.example.com");
    form->setSelectedProvider(S3ProviderType::awsS3);
    EXPECT_EQ(form->effectiveCustomDomain(), std::nullopt) << "a domain typed for R2 is not sent elsewhere";
}

TEST_F(ConnectViewTest, EndpointValidationMessages) {
    struct Case {
        S3ProviderType provider;
        const char* endpoint;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {S3ProviderType::awsS3, "", std::nullopt},
        {S3ProviderType::awsS3, "https://example.com", std::nullopt},
        {S3ProviderType::minIO, "", "Endpoint is required for MinIO"},
        {S3ProviderType::other, " \t ", "Endpoint is required for Other"},
        {S3ProviderType::cloudflareR2, "", "Endpoint is required for Cloudflare R2"},
        {S3ProviderType::cloudflareR2, "acct.example.com", std::nullopt},
        {S3ProviderType::cloudflareR2, "https://acct.example.com",
         "Cloudflare R2 endpoint should contain 'r2.cloudflarestorage.com'"},
        {S3ProviderType::cloudflareR2, "HTTPS://acct.example.com",
         "Cloudflare R2 endpoint should contain 'r2.cloudflarestorage.com'"},
        {S3ProviderType::wasabi, "https://S3.WASABISYS.COM", std::nullopt},
        {S3ProviderType::wasabi, "http://example.com/wasabisys.com", std::nullopt},
        {S3ProviderType::googleCloudStorage, "https://x.rep.googleapis.com", std::nullopt},
        {S3ProviderType::googleCloudStorage, "https://example.com",
         "Google cloud storage endpoint should contain 'storage.googleapis.com'"},
        {S3ProviderType::backblazeB2, "https://example.com",
         "Backblaze B2 endpoint should contain 'backblazeb2.com'"},
        {S3ProviderType::digitalOceanSpaces, "https://example.com",
         "DigitalOcean Spaces endpoint should contain 'digitaloceanspaces.com'"},
        {S3ProviderType::supabase, "https://example.com", "Supabase endpoint should contain 'supabase.co'"},
        {S3ProviderType::minIO, "https://example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(title(c.provider)) + " " + c.endpoint);
        const auto form = makeForm();
        form->setSelectedProvider(c.provider);
        // Has to follow the provider: on a new connection a provider change may clear or replace
        // the endpoint.
        form->setEndpoint(c.endpoint);
        // With keys filled and the region at the provider's default, the endpoint alone decides
        // whether the form can be submitted.
        fillKeys(*form);
        EXPECT_EQ(text(form->endpointValidationMessage()), c.message);
        EXPECT_EQ(form->canSubmit(), !c.message.has_value());
        EXPECT_EQ(form->messageLine(), std::nullopt) << "nothing shown before Test or Connect";
        if (c.message) {
            form->submit();
            EXPECT_EQ(text(form->messageLine()), c.message);
            // Picks a provider that differs from the current one, so that this is a real change
            // for the Other row as well.
            form->setSelectedProvider(c.provider == S3ProviderType::other ? S3ProviderType::minIO
                                                                          : S3ProviderType::other);
            EXPECT_FALSE(form->shouldShowValidation()) << "a provider change hides the message";
        }
    }
}

TEST_F(ConnectViewTest, CompletenessAndTheMessageLinePriority) {
    const auto form = makeForm();
    EXPECT_FALSE(form->canSubmit());
    form->setAccessKeyId("AKIA");
    EXPECT_FALSE(form->canSubmit()) << "no secret";
    form->setSecretAccessKey("secret");
    EXPECT_TRUE(form->canSubmit());
    form->setRegion("custom");
    EXPECT_FALSE(form->canSubmit()) << "empty custom region";
    form->setRegion("us-east-1");

    // The keys typed above do not count for the profile method; it needs a profile name instead. A
    // region is still required, as the custom region below shows.
    form->setAuthMethod(AuthMethod::profile);
    EXPECT_FALSE(form->canSubmit()) << "no profile chosen";
    form->setSelectedProfileName("dev");
    EXPECT_TRUE(form->canSubmit());
    form->setRegion("custom");
    EXPECT_FALSE(form->canSubmit());
    // The profile method was chosen earlier, but it takes effect only while the provider is AWS
    // S3.
    form->setSelectedProvider(S3ProviderType::minIO);
    EXPECT_FALSE(form->usesProfile()) << "the profile method is for AWS S3 only";

    const auto other = makeForm();
    other->setSelectedProvider(S3ProviderType::minIO);
    // Set on the shared actions object after the form was built, so the form must read the error
    // when asked and not keep a copy from its creation.
    actions.error = "";
    EXPECT_EQ(other->messageLine(), std::nullopt) << "an empty view-model error shows nothing";
    actions.error = "From the view model";
    EXPECT_EQ(text(other->messageLine()), "From the view model");
    // Turns the validation display on; the missing endpoint then takes the place of the view
    // model's error.
    other->submit();
    EXPECT_EQ(text(other->messageLine()), "Endpoint is required for MinIO") << "validation comes first";
}

TEST_F(ConnectViewTest, KeyEndpointAndDomainFieldsDropEveryBlank) {
    const auto form = makeForm();
    // Mixes space, tab, line separator, next-line character and line break, inside the text as
    // well as at its ends, so trimming alone would not give "AKIAEXAMPLE".
    const QString pasted = QStringLiteral(" AKIA EX\tAM\u2028PLE\u0085\r\n");
    form->setAccessKeyId(pasted);
    form->setSecretAccessKey(pasted);
    form->setEndpoint(pasted);
    form->setCustomDomainURL(pasted);
    EXPECT_EQ(form->accessKeyId(), "AKIAEXAMPLE");
    EXPECT_EQ(form->secretAccessKey(), "AKIAEXAMPLE");
    EXPECT_EQ(form->endpoint(), "AKIAEXAMPLE");
    EXPECT_EQ(form->customDomainURL(), "AKIAEXAMPLE");
    form->setConnectionName(" my name ");
    EXPECT_EQ(form->connectionName(), " my name ") << "the name field keeps its blanks";
}

TEST_F(ConnectViewTest, BucketChips) {
    const auto form = makeForm();
    form->setCanListBuckets(false);
    // Without a blank the text is still being typed and no chip appears. The trailing blank in the
    // next input commits "photos" and empties the field, which also happens when the name is a
    // duplicate.
    form->setCurrentBucketInput("photos");
    EXPECT_TRUE(form->bucketNames().isEmpty());
    form->setCurrentBucketInput("photos ");
    EXPECT_EQ(form->bucketNames(), QStringList{"photos"});
    EXPECT_EQ(form->currentBucketInput(), "");
    form->setCurrentBucketInput("photos ");
    EXPECT_EQ(form->bucketNames(), QStringList{"photos"}) << "duplicates are dropped";
    EXPECT_EQ(form->currentBucketInput(), "");
    form->addBucketFromInput(); // Return in an empty field
    EXPECT_EQ(form->bucketNames(), QStringList{"photos"});
    form->setCurrentBucketInput("Photos");
    form->addBucketFromInput();
    EXPECT_EQ(form->bucketNames(), (QStringList{"photos", "Photos"})) << "names compare case-sensitively";

    // A name still being typed is committed by Test and Connect.
    form->setSelectedProvider(S3ProviderType::minIO); // no endpoint: nothing runs
    // Needed again because the provider change of a new connection has just turned the toggle back
    // on. The chips added so far survive that change.
    form->setCanListBuckets(false);
    form->setCurrentBucketInput("logs");
    fillKeys(*form);
    // The name is committed before validation stops the submit, so "logs" becomes a chip although
    // nothing runs.
    form->submit();
    EXPECT_EQ(form->bucketNames(), (QStringList{"photos", "Photos", "logs"}));

    DataSource stored = storedConnection(std::nullopt);
    // A stored list may hold the same name twice; after removing "a" neither copy is left.
    stored.credentials.bucketNames = std::vector<std::string>{"a", "b", "a"};
    const auto edited = makeForm(stored);
    edited->removeBucket("a");
    EXPECT_EQ(edited->bucketNames(), QStringList{"b"});
}

TEST_F(ConnectViewTest, AnEndpointNamingOneBucketTurnsTheToggleOff) {
    const auto form = makeForm();
    // The host begins with a bucket name, "photos", in front of the S3 host. Such an endpoint
    // reaches one bucket only, so listing all buckets is ruled out.
    form->setEndpoint("https://photos.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(text(form->singleBucketName()), "photos");
    EXPECT_FALSE(form->canListBuckets());
    form->setCanListBuckets(true);
    EXPECT_FALSE(form->canListBuckets()) << "stays off while the endpoint names one bucket";
    // Only the block is lifted: the toggle stays off until it is set again, as the last step does.
    form->setEndpoint("");
    EXPECT_EQ(form->singleBucketName(), std::nullopt);
    EXPECT_FALSE(form->canListBuckets()) << "clearing the endpoint does not turn it back on";
    form->setCanListBuckets(true);
    EXPECT_TRUE(form->canListBuckets());
}

TEST_F(ConnectViewTest, LiveEndpointNotes) {
    struct Case {
        S3ProviderType provider;
        const char* endpoint;
        bool httpWarning;
        bool locational;
    };
    // The plain HTTP warning appears for MinIO and Other, with the scheme read in any letter case;
    // Wasabi shows none for the same scheme. A Google endpoint counts as locational by its
    // regional "rep" host, even without a scheme, while a bucket name in front of the general host
    // does not make it so.
    const Case cases[] = {
        {S3ProviderType::minIO, "http://minio.local:9000", true, false},
        {S3ProviderType::other, "HTTP://minio.local:9000", true, false},
        {S3ProviderType::other, "https://minio.local:9000", false, false},
        {S3ProviderType::wasabi, "http://s3.wasabisys.com", false, false},
        {S3ProviderType::googleCloudStorage, "https://storage.googleapis.com", false, false},
        {S3ProviderType::googleCloudStorage, "storage.us-east1.rep.googleapis.com", false, true},
        {S3ProviderType::googleCloudStorage, "https://b.storage.googleapis.com", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto form = makeForm();
        form->setSelectedProvider(c.provider);
        form->setEndpoint(c.endpoint);
        EXPECT_EQ(form->showsPlainHTTPWarning(), c.httpWarning);
        EXPECT_EQ(form->isLocationalGCSEndpoint(), c.locational);
    }
}

TEST_F(ConnectViewTest, CredentialsBuiltFromTheForm) {
    const auto form = makeForm();
    // This regional host names no bucket, so the toggle can be turned on again further down.
    form->setEndpoint("https://s3.eu-west-1.amazonaws.com");
    fillKeys(*form);
    form->setRegion("eu-west-1");
    form->setCanListBuckets(false);
    // The trailing blank commits the name, so the bucket list holds "b1" without any call to
    // addBucketFromInput().
    form->setCurrentBucketInput("b1 ");
    core::S3Credentials expected;
    expected.accessKeyId = "AKIAEXAMPLE";
    expected.secretAccessKey = "secret";
    expected.region = "eu-west-1";
    expected.endpoint = "https://s3.eu-west-1.amazonaws.com";
    expected.bucketNames = std::vector<std::string>{"b1"};
    EXPECT_EQ(form->credentials(), expected);
    form->setCanListBuckets(true);
    // With the toggle on, the list is left out altogether. An empty list would mean something
    // else, as it reopens with the toggle off.
    expected.bucketNames.reset();
    EXPECT_EQ(form->credentials(), expected) << "all buckets: no allow-list";

    form->setAuthMethod(AuthMethod::profile);
    form->setSelectedProfileName("dev");
    EXPECT_EQ(form->credentials().profileName, "dev");
    // The profile name is sent only where the profile method applies, so it drops out with the
    // change to MinIO.
    form->setSelectedProvider(S3ProviderType::minIO);
    EXPECT_EQ(form->credentials().profileName, std::nullopt);
}

TEST_F(ConnectViewTest, AnEditKeepsTheSessionTokenOfUnchangedKeys) {
    DataSource stored = storedConnection(std::nullopt);
    stored.credentials.sessionToken = "stored-token";
    const auto form = makeForm(stored);
    // The token is carried over from the stored connection as long as the keys are the stored
    // ones. Changing the access key ID alone is enough to drop it, because temporary credentials
    // work only as a matching set.
    EXPECT_EQ(form->credentials().sessionToken, "stored-token");
    form->setAccessKeyId("AKIANEW");
    EXPECT_EQ(form->credentials().sessionToken, std::nullopt) << "a token belongs to its keys";
}

TEST_F(ConnectViewTest, ProfilesFromTheAWSFiles) {
    // Three profiles come from the config file and "default" from the credentials file, which
    // gives the four counted below. The object is declared first so that the files exist at each
    // appear() and outlive the forms.
    const AWSFiles files(
        "[profile prod]\nregion = eu-west-1\n"
        "[profile dev-sso]\nsso_start_url = https://example.awsapps.com/start\nregion = eu-central-003\n"
        "[profile Staging]\n",
        "[default]\naws_access_key_id = AKIA\n");
    DataSource stored = storedConnection(std::nullopt);
    // Names a profile that is in neither file: appear() must not replace it with an existing one,
    // and the label shows it without the SSO mark.
    stored.credentials.profileName = "gone";
    const auto kept = makeForm(stored);
    kept->appear();
    EXPECT_EQ(kept->selectedProfileName(), "gone") << "a chosen name is kept";
    EXPECT_EQ(kept->profilePickerLabel(), "gone");
    EXPECT_FALSE(kept->isSelectedProfileSSO());

    const auto form = makeForm();
    form->appear();
    ASSERT_EQ(form->availableProfiles().size(), 4u);
    EXPECT_EQ(form->selectedProfileName(), "") << "the access-key method selects nothing";
    EXPECT_EQ(form->profilePickerLabel(), "Select a profile...");
    form->setAuthMethod(AuthMethod::profile);
    // The selection is made on appearing, not when the method changes, so the form has to appear
    // again. The names sort by character code, where capitals come before small letters: "Staging"
    // precedes "default", "dev-sso" and "prod".
    form->appear();
    EXPECT_EQ(form->selectedProfileName(), "Staging") << "the first profile by name";

    // The search text is trimmed and compared without letter case, so it matches "dev-sso" but not
    // "default". The size is asserted because front() needs a non-empty list.
    form->setProfileSearchText("  DEV \t");
    ASSERT_EQ(form->filteredProfiles().size(), 1u);
    form->selectProfile(form->filteredProfiles().front());
    EXPECT_EQ(form->selectedProfileName(), "dev-sso");
    EXPECT_EQ(form->profilePickerLabel(), "dev-sso (SSO)");
    EXPECT_TRUE(form->isSelectedProfileSSO());
    // Choosing a profile also takes over its region. "eu-central-003" is not on the AWS S3 list
    // and so goes to the custom field; "prod" brings a listed region, which clears that field
    // again.
    EXPECT_EQ(form->region(), "custom") << "a region outside the provider's list";
    EXPECT_EQ(form->customRegion(), "eu-central-003");
    form->setSelectedProfileName("prod");
    EXPECT_EQ(form->region(), "eu-west-1");
    EXPECT_EQ(form->customRegion(), "");

    // A search of blanks alone is no filter and shows all profiles, whereas text that matches
    // nothing gives an empty list.
    form->setProfileSearchText("   ");
    EXPECT_EQ(form->filteredProfiles().size(), 4u);
    form->setProfileSearchText("nothing");
    EXPECT_TRUE(form->filteredProfiles().empty());
}

TEST_F(ConnectViewTest, TheCustomDomainFilterDropsEveryKindOfBlank) {
    struct Case {
        QString typed;
        QString kept;
    };
    const std::vector<Case> cases{
        {"https://files.example.com", "https://files.example.com"},
        {" https://files.example.com\n", "https://files.example.com"},
        {"\thttps://files.\r\nexample.com/ ", "https://files.example.com/"},
        {QStringLiteral("https://a\u2028b\u2029c\u0085d\u000Be\u000Cf"), "https://abcdef"},
        {QStringLiteral("https://\u00A0files\u3000.example\u2003.com"), "https://files.example.com"},
        {QStringLiteral("https://b\u00fccher.example"), QStringLiteral("https://b\u00fccher.example")},
        {" \n\t", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto form = makeForm();
        form->setCustomDomainURL(c.typed);
        EXPECT_EQ(form->customDomainURL(), c.kept) << c.typed.toStdString();
    }
}

TEST_F(ConnectViewTest, ALoadedCustomDomainKeepsItsBlankUntilEdited) {
    DataSource stored = storedConnection("https://account.r2.cloudflarestorage.com", "auto");
    // Seeding does not go through the setter's filter, so a stored value is shown as it was saved.
    // The first edit passes the whole text through the filter, which also removes the old blank
    // and not just newly typed ones.
    stored.customDomainURL = "https://files .example.com";
    const auto form = makeForm(stored);
    EXPECT_EQ(form->customDomainURL(), "https://files .example.com");
    form->setCustomDomainURL("https://files .example.com/");
    EXPECT_EQ(form->customDomainURL(), "https://files.example.com/");
}
