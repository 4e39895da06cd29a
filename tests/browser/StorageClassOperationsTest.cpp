// Storage classes and archive restore through the browser view model, against the local S3 server:
// single and bulk changes and restores, their toasts and reports, refused reads of archived objects,
// the re-read of restoring objects, the one-line error texts, and the batches as jobs of the tracker.

#include "OperationsTestSupport.h"

#include "app/services/NotificationManager.h"
#include "app/storage/S3ServiceError.h"
#include "core/Cancellation.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"
#include "app/storageclass/views/ChangeStorageClassSheet.h"
#include "app/storageclass/views/RestoreArchiveSheet.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"
#include "support/CurlFetch.h"
#include "support/PresentationRecorder.h"
#include "storage/StorageWireTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServerName.h"
#include "support/TempHome.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

struct AnyToast {
    QString id;
    NotificationType type;
    std::string title;
    std::string message;
    std::optional<double> progress;
    std::function<void()> onInfoClick;
};

class StorageClassOperationsTest : public S3OpenServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        defaults = std::make_unique<UserDefaults>(uniqueConfigPath("storage-class"));
        secrets = memorySecretStore();
        viewModel = std::make_unique<S3ViewModel>(
            nullptr, serverServiceFactory(), *defaults, *secrets,
            recordingOptions([this](std::string name, const AnalyticsProperties& properties) {
                events.push_back({std::move(name), properties});
            }));
        QObject::connect(viewModel->notificationManager(), &NotificationManager::notificationsChanged,
                         [this] { onToasts(); });
        presented = std::make_unique<test::PresentationRecorder>(*viewModel);
        connection = serverConnection("local", credentialsFor(server()));
        makeCurrent(*viewModel, connection);
        bucket = createBucket(server(), S3TestServer::uniqueBucketName("class"));
    }

    void TearDown() override {
        viewModel.reset();
        flushDeferredDeletes();
    }

    // The browser takes the connection for an Amazon S3 one (archive restore offered); its requests
    // still go to the local server, whose service was made from the real endpoint.
    void viewAsAmazon() {
        DataSource amazon = connection;
        amazon.credentials.endpoint = "https://s3.us-east-1.amazonaws.com";
        viewModel->setCurrentDataSourceForTesting(amazon);
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{amazon});
    }

    void onToasts() {
        for (const NotificationItem& item : viewModel->notificationManager()->notifications()) {
            AnyToast toast{item.id,
                           item.type,
                           item.title.toStdString(),
                           item.message.value_or("").toStdString(),
                           item.progress,
                           item.onInfoClick};
            if (toasts.empty() || toasts.back().title != toast.title ||
                toasts.back().message != toast.message)
                toasts.push_back(toast);
        }
        if (onToast && !toasts.empty())
            onToast(toasts.back());
    }

    // An empty object, as the CLI's put-object makes it. One with only a class or metadata is written
    // through the application's own client (a CLI call costs seconds); the others through the CLI.
    void put(const std::string& key, std::vector<std::string> extra = {}) {
        core::PutObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        bool ownClient = extra.size() % 2 == 0;
        for (std::size_t i = 0; ownClient && i < extra.size(); i += 2) {
            const std::string& value = extra[i + 1];
            if (extra[i] == "--storage-class") {
                request.storageClass = value;
            } else if (extra[i] == "--metadata" && value.find('=') != std::string::npos &&
                       value.find(',') == std::string::npos) {
                request.headers.metadata.emplace_back(value.substr(0, value.find('=')),
                                                      value.substr(value.find('=') + 1));
            } else {
                ownClient = false;
            }
        }
        if (ownClient) {
            if (!directService)
                directService = std::make_unique<S3Service>(credentialsFor(server()));
            ASSERT_NO_THROW(core::S3Operations(*directService->s3Client()).putObject(std::move(request))) << key;
            return;
        }
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket, "--key", key};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [status, output] = server().aws(arguments);
        ASSERT_EQ(status, 0) << output;
    }
    std::unique_ptr<S3Service> directService;

    // Whether the server restores archived objects: asked once of an archived object of its own. A
    // server that answers RestoreObject with 501 offers no restore, and the tests of one skip there.
    bool serverOffersRestore() {
        static std::optional<bool> offers;
        if (server().isLocal())
            return true;
        if (!offers) {
            const std::string probe = "restore-probe";
            put(probe, {"--storage-class", "GLACIER"});
            try {
                core::S3Operations(*directService->s3Client()).restoreObject({bucket, probe, std::nullopt, 1});
                offers = true;
            } catch (const core::S3ClientError& error) {
                offers = error.httpStatus() != 501;
            }
            server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", probe});
        }
        return *offers;
    }
    static constexpr const char* noRestore = "this server answers RestoreObject with 501: it offers no restore";

    nlohmann::json head(const std::string& key) {
        const auto [status, output] =
            server().aws({"s3api", "head-object", "--bucket", bucket, "--key", key});
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? nlohmann::json::parse(output) : nlohmann::json::object();
    }

    // Opens the bucket with the server's listing, adjusted by `adjust` (what the view would hold).
    void open(std::function<void(std::vector<S3ObjectSummary>&)> adjust = {}) {
        std::vector<S3ObjectSummary> listing = viewModel->s3Service()->listObjects(bucket);
        if (adjust)
            adjust(listing);
        viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
        viewModel->setSelectedBucketDataSourceIdForTesting(connection.id);
        viewModel->setObjectsForTesting(std::move(listing));
    }

    S3ObjectSummary listed(const std::string& key) const {
        for (const S3ObjectSummary& object : viewModel->objects())
            if (object.key == key)
                return object;
        ADD_FAILURE() << "not listed: " << key;
        return {};
    }

    std::vector<S3ObjectSummary> listedObjects(const std::vector<std::string>& keys) const {
        std::vector<S3ObjectSummary> objects;
        for (const std::string& key : keys)
            objects.push_back(listed(key));
        return objects;
    }

    void waitForBatch() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !viewModel->isStorageClassBatchRunning(); }, 30000));
    }

    const RecordedEvent* event(const std::string& name) const {
        for (const RecordedEvent& recorded : events)
            if (recorded.name == name)
                return &recorded;
        return nullptr;
    }

    std::vector<std::pair<std::string, std::string>> entriesOf(const StorageClassBatchReport& report) const {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : report.entries)
            entries.emplace_back(entry.object.key, entry.reason);
        return entries;
    }

    // Presses the information button of the batch's last toast and gives the report it shows.
    StorageClassBatchReport reportOfLastToast() {
        const AnyToast& last = toasts.back();
        EXPECT_TRUE(last.onInfoClick);
        if (last.onInfoClick)
            last.onInfoClick();
        EXPECT_TRUE(presented->isOpen<StorageClassReportRequest>());
        return presented->last<StorageClassReportRequest>().value_or(StorageClassReportRequest{}).report;
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    // The sheets and alerts the view model raised.
    std::unique_ptr<test::PresentationRecorder> presented;
    DataSource connection;
    std::string bucket;
    std::vector<AnyToast> toasts;
    std::function<void(const AnyToast&)> onToast;
    std::vector<RecordedEvent> events;
};

} // namespace

TEST_F(StorageClassOperationsTest, AChangeOfOneFileKeepsItsMetadataAndShowsTheNewClassAtOnce) {
    put("reports/q1.csv",
        {"--content-type", "text/csv", "--metadata", "owner=finance", "--tagging", "team=blue"});
    open();
    viewModel->openChangeStorageClassSheet({listed("reports/q1.csv")});

    ASSERT_TRUE(
        QCoro::waitFor(viewModel->confirmStorageClassChange(listed("reports/q1.csv"), "STANDARD_IA")));

    const nlohmann::json stored = head("reports/q1.csv");
    EXPECT_EQ(stored.value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(stored.value("ContentType", ""), "text/csv");
    EXPECT_EQ(stored.value("Metadata", nlohmann::json::object()), (nlohmann::json{{"owner", "finance"}}));
    // Ceph RGW 16.2.15 drops an object's tags on a CopyObject that replaces its metadata, even with
    // x-amz-tagging-directive COPY, which the change sends.
    if (!externalServerIs(cephRgw16)) {
        const auto [status, tags] =
            server().aws({"s3api", "get-object-tagging", "--bucket", bucket, "--key", "reports/q1.csv"});
        EXPECT_NE(tags.find("blue"), std::string::npos) << tags;
    }
    EXPECT_EQ(listed("reports/q1.csv").storageClass, "STANDARD_IA");
    EXPECT_FALSE(presented->isOpen<StorageClassSheetRequest>());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().title, "Storage class changed");
    EXPECT_EQ(toasts.back().message, "Now Standard-IA");
    const RecordedEvent* confirm = event("storage_class.change_confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->properties.at("from"), AnalyticsValue(std::string("STANDARD")));
    EXPECT_EQ(confirm->properties.at("to"), AnalyticsValue(std::string("STANDARD_IA")));
}

// A public object under a customer key stays public and under that key: its URL still answers anyone.
TEST_F(StorageClassOperationsTest, AChangeKeepsAPublicObjectPublicAndUnderItsKey) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    const std::string kmsKey = "arn:aws:kms:us-east-1:123456789012:key/11112222-3333-4444-5555-666677778888";
    const std::string body = TempHome::current()->path() + "/page.html";
    std::ofstream(body, std::ios::binary) << "<h1>public</h1>";
    put("site/page.html", {"--body", body, "--acl", "public-read", "--server-side-encryption", "aws:kms",
                           "--ssekms-key-id", kmsKey, "--content-type", "text/html"});
    open();
    const std::string url = viewModel->objectURL(listed("site/page.html"));
    ASSERT_EQ(fetchWithCurl(url), "<h1>public</h1>");

    ASSERT_TRUE(
        QCoro::waitFor(viewModel->confirmStorageClassChange(listed("site/page.html"), "STANDARD_IA")));

    EXPECT_EQ(fetchWithCurl(url), "<h1>public</h1>");
    const nlohmann::json stored = head("site/page.html");
    EXPECT_EQ(stored.value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(stored.value("ServerSideEncryption", ""), "aws:kms");
    EXPECT_EQ(stored.value("SSEKMSKeyId", ""), kmsKey);
    EXPECT_EQ(stored.value("ContentType", ""), "text/html");
    const auto [status, acl] =
        server().aws({"s3api", "get-object-acl", "--bucket", bucket, "--key", "site/page.html"});
    ASSERT_EQ(status, 0) << acl;
    EXPECT_NE(acl.find("http://acs.amazonaws.com/groups/global/AllUsers"), std::string::npos) << acl;
    EXPECT_EQ(toasts.back().type, NotificationType::success);
    EXPECT_EQ(toasts.back().message, "Now Standard-IA");
}

// A server that takes the copy but refuses the access list written back, which the local server never
// does (played by the responder): the class is changed, and the toast of one file, or the report of a
// batch, names what the object lost.
TEST_F(StorageClassOperationsTest, AChangeWhoseAccessListTheServerRefusesSaysWhatWasNotKept) {
    put("page.html");
    open();
    const S3ObjectSummary page = listed("page.html");
    LoopbackResponder responder;
    const auto playChange = [&](bool firstInTheBucket) {
        namespace wire = ferrowyn::test::wire;
        responder.enqueue(wire::headReply("\"e1\"", 0));
        // The bucket's ownership setting is asked once: objects owned by their writer keep access lists.
        if (firstInTheBucket)
            responder.enqueue(wire::ownershipReply("ObjectWriter"));
        LoopbackResponder::Reply publicRead;
        publicRead.headers = {{"Content-Type", "application/xml"}};
        publicRead.body =
            "<AccessControlPolicy><Owner><ID>o</ID></Owner><AccessControlList><Grant><Grantee><ID>o</ID></Grantee>"
            "<Permission>FULL_CONTROL</Permission></Grant><Grant><Grantee><URI>http://acs.amazonaws.com/groups/"
            "global/AllUsers</URI></Grantee><Permission>READ</Permission></Grant></AccessControlList>"
            "</AccessControlPolicy>";
        responder.enqueue(publicRead);
        responder.enqueue(wire::copyReply());
        responder.enqueue(wire::errorReply(403, "AccessDenied", "Access Denied"));
        responder.enqueue(wire::headReply("\"e2\"", 0, {{"x-amz-storage-class", "STANDARD_IA"}}));
    };
    core::S3Credentials credentials = credentialsFor(server());
    credentials.endpoint = responder.endpoint();
    viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(credentials));

    playChange(true);
    ASSERT_TRUE(QCoro::waitFor(viewModel->confirmStorageClassChange(page, "STANDARD_IA")));
    ASSERT_EQ(responder.requestCount(), 6u);
    EXPECT_EQ(listed("page.html").storageClass, "STANDARD_IA");
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().type, NotificationType::warning);
    EXPECT_EQ(toasts.back().title, "Storage class changed");
    const std::string lost = "its access list was not kept (";
    EXPECT_TRUE(toasts.back().message.starts_with("Now Standard-IA, but " + lost)) << toasts.back().message;
    EXPECT_NE(toasts.back().message.find("Access Denied"), std::string::npos) << toasts.back().message;

    playChange(false);
    viewModel->confirmStorageClassChange(std::vector<S3ObjectSummary>{page}, "STANDARD_IA");
    waitForBatch();
    ASSERT_EQ(responder.requestCount(), 11u);
    EXPECT_EQ(toasts.back().type, NotificationType::warning);
    EXPECT_EQ(toasts.back().title, "Changed 1 file to Standard-IA");
    EXPECT_EQ(toasts.back().message, "1 file changed without all it had");
    const auto entries = entriesOf(reportOfLastToast());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "page.html");
    EXPECT_TRUE(entries[0].second.starts_with("Changed, but " + lost)) << entries[0].second;
}

// No class header is STANDARD: a change to it shows at once, and a file listed as archived that the
// server holds in STANDARD by now is read, not refused.
TEST_F(StorageClassOperationsTest, NoClassHeaderMeansStandardInTheListing) {
    put("cool.txt", {"--storage-class", "STANDARD_IA"});
    put("thawed.txt");
    open([](std::vector<S3ObjectSummary>& listing) {
        for (S3ObjectSummary& object : listing)
            if (object.key == "thawed.txt")
                object.storageClass = "GLACIER"; // listed before it was copied out of the archive
    });

    ASSERT_TRUE(QCoro::waitFor(viewModel->confirmStorageClassChange(listed("cool.txt"), "STANDARD")));
    EXPECT_EQ(listed("cool.txt").storageClass, "STANDARD");

    EXPECT_TRUE(QCoro::waitFor(viewModel->ensureNotArchived(listed("thawed.txt"), "download")));
    EXPECT_FALSE(presented->isOpen<ArchivedFileAlertRequest>());
    EXPECT_EQ(listed("thawed.txt").storageClass, "STANDARD");
}

TEST_F(StorageClassOperationsTest, AFileTheServerHoldsArchivedOpensTheRestoreSheetInsteadOfAnError) {
    put("old.log", {"--storage-class", "GLACIER"});
    open([](std::vector<S3ObjectSummary>& listing) { listing.front().storageClass = "STANDARD"; });
    viewModel->openChangeStorageClassSheet({listed("old.log")});

    EXPECT_FALSE(QCoro::waitFor(viewModel->confirmStorageClassChange(listed("old.log"), "STANDARD_IA")));

    EXPECT_FALSE(presented->isOpen<StorageClassSheetRequest>());
    ASSERT_TRUE(presented->isOpen<RestoreSheetRequest>());
    EXPECT_EQ(presented->open<RestoreSheetRequest>()->target.objects.front().key, "old.log");
    const RecordedEvent* opened = event("object.restore_archive_sheet_open");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->properties.at("source"), AnalyticsValue(std::string("change_class")));
    EXPECT_EQ(head("old.log").value("StorageClass", ""), "GLACIER");
}

TEST_F(StorageClassOperationsTest, AMixedBatchSkipsArchivedFilesReportsFailuresAndChangesTheRest) {
    put("a.txt");
    put("b.txt", {"--metadata", "kept=yes"});
    put("cold.txt", {"--storage-class", "GLACIER"});
    put("already.txt", {"--storage-class", "STANDARD_IA"});
    put("gone.txt");
    open([](std::vector<S3ObjectSummary>& listing) {
        for (S3ObjectSummary& object : listing)
            if (object.key == "already.txt")
                object.storageClass = " standard_ia\n";
    });
    const std::vector<S3ObjectSummary> selection =
        listedObjects({"a.txt", "cold.txt", "already.txt", "gone.txt", "b.txt"});
    server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", "gone.txt"});
    viewModel->openChangeStorageClassSheet(selection);

    viewModel->confirmStorageClassChange(selection, "STANDARD_IA");
    EXPECT_FALSE(presented->isOpen<StorageClassSheetRequest>());
    EXPECT_TRUE(viewModel->isStorageClassBatchRunning());
    // A second bulk confirm while one runs starts nothing.
    const std::size_t eventCount = events.size();
    viewModel->confirmStorageClassChange(selection, "GLACIER");
    EXPECT_EQ(events.size(), eventCount);
    waitForBatch();

    EXPECT_EQ(head("a.txt").value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(head("b.txt").value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(head("b.txt").value("Metadata", nlohmann::json::object()), (nlohmann::json{{"kept", "yes"}}));
    EXPECT_EQ(head("cold.txt").value("StorageClass", ""), "GLACIER");
    EXPECT_EQ(listed("a.txt").storageClass, "STANDARD_IA");
    EXPECT_EQ(listed("cold.txt").storageClass, "GLACIER");

    std::vector<std::string> progress;
    for (const AnyToast& toast : toasts)
        if (toast.progress)
            progress.push_back(toast.title);
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Changing class 1/5", "Changing class 2/5", "Changing class 3/5",
                                        "Changing class 4/5", "Changing class 5/5"}));
    const AnyToast& last = toasts.back();
    EXPECT_EQ(last.type, NotificationType::warning);
    EXPECT_TRUE(last.id.startsWith("storage-class-batch-"));
    EXPECT_EQ(last.title, "Changed 2 files to Standard-IA");
    EXPECT_EQ(last.message, "2 files skipped, 1 failed");
    const StorageClassBatchReport report = reportOfLastToast();
    const auto entries = entriesOf(report);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"cold.txt", "Archived - restore first"}));
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"already.txt", "Already in this class"}));
    EXPECT_EQ(entries[2].first, "gone.txt");
    EXPECT_TRUE(entries[2].second.starts_with("Failed - ")) << entries[2].second;
    EXPECT_NE(entries[2].second.find("["), std::string::npos) << entries[2].second;
    const RecordedEvent* failed = event("storage_class.change_bulk_failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->properties.at("failed_count"), AnalyticsValue(std::int64_t{3}));
    EXPECT_NE(event("storage_class.report_show"), nullptr);
}

TEST_F(StorageClassOperationsTest, ACancelledBatchKeepsAndReportsWhatWasDoneBeforeTheCancel) {
    const std::vector<std::string> keys{"c1.txt", "c2.txt", "c3.txt", "c4.txt", "c5.txt"};
    for (const std::string& key : keys)
        put(key);
    open();
    onToast = [this](const AnyToast& toast) {
        if (toast.title == "Changing class 3/5")
            viewModel->cancelStorageClassBatch(JobKind::storageClassChange);
    };
    viewModel->confirmStorageClassChange(listedObjects(keys), "ONEZONE_IA");
    waitForBatch();

    std::vector<std::string> changed;
    for (const std::string& key : keys)
        if (head(key).value("StorageClass", "") == "ONEZONE_IA")
            changed.push_back(key);
    EXPECT_EQ(changed, (std::vector<std::string>{"c1.txt", "c2.txt"}));
    EXPECT_EQ(listed("c2.txt").storageClass, "ONEZONE_IA");
    EXPECT_NE(listed("c3.txt").storageClass, "ONEZONE_IA");
    EXPECT_EQ(toasts.back().type, NotificationType::info);
    EXPECT_EQ(toasts.back().title, "Cancelled after 2 files");
    EXPECT_NE(event("storage_class.batch_cancel"), nullptr);
    EXPECT_EQ(event("storage_class.change_bulk_failed"), nullptr);
}

// A stop that lands while the server already made the change counts that change and shows it.
TEST_F(StorageClassOperationsTest, AStopAfterTheServerActedCountsTheChange) {
    HoldingProxy proxy(server().endpoint());
    core::S3Credentials throughProxy = credentialsFor(server());
    throughProxy.endpoint = proxy.endpoint();
    connection = serverConnection("proxied", throughProxy);
    makeCurrent(*viewModel, connection);
    const std::vector<std::string> keys{"s1.txt", "s2.txt", "s3.txt"};
    for (const std::string& key : keys)
        put(key);
    open();
    const int copy = proxy.hold(
        [this](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.header("x-amz-copy-source") &&
                   seen.path() == "/" + bucket + "/s2.txt";
        },
        1, HoldingProxy::Phase::afterServer);

    viewModel->confirmStorageClassChange(listedObjects(keys), "ONEZONE_IA");
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.heldCount(copy) >= 1; }, 20000));
    viewModel->cancelStorageClassBatch(JobKind::storageClassChange);
    proxy.release(copy);
    waitForBatch();

    EXPECT_EQ(head("s2.txt").value("StorageClass", ""), "ONEZONE_IA");
    EXPECT_NE(head("s3.txt").value("StorageClass", ""), "ONEZONE_IA");
    EXPECT_EQ(listed("s1.txt").storageClass, "ONEZONE_IA");
    EXPECT_EQ(listed("s2.txt").storageClass, "ONEZONE_IA");
    EXPECT_EQ(toasts.back().title, "Cancelled after 2 files");
}

TEST_F(StorageClassOperationsTest, ARestoreOfOneFileStartsOnTheServerAndShowsTheFileAsRestoring) {
    if (!serverOffersRestore())
        GTEST_SKIP() << noRestore;
    viewAsAmazon();
    put("deep.bin", {"--storage-class", "DEEP_ARCHIVE"});
    open();
    viewModel->openRestoreSheet({listed("deep.bin")}, "context_menu");
    ASSERT_TRUE(presented->isOpen<RestoreSheetRequest>());

    ASSERT_TRUE(QCoro::waitFor(viewModel->confirmRestore(listed("deep.bin"), 7, ArchiveRestoreTier::bulk)));

    EXPECT_NE(head("deep.bin").value("Restore", "").find("ongoing-request"), std::string::npos);
    EXPECT_EQ(listed("deep.bin").restoreInProgress, true);
    EXPECT_EQ(viewModel->storageClassPresentationFor(listed("deep.bin")).text, "Restoring");
    EXPECT_FALSE(presented->isOpen<RestoreSheetRequest>());
    EXPECT_EQ(toasts.back().title, "Restore started");
    EXPECT_EQ(toasts.back().message, "Usually ready within 48 hours, lowest cost");
    const RecordedEvent* confirm = event("object.restore_archive_confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->properties.at("tier"), AnalyticsValue(std::string("bulk")));
    EXPECT_EQ(confirm->properties.at("days"), AnalyticsValue(std::int64_t{7}));
    EXPECT_EQ(confirm->properties.at("storage_class"), AnalyticsValue(std::string("DEEP_ARCHIVE")));
}

TEST_F(StorageClassOperationsTest, ARestoreOfManySkipsWhatNeedsNoRestoreAndNamesItInTheReport) {
    if (!serverOffersRestore())
        GTEST_SKIP() << noRestore;
    viewAsAmazon();
    for (const char* key : {"g1", "g2", "g3", "busy"})
        put(key, {"--storage-class", "GLACIER"});
    put("tiering", {"--storage-class", "INTELLIGENT_TIERING"});
    put("plain");
    open([](std::vector<S3ObjectSummary>& listing) {
        for (S3ObjectSummary& object : listing)
            if (object.key == "busy")
                object.restoreInProgress = true;
    });
    const std::vector<S3ObjectSummary> selection =
        listedObjects({"g1", "plain", "g2", "busy", "g3", "tiering"});

    viewModel->confirmRestore(selection, 3, ArchiveRestoreTier::standard);
    waitForBatch();

    for (const char* key : {"g1", "g2", "g3"}) {
        EXPECT_NE(head(key).value("Restore", "").find("ongoing-request"), std::string::npos) << key;
        EXPECT_EQ(listed(key).restoreInProgress, true) << key;
    }
    EXPECT_EQ(head("plain").value("Restore", ""), "");
    EXPECT_EQ(toasts.back().title, "Restore started for 3 files");
    EXPECT_EQ(toasts.back().message, "3 files skipped");
    const auto entries = entriesOf(reportOfLastToast());
    EXPECT_EQ(entries,
              (std::vector<std::pair<std::string, std::string>>{
                  {"plain", "Not archived"}, {"busy", "Restore in progress"}, {"tiering", "Not archived"}}));
    EXPECT_EQ(event("object.restore_archive_bulk_failed"), nullptr);
}

TEST_F(StorageClassOperationsTest, AReadOfAnArchivedFileIsRefusedUntilTheServerHasARestoredCopy) {
    if (!serverOffersRestore())
        GTEST_SKIP() << noRestore;
    viewAsAmazon();
    put("frozen.txt", {"--storage-class", "DEEP_ARCHIVE"});
    put("warm.txt");
    open();

    // Not archived: no request, go ahead.
    EXPECT_TRUE(QCoro::waitFor(viewModel->ensureNotArchived(listed("warm.txt"), "download")));
    EXPECT_FALSE(presented->isOpen<ArchivedFileAlertRequest>());

    EXPECT_FALSE(QCoro::waitFor(viewModel->ensureNotArchived(listed("frozen.txt"), "download")));
    ASSERT_TRUE(presented->isOpen<ArchivedFileAlertRequest>());
    EXPECT_EQ(presented->open<ArchivedFileAlertRequest>()->message,
              "This file is in Deep Archive. Restore it before you download it.");
    const RecordedEvent* blocked = event("object.archived_blocked");
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->properties.at("action"), AnalyticsValue(std::string("download")));

    // The alert's restore button opens the restore sheet and clears the block.
    viewModel->openRestoreSheet({presented->open<ArchivedFileAlertRequest>()->object}, "download");
    EXPECT_FALSE(presented->isOpen<ArchivedFileAlertRequest>());
    ASSERT_TRUE(
        QCoro::waitFor(viewModel->confirmRestore(listed("frozen.txt"), 1, ArchiveRestoreTier::standard)));
    EXPECT_EQ(viewModel->archivedBlockMessage({listed("frozen.txt"), "preview"}),
              "This file is being restored from Deep Archive. Try again when the restore finishes.");

    // The server finished the restore: the read goes ahead and the listing learns it.
    EXPECT_TRUE(QCoro::waitFor(viewModel->ensureNotArchived(listed("frozen.txt"), "open")));
    EXPECT_EQ(listed("frozen.txt").restoreInProgress, false);
    EXPECT_EQ(viewModel->storageClassPresentationFor(listed("frozen.txt")).style,
              StorageClassTagStyle::restored);
}

TEST_F(StorageClassOperationsTest, ADownloadOfAnArchivedFileIsRefusedWithTheAlert) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no archive tier: it serves a GLACIER object's bytes at once";
    viewAsAmazon();
    put("cold.csv", {"--storage-class", "GLACIER"});
    open();

    QCoro::waitFor(viewModel->downloadAndOpenInDefaultApp(listed("cold.csv"), OperationScope::ofSelection(*viewModel)));

    ASSERT_TRUE(presented->isOpen<ArchivedFileAlertRequest>());
    EXPECT_EQ(presented->open<ArchivedFileAlertRequest>()->action, "open");
    EXPECT_EQ(presented->open<ArchivedFileAlertRequest>()->message,
              "This file is in Glacier Flexible. Restore it before you open it.");
}

TEST_F(StorageClassOperationsTest, BecomingActiveReadsAgainTheFirstTwentyRestoringFilesOnce) {
    if (!serverOffersRestore())
        GTEST_SKIP() << noRestore;
    std::vector<std::string> keys;
    for (int i = 0; i < 25; ++i)
        keys.push_back("r" + std::to_string(100 + i));
    for (const std::string& key : keys)
        put(key, {"--storage-class", "GLACIER"});
    const auto markRestoring = [](std::vector<S3ObjectSummary>& listing) {
        for (S3ObjectSummary& object : listing)
            object.restoreInProgress = true;
    };
    open(markRestoring);
    for (const std::string& key : keys)
        server().aws(
            {"s3api", "restore-object", "--bucket", bucket, "--key", key, "--restore-request", "Days=1"});

    // A provider without archive restore asks nothing.
    QCoro::waitFor(viewModel->refreshRestoringObjects());
    EXPECT_EQ(listed("r100").restoreInProgress, true);

    viewAsAmazon();
    std::vector<S3ObjectSummary> page = viewModel->objects();
    viewModel->largeBuckets().showPage(
        page, viewModel->largeBuckets().totalCount()); // the same keys again: each is read once
    QCoro::waitFor(viewModel->refreshRestoringObjects());
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(listed(keys[i]).restoreInProgress, i < 20 ? std::optional(false) : std::optional(true))
            << keys[i];
}

TEST_F(StorageClassOperationsTest, SheetOpenersKeepFilesOnlyAndRecordTheNormalisedClass) {
    S3ObjectSummary folder = ops::summary("photos/");
    S3ObjectSummary file = ops::summary("photos/a.jpg");
    file.storageClass = " glacier ";
    viewModel->openChangeStorageClassSheet({folder});
    viewModel->openRestoreSheet({folder}, "context_menu");
    EXPECT_FALSE(presented->isOpen<StorageClassSheetRequest>());
    EXPECT_FALSE(presented->isOpen<RestoreSheetRequest>());
    EXPECT_TRUE(events.empty());

    viewModel->openChangeStorageClassSheet({folder, file});
    const core::Uuid first = presented->open<StorageClassSheetRequest>()->target.id;
    EXPECT_EQ(presented->open<StorageClassSheetRequest>()->target.objects,
              std::vector<S3ObjectSummary>{file});
    EXPECT_EQ(events.back().properties.at("storage_class"), AnalyticsValue(std::string("GLACIER")));
    EXPECT_EQ(events.back().properties.at("is_archived"), AnalyticsValue(true));
    viewModel->openChangeStorageClassSheet({file});
    EXPECT_NE(presented->open<StorageClassSheetRequest>()->target.id, first);

    viewModel->showArchivedBlock(file, "preview");
    viewModel->openRestoreSheet({file}, "preview");
    EXPECT_FALSE(presented->isOpen<StorageClassSheetRequest>());
    EXPECT_FALSE(presented->isOpen<ArchivedFileAlertRequest>());
    EXPECT_TRUE(presented->isOpen<RestoreSheetRequest>());
    viewModel->cancelRestoreSheet();
    EXPECT_FALSE(presented->isOpen<RestoreSheetRequest>());
    EXPECT_EQ(events.back().name, "object.restore_archive_cancel");
    EXPECT_FALSE(viewModel->canChangeStorageClass()); // the local server's catalogue: Standard only
    viewAsAmazon();
    EXPECT_TRUE(viewModel->canChangeStorageClass());
}

TEST(StorageErrorTextTest, EveryCategoryHasItsTag) {
    const struct {
        S3ServiceError error;
        std::string text;
    } cases[] = {
        {S3ServiceError::authenticationError("Access denied (403)")
             .withResponse({403, "AccessDenied", "REQ-1"}),
         "Access denied (403) [403]"},
        {S3ServiceError::wrapped(S3ServiceError::unknownError("Gone"), "<Error/>")
             .withResponse({404, "NoSuchKey"}),
         "Gone [404]"},
        // The status of the answer, never digits of the message.
        {S3ServiceError::authenticationError("Access denied (403)"), "Access denied (403) [AUTH]"},
        {S3ServiceError::unknownError("Something odd"), "Something odd [UNKNOWN]"},
        {S3ServiceError::unknownError("Failed on 20240131"), "Failed on 20240131 [UNKNOWN]"},
        {S3ServiceError::unknownError("Conflict (409)"), "Conflict (409) [UNKNOWN]"},
        {S3ServiceError::unknownError("Retry 12 of 99"), "Retry 12 of 99 [UNKNOWN]"},
        {S3ServiceError::authenticationError("No key"), "No key [AUTH]"},
        {S3ServiceError::httpError(404, ""), "HTTP error 404 [HTTP 404]"},
        {S3ServiceError::httpError(500, " Server broke "), "Server broke [HTTP 500]"},
        {S3ServiceError::validationError("Bad name [VALIDATION]"), "Bad name [VALIDATION]"},
        {S3ServiceError::validationError("   "), "[VALIDATION]"},
        {S3ServiceError::invalidResponse("Garbled"), "Garbled [INVALID_RESPONSE]"},
        {S3ServiceError::parsingError("Bad XML"), "Bad XML [PARSING]"},
        {S3ServiceError::wrapped(S3ServiceError::networkError("Offline"), "while listing"),
         "Offline [NETWORK]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3ViewModel::taggedErrorText(c.error), c.text) << c.text;
    EXPECT_EQ(S3ViewModel::userFacingErrorMessage(S3ServiceError::networkError("Offline"),
                                                  "  Unable to restore this file. "),
              "Unable to restore this file. Offline [NETWORK]");
    EXPECT_EQ(S3ViewModel::userFacingErrorMessage(S3ServiceError::networkError("Offline"), ""),
              "Offline [NETWORK]");
    const S3ServiceError archived = S3ServiceError::objectArchived("GLACIER");
    EXPECT_EQ(S3ViewModel::userFacingErrorMessage(archived, "Unable to change the storage class."),
              "Unable to change the storage class. " + archived.errorDescription());
}

TEST_F(StorageClassOperationsTest, RealFailuresReadAsTaggedLines) {
    // A missing object, as the server answers it.
    std::string missing;
    try {
        viewModel->s3Service()->changeStorageClass("nothing-here", bucket, "STANDARD_IA");
    } catch (const std::exception& error) {
        missing = S3ViewModel::userFacingErrorMessage(error, "Unable to change the storage class.");
    }
    EXPECT_TRUE(missing.starts_with("Unable to change the storage class. ")) << missing;
    EXPECT_NE(missing.find("404"), std::string::npos) << missing;

    // A server that is not there.
    core::S3Credentials closed = credentialsFor(server());
    closed.endpoint = "http://127.0.0.1:9";
    S3Service unreachable(closed);
    std::string network;
    try {
        unreachable.restoreArchivedObject("k", bucket, 1, ArchiveRestoreTier::standard);
    } catch (const std::exception& error) {
        network = S3ViewModel::taggedErrorText(error);
    }
    EXPECT_TRUE(network.ends_with("[NETWORK]")) << network;
}

TEST_F(StorageClassOperationsTest, AChangeAnsweredAfterTheUserOpenedAnotherBucketLandsInItsOwnBucket) {
    HoldingProxy proxy(server().endpoint());
    core::S3Credentials throughProxy = credentialsFor(server());
    throughProxy.endpoint = proxy.endpoint();
    connection = serverConnection("proxied", throughProxy);
    makeCurrent(*viewModel, connection);
    put("same.txt");
    const std::string other = createBucket(server(), S3TestServer::uniqueBucketName("class-other"));
    ASSERT_EQ(server().aws({"s3api", "put-object", "--bucket", other, "--key", "same.txt"}).first, 0);
    open();
    const S3ObjectSummary object = listed("same.txt");
    const int copy = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "same.txt"), 1,
                                HoldingProxy::Phase::afterServer);

    bool done = false;
    bool changed = false;
    [](S3ViewModel* viewModel, S3ObjectSummary object, bool* done, bool* changed) -> QCoro::Task<> {
        *changed = co_await viewModel->confirmStorageClassChange(std::move(object), "STANDARD_IA");
        *done = true;
    }(viewModel.get(), object, &done, &changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.heldCount(copy) >= 1; }, 20000));

    // Meanwhile the user opens another bucket that holds a file of the same name.
    std::vector<S3ObjectSummary> otherListing = viewModel->s3Service()->listObjects(other);
    viewModel->setSelectedBucketForTesting(S3BucketSummary{other, std::nullopt});
    viewModel->setObjectsForTesting(otherListing);
    proxy.release(copy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));

    EXPECT_TRUE(changed);
    EXPECT_EQ(head("same.txt").value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(viewModel->objects().front().storageClass, otherListing.front().storageClass);
    EXPECT_NE(viewModel->objects().front().storageClass, std::optional<std::string>("STANDARD_IA"));
}

namespace {

S3ObjectSummary file(std::string key, std::optional<std::string> storageClass, std::int64_t size = 1024,
                     std::optional<bool> restoreInProgress = std::nullopt) {
    S3ObjectSummary object = ops::summary(std::move(key), size);
    object.storageClass = std::move(storageClass);
    object.restoreInProgress = restoreInProgress;
    return object;
}

} // namespace

TEST_F(StorageClassOperationsTest, TheChangeSheetMarksTheCurrentClassAndWritesItsNotes) {
    viewAsAmazon();
    const auto sheetFor = [this](std::vector<S3ObjectSummary> objects, std::function<bool()> versioned = {}) {
        return std::make_unique<ChangeStorageClassSheet>(
            StorageClassTarget{core::Uuid::random(), std::move(objects)}, *viewModel, std::move(versioned));
    };
    auto one = sheetFor({file("docs/2024/plan.txt", std::nullopt)});
    EXPECT_EQ(one->currentClass(), "STANDARD");
    EXPECT_TRUE(one->summaryText().startsWith("plan.txt \u00B7 ")) << one->summaryText().toStdString();
    auto* standard = one->findChild<StorageClassChoiceRow*>("storageClassOption_STANDARD");
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->titleLine(), "Standard \u00B7 current");
    EXPECT_FALSE(standard->isEnabled());
    EXPECT_TRUE(one->notes().empty());
    one->select("GLACIER");
    EXPECT_EQ(one->notes(),
              (std::vector<QString>{
                  "This file is billed for at least 90 days, even if you delete or change it sooner.",
                  "Files in this class must be restored before you can open them."}));

    auto mixed = sheetFor({file("a", "STANDARD"), file("b", "GLACIER"), file("c", "STANDARD_IA")},
                          [] { return true; });
    EXPECT_EQ(mixed->currentClass(), std::nullopt);
    EXPECT_FALSE(mixed->showsRestoreFirst());
    mixed->select("STANDARD");
    EXPECT_EQ(mixed->notes(),
              (std::vector<QString>{
                  "This creates new versions. Previous versions keep their class and are still billed.",
                  "1 archived file will be skipped."}));
    EXPECT_EQ(mixed->findChild<QPushButton*>("changeStorageClassConfirm")->text(), "Change 3 files");

    auto archived = sheetFor({file("cold", "GLACIER")});
    EXPECT_TRUE(archived->showsRestoreFirst());
    EXPECT_EQ(archived->blockedMessage(), "This file is archived. Restore it before you change its class.");
    EXPECT_NE(archived->findChild<QPushButton*>("restoreFirstButton"), nullptr);
    auto restoring = sheetFor({file("x", "GLACIER", 1, true), file("y", "DEEP_ARCHIVE", 1, true)});
    EXPECT_EQ(restoring->blockedMessage(),
              "A restore is in progress. You can change the class when it finishes.");
    EXPECT_EQ(restoring->findChild<QPushButton*>("restoreFirstButton"), nullptr);
    auto ready = sheetFor({file("warm", "GLACIER", 1, false)});
    EXPECT_FALSE(ready->showsRestoreFirst());
    EXPECT_EQ(ready->findChild<StorageClassChoiceRow*>("storageClassOption_GLACIER")->titleLine(),
              "Glacier Flexible \u00B7 current");
}

TEST_F(StorageClassOperationsTest, TheRestoreSheetOffersTiersByClassAndClampsTheDays) {
    const auto sheetFor = [this](std::vector<S3ObjectSummary> objects) {
        return std::make_unique<RestoreArchiveSheet>(
            StorageClassTarget{core::Uuid::random(), std::move(objects)}, *viewModel);
    };
    using Tier = ArchiveRestoreTier;
    auto glacier = sheetFor({file("a", "GLACIER"), file("b", "GLACIER")});
    EXPECT_EQ(glacier->availableTiers(), (std::vector<Tier>{Tier::expedited, Tier::standard, Tier::bulk}));
    EXPECT_EQ(glacier->tier(), Tier::standard);
    EXPECT_EQ(glacier->summaryText(), "Creates temporary readable copies of 2 files.");
    EXPECT_EQ(glacier->restoreButtonLabel(), "Restore 2 files");

    auto deep = sheetFor({file("a", "GLACIER"), file("d", "DEEP_ARCHIVE"), file("p", "STANDARD")});
    EXPECT_EQ(deep->availableTiers(), (std::vector<Tier>{Tier::standard, Tier::bulk}));
    EXPECT_EQ(deep->tierTimingStorageClass(), "DEEP_ARCHIVE");
    EXPECT_EQ(deep->summaryText(),
              "Creates temporary readable copies of 2 files. 1 not archived will be skipped.");
    EXPECT_EQ(deep->findChild<StorageClassChoiceRow*>("restoreTier_bulk")->detail(),
              "Usually ready within 48 hours, lowest cost");

    auto tiering = sheetFor({file("t", "INTELLIGENT_TIERING")});
    EXPECT_FALSE(tiering->requiresDays());
    EXPECT_EQ(tiering->findChild<QSpinBox*>("restoreDaysField"), nullptr);
    EXPECT_EQ(tiering->summaryText(), "Creates a temporary readable copy of t.");

    auto none = sheetFor({file("p", "STANDARD"), file("q", "STANDARD")});
    EXPECT_FALSE(none->findChild<QPushButton*>("restoreArchiveConfirm")->isEnabled());
    auto single = sheetFor({file("p", "STANDARD")});
    EXPECT_TRUE(single->findChild<QPushButton*>("restoreArchiveConfirm")->isEnabled());
    auto empty = sheetFor({});
    EXPECT_TRUE(empty->availableTiers().empty());
    EXPECT_EQ(empty->restoreButtonLabel(), "Restore 0 files");

    // Days typed outside 1 to 365 are limited when the restore is sent.
    put("g1", {"--storage-class", "GLACIER"});
    put("g2", {"--storage-class", "GLACIER"});
    open();
    for (const auto& [typed, sent] : {std::pair{0, 1}, std::pair{900, 365}}) {
        events.clear();
        auto batch = sheetFor(listedObjects({"g1", "g2"}));
        batch->setDays(typed);
        batch->submitRestore();
        waitForBatch();
        const RecordedEvent* confirm = event("object.restore_archive_confirm");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->properties.at("days"), AnalyticsValue(std::int64_t{sent})) << typed;
    }
}

// Batches as jobs

namespace {

// The batches as jobs of the session's tracker, their requests through a holding proxy in front of the
// local server: what a Stop stops, what the outcome says, and where the results land.
class StorageClassJobsTest : public StorageClassOperationsTest {
protected:
    void SetUp() override {
        StorageClassOperationsTest::SetUp();
        if (HasFatalFailure())
            return;
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        connection = serverConnection("proxied", throughProxy);
        makeCurrent(*viewModel, connection);
    }

    void TearDown() override {
        if (proxy)
            proxy->releaseAll();
        StorageClassOperationsTest::TearDown();
        proxy.reset();
    }

    // The copy that changes the class of the bucket's object.
    HoldingProxy::Matcher copyOf(const std::string& key) const {
        return [path = "/" + bucket + "/" + key](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.header("x-amz-copy-source") && seen.path() == path;
        };
    }
    HoldingProxy::Matcher restoreOf(const std::string& key) const {
        return [path = "/" + bucket + "/" + key](const HoldingProxy::Seen& seen) {
            return seen.method == "POST" && seen.hasQuery("restore") && seen.path() == path;
        };
    }
    // Any request on the bucket's object.
    HoldingProxy::Matcher anyRequestOn(const std::string& key) const {
        return [path = "/" + bucket + "/" + key](const HoldingProxy::Seen& seen) {
            return seen.path() == path;
        };
    }

    // The toast shown under the identifier now, if any.
    std::optional<NotificationItem> shownToast(const QString& id) const {
        for (const NotificationItem& item : viewModel->notificationManager()->notifications())
            if (item.id == id)
                return item;
        return std::nullopt;
    }

    std::string classIn(const std::string& bucketName, const std::string& key) {
        const auto [status, output] =
            server().aws({"s3api", "head-object", "--bucket", bucketName, "--key", key});
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? nlohmann::json::parse(output).value("StorageClass", "STANDARD") : std::string();
    }

    static void waitUntilFinished(const std::shared_ptr<Job>& job) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return job->isFinished(); }, 30000)) << jobKindName(job->kind());
    }

    std::unique_ptr<HoldingProxy> proxy;
};

} // namespace

// A class change and a restore run at once. The Stop of the change's toast stops the change alone: it
// keeps what the server did before the stop. The restore goes on to its own end, naming the file the
// server refused.
TEST_F(StorageClassJobsTest, AStopOfOneOfTwoBatchesStopsThatOneAndTheOtherEndsWithItsOwnOutcome) {
    // The batch beside the class change is a restore.
    if (!serverOffersRestore())
        GTEST_SKIP() << noRestore;
    const std::vector<std::string> changing{"c1.txt", "c2.txt", "c3.txt"};
    for (const std::string& key : changing)
        put(key);
    for (const char* key : {"g1", "gone", "g2"})
        put(key, {"--storage-class", "GLACIER"});
    open();
    const std::vector<S3ObjectSummary> restoring = listedObjects({"g1", "gone", "g2"});
    ASSERT_EQ(server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", "gone"}).first, 0);
    const int copy = proxy->hold(copyOf("c2.txt"), 1, HoldingProxy::Phase::afterServer);
    const int restore = proxy->hold(restoreOf("g2"), 1, HoldingProxy::Phase::beforeServer);

    viewModel->confirmStorageClassChange(listedObjects(changing), "ONEZONE_IA");
    viewModel->confirmRestore(restoring, 2, ArchiveRestoreTier::standard);
    const std::shared_ptr<Job> change = viewModel->jobs()->find(JobKind::storageClassChange);
    const std::shared_ptr<Job> restoreRun = viewModel->jobs()->find(JobKind::archiveRestore);
    ASSERT_NE(change, nullptr);
    ASSERT_NE(restoreRun, nullptr);
    EXPECT_NE(change->noticeId(), restoreRun->noticeId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return proxy->heldCount(copy) >= 1 && proxy->heldCount(restore) >= 1; }, 20000));

    // The user presses Stop on the change's progress toast.
    const std::optional<NotificationItem> progress = shownToast(change->noticeId());
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->title, "Changing class 2/3");
    ASSERT_TRUE(progress->onCancel);
    progress->onCancel();
    EXPECT_TRUE(change->isStoppedByUser());
    EXPECT_FALSE(restoreRun->requestsStopped());
    proxy->release(copy);
    waitUntilFinished(change);

    // The change is stopped after the file whose change the server made before the stop.
    ASSERT_TRUE(change->outcome().has_value());
    EXPECT_EQ(change->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(change->outcome()->succeeded, 2);
    ASSERT_TRUE(change->lastNotice().has_value());
    EXPECT_EQ(change->lastNotice()->type, NotificationType::info);
    EXPECT_EQ(change->lastNotice()->title, "Cancelled after 2 files");
    EXPECT_EQ(shownToast(change->noticeId()).value_or(NotificationItem{}).title, "Cancelled after 2 files");
    EXPECT_EQ(classIn(bucket, "c1.txt"), "ONEZONE_IA");
    EXPECT_EQ(classIn(bucket, "c2.txt"), "ONEZONE_IA");
    EXPECT_EQ(classIn(bucket, "c3.txt"), "STANDARD");
    EXPECT_EQ(listed("c2.txt").storageClass, "ONEZONE_IA");
    EXPECT_NE(listed("c3.txt").storageClass, "ONEZONE_IA");

    // The restore still runs, unstopped, and its progress toast is its own.
    EXPECT_FALSE(restoreRun->isFinished());
    EXPECT_FALSE(restoreRun->requestsStopped());
    EXPECT_TRUE(viewModel->isStorageClassBatchRunning(JobKind::archiveRestore));
    EXPECT_FALSE(viewModel->isStorageClassBatchRunning(JobKind::storageClassChange));
    EXPECT_EQ(shownToast(restoreRun->noticeId()).value_or(NotificationItem{}).title, "Restoring 3/3");
    proxy->release(restore);
    waitUntilFinished(restoreRun);

    ASSERT_TRUE(restoreRun->outcome().has_value());
    EXPECT_EQ(restoreRun->outcome()->kind, JobOutcome::Kind::doneWithExceptions);
    EXPECT_EQ(restoreRun->outcome()->succeeded, 2);
    ASSERT_EQ(restoreRun->outcome()->failedItems.size(), 1u);
    EXPECT_EQ(restoreRun->outcome()->failedItems[0].item, "gone");
    EXPECT_FALSE(core::isCancellation(restoreRun->outcome()->failedItems[0].error));
    for (const char* key : {"g1", "g2"}) {
        EXPECT_NE(head(key).value("Restore", "").find("ongoing-request"), std::string::npos) << key;
        EXPECT_EQ(listed(key).restoreInProgress, true) << key;
    }
    const std::optional<NotificationItem> last = shownToast(restoreRun->noticeId());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->type, NotificationType::warning);
    EXPECT_EQ(last->title, "Restore started for 2 files");
    EXPECT_EQ(last->message, "1 file failed");
    ASSERT_TRUE(last->onInfoClick);
    last->onInfoClick();
    ASSERT_TRUE(presented->isOpen<StorageClassReportRequest>());
    const auto entries = entriesOf(presented->open<StorageClassReportRequest>()->report);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "gone");
    EXPECT_TRUE(entries[0].second.starts_with("Failed - ")) << entries[0].second;
}

// The server's refusal of one file comes while the batch runs unstopped: the batch goes on, and its
// outcome is done with that file as its exception, not a stop.
TEST_F(StorageClassJobsTest, AFileTheServerRefusesIsTheOutcomesExceptionNotAStop) {
    for (const char* key : {"a.txt", "gone.txt", "b.txt"})
        put(key);
    open();
    const std::vector<S3ObjectSummary> selection = listedObjects({"a.txt", "gone.txt", "b.txt"});
    ASSERT_EQ(server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", "gone.txt"}).first, 0);
    // The server's answer about the gone file waits at the proxy.
    const int refusal = proxy->hold(anyRequestOn("gone.txt"), 1, HoldingProxy::Phase::afterServer);

    viewModel->confirmStorageClassChange(selection, "ONEZONE_IA");
    const std::shared_ptr<Job> change = viewModel->jobs()->find(JobKind::storageClassChange);
    ASSERT_NE(change, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy->heldCount(refusal) >= 1; }, 20000));
    EXPECT_FALSE(change->requestsStopped());
    EXPECT_EQ(change->progress().item, "gone.txt");
    proxy->release(refusal);
    waitUntilFinished(change);

    ASSERT_TRUE(change->outcome().has_value());
    EXPECT_EQ(change->outcome()->kind, JobOutcome::Kind::doneWithExceptions);
    EXPECT_FALSE(change->isStoppedByUser());
    EXPECT_FALSE(change->requestsStopped());
    EXPECT_EQ(change->outcome()->succeeded, 2);
    ASSERT_EQ(change->outcome()->failedItems.size(), 1u);
    EXPECT_EQ(change->outcome()->failedItems[0].item, "gone.txt");
    EXPECT_FALSE(core::isCancellation(change->outcome()->failedItems[0].error));
    EXPECT_EQ(classIn(bucket, "a.txt"), "ONEZONE_IA");
    EXPECT_EQ(classIn(bucket, "b.txt"), "ONEZONE_IA");
    const std::optional<NotificationItem> last = shownToast(change->noticeId());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->type, NotificationType::warning);
    EXPECT_TRUE(last->title.startsWith("Changed 2 files to ")) << last->title.toStdString();
    EXPECT_EQ(last->message, "1 file failed");
    const auto entries = entriesOf(reportOfLastToast());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "gone.txt");
    EXPECT_TRUE(entries[0].second.starts_with("Failed - ")) << entries[0].second;
    EXPECT_EQ(event("storage_class.batch_cancel"), nullptr);
    EXPECT_NE(event("storage_class.change_bulk_failed"), nullptr);
}

// The user opens another bucket holding files of the same names while a batch waits on the server:
// the changes land in the batch's own bucket and its kept listing, never in the listing on show.
TEST_F(StorageClassJobsTest, ABatchHeldWhileAnotherBucketIsOpenedLandsItsResultsInItsOwnBucket) {
    for (const char* key : {"x.txt", "y.txt"})
        put(key);
    const std::string other = createBucket(server(), S3TestServer::uniqueBucketName("class-other"));
    for (const char* key : {"x.txt", "y.txt"})
        ASSERT_EQ(server().aws({"s3api", "put-object", "--bucket", other, "--key", key}).first, 0);
    open();
    const std::string ownKey = S3ViewModel::bucketCacheKey(connection.id, bucket);
    viewModel->objectCacheForTesting()[ownKey] =
        viewModel->objects(); // the bucket's listing as the browser keeps it
    const int copy = proxy->hold(copyOf("y.txt"), 1, HoldingProxy::Phase::afterServer);

    viewModel->confirmStorageClassChange(listedObjects({"x.txt", "y.txt"}), "ONEZONE_IA");
    const std::shared_ptr<Job> change = viewModel->jobs()->find(JobKind::storageClassChange);
    ASSERT_NE(change, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy->heldCount(copy) >= 1; }, 20000));

    const std::vector<S3ObjectSummary> otherListing = viewModel->s3Service()->listObjects(other);
    ASSERT_EQ(otherListing.size(), 2u);
    viewModel->setSelectedBucketForTesting(S3BucketSummary{other, std::nullopt});
    viewModel->setObjectsForTesting(otherListing);
    proxy->release(copy);
    waitUntilFinished(change);

    ASSERT_TRUE(change->outcome().has_value());
    EXPECT_EQ(change->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(change->outcome()->succeeded, 2);
    ASSERT_TRUE(change->lastNotice().has_value());
    EXPECT_TRUE(change->lastNotice()->title.startsWith("Changed 2 files to "))
        << change->lastNotice()->title.toStdString();
    for (const char* key : {"x.txt", "y.txt"}) {
        EXPECT_EQ(classIn(bucket, key), "ONEZONE_IA") << key;
        EXPECT_EQ(classIn(other, key), "STANDARD") << key;
    }
    // The listing on show is the other bucket's, untouched.
    EXPECT_EQ(viewModel->objects(), otherListing);
    // The batch's own bucket keeps the new classes for when it is opened again.
    const auto kept = viewModel->objectCache().find(ownKey);
    ASSERT_NE(kept, viewModel->objectCache().end());
    ASSERT_EQ(kept->second.size(), 2u);
    for (const S3ObjectSummary& object : kept->second)
        EXPECT_EQ(object.storageClass, "ONEZONE_IA") << object.key;
}
