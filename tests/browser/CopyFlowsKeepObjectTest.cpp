// Every flow of the browser that copies an object (file rename, folder rename, move, storage-class
// change, version restore), against the local S3 server: the copy keeps the source's customer KMS key,
// its public-read grant, content type, metadata and tags, as the AWS CLI reads them back; and where the
// server refuses to keep one (played by the holding proxy, which drops the access-list request), the
// flow's notice says what was lost.

#include "OperationsTestSupport.h"

#include "app/services/NotificationManager.h"
#include "support/HoldingProxy.h"
#include "support/Process.h"
#include "support/S3TestServerName.h"
#include "support/ScriptedPrompter.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::ops;

namespace {

const std::string kmsKey = "arn:aws:kms:us-east-1:123456789012:key/11112222-3333-4444-5555-666677778888";
const std::string allUsers = "http://acs.amazonaws.com/groups/global/AllUsers";

class CopyFlowsKeepObjectTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        journalFolder = makeTemporaryDirectory("ferrowyn-copy-flows");
        viewModel->setMoveJournalFolderForTesting(journalFolder);
        // A move speaks in its own notice slot; its notices count as toasts here too.
        NotificationManager* manager = viewModel->notificationManager();
        QObject::connect(manager, &NotificationManager::notificationsChanged, [this, manager] {
            for (const NotificationItem& item : manager->notifications()) {
                if (item.id != QStringLiteral("move-operation"))
                    continue;
                Toast toast{item.type, item.title.toStdString(), item.message.value_or("").toStdString(),
                            item.progress};
                if (toasts.empty() || toasts.back().title != toast.title || toasts.back().message != toast.message)
                    toasts.push_back(toast);
            }
        });
        // Every move prompt is confirmed, with "Don't show this again" ticked.
        ScriptedPrompter::installOn(*viewModel)->answerAlerts(0, true);
    }
    void TearDown() override {
        OperationsTest::TearDown();
        removeTree(journalFolder);
    }

    // A public object under the customer key, with a content type, metadata and a tag; without the
    // public grant where the bucket takes no access lists.
    void putPublicUnderKey(const std::string& bucket, const std::string& key, const std::string& body,
                           bool publicRead = true) {
        const std::string file = TempHome::current()->path() + "/body.html";
        std::ofstream(file, std::ios::binary) << body;
        const auto [status, output] = server().aws({"s3api",
                                                    "put-object",
                                                    "--bucket",
                                                    bucket,
                                                    "--key",
                                                    key,
                                                    "--body",
                                                    file,
                                                    "--acl",
                                                    publicRead ? "public-read" : "private",
                                                    "--server-side-encryption",
                                                    "aws:kms",
                                                    "--ssekms-key-id",
                                                    kmsKey,
                                                    "--content-type",
                                                    "text/html",
                                                    "--metadata",
                                                    "owner=finance",
                                                    "--tagging",
                                                    "colour=blue"});
        ASSERT_EQ(status, 0) << output;
    }

    nlohmann::json cli(std::vector<std::string> arguments) {
        const auto [status, output] = server().aws(std::move(arguments));
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? nlohmann::json::parse(output, nullptr, false) : nlohmann::json::object();
    }

    // What the object keeps, as the independent client reads it.
    void expectKeptAll(const std::string& bucket, const std::string& key) {
        SCOPED_TRACE(key);
        const nlohmann::json head = cli({"s3api", "head-object", "--bucket", bucket, "--key", key});
        EXPECT_EQ(head.value("ServerSideEncryption", ""), "aws:kms");
        EXPECT_EQ(head.value("SSEKMSKeyId", ""), kmsKey);
        EXPECT_EQ(head.value("ContentType", ""), "text/html");
        EXPECT_EQ(head.value("Metadata", nlohmann::json::object()), (nlohmann::json{{"owner", "finance"}}));
        const auto [aclStatus, acl] =
            server().aws({"s3api", "get-object-acl", "--bucket", bucket, "--key", key});
        ASSERT_EQ(aclStatus, 0) << acl;
        EXPECT_NE(acl.find(allUsers), std::string::npos) << acl;
        const auto [tagStatus, tags] =
            server().aws({"s3api", "get-object-tagging", "--bucket", bucket, "--key", key});
        ASSERT_EQ(tagStatus, 0) << tags;
        EXPECT_NE(tags.find("blue"), std::string::npos) << tags;
    }

    S3ObjectSummary listed(const std::string& bucket, const std::string& key) {
        for (const S3ObjectSummary& object : listingOf(bucket))
            if (object.key == key)
                return object;
        return summary(key);
    }

    // A flow of the browser that copies `from` to `to` (the same key for the flows that copy an object
    // onto itself).
    struct Flow {
        std::string name;
        std::string from;
        std::string to;
        std::function<void(const std::string& bucket)> act;
        std::string doneTitle;
        bool versioned = false;
    };
    std::vector<Flow> flows() {
        return {
            {"file rename", "r/page.html", "r/renamed.html",
             [this](const std::string& bucket) {
                 QCoro::waitFor(viewModel->renameObject(listed(bucket, "r/page.html"), "renamed.html"));
             },
             "File renamed"},
            {"folder rename", "f/page.html", "g/page.html",
             [this](const std::string&) { QCoro::waitFor(viewModel->renameObject(summary("f/", 0), "g")); },
             "Folder renamed"},
            {"move into a folder", "m/page.html", "dest/page.html",
             [this](const std::string& bucket) {
                 viewModel->s3Service()->createFolder("dest", bucket);
                 QCoro::waitFor(
                     viewModel->moveItems({listed(bucket, "m/page.html")}, listed(bucket, "dest/")));
             },
             "File moved"},
            {"storage-class change", "c/page.html", "c/page.html",
             [this](const std::string& bucket) {
                 ASSERT_TRUE(QCoro::waitFor(
                     viewModel->confirmStorageClassChange(listed(bucket, "c/page.html"), "STANDARD_IA")));
             },
             "Storage class changed"},
            {"version restore", "v/page.html", "v/page.html",
             [this](const std::string& bucket) {
                 // A plain newer version hides the public one under the key; the restore brings it back.
                 viewModel->s3Service()->uploadFile("newer", "v/page.html", bucket, std::nullopt);
                 std::optional<S3ObjectVersion> older;
                 for (const S3ObjectVersion& version :
                      viewModel->s3Service()->listObjectVersions(bucket, "v/page.html"))
                     if (!version.isLatest)
                         older = version;
                 ASSERT_TRUE(older.has_value());
                 ASSERT_TRUE(QCoro::waitFor(viewModel->restoreVersion(*older)));
             },
             "Version restored", true},
        };
    }

    void openBucket(const std::string& bucket) { open(bucket, listingOf(bucket)); }

    // The notices of the flow before (a warning stays until dismissed) go, and with them the record.
    void clearNotices() {
        NotificationManager* manager = viewModel->notificationManager();
        const QList<NotificationItem> shown = manager->notifications(); // a copy: dismissing changes the list
        for (const NotificationItem& item : shown)
            manager->dismiss(item.id);
        toasts.clear();
    }

    std::string journalFolder;
};

TEST_F(CopyFlowsKeepObjectTest, EveryCopyFlowKeepsTheKeyTheGrantTheHeadersAndTheTags) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    for (const Flow& flow : flows()) {
        SCOPED_TRACE(flow.name);
        const std::string bucket = makeBucket("keep");
        if (flow.versioned)
            viewModel->s3Service()->setBucketVersioning(bucket, true);
        putPublicUnderKey(bucket, flow.from, "<h1>" + flow.name + "</h1>");
        openBucket(bucket);
        clearNotices();

        flow.act(bucket);

        expectKeptAll(bucket, flow.to);
        const std::string body = TempHome::current()->path() + "/read-back";
        ASSERT_EQ(server().aws({"s3api", "get-object", "--bucket", bucket, "--key", flow.to, body}).first, 0);
        std::ifstream in(body, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<h1>" + flow.name + "</h1>");
        if (flow.from != flow.to) {
            const std::vector<std::string> keys = serverKeys(bucket);
            EXPECT_EQ(std::count(keys.begin(), keys.end(), flow.from), 0) << "the source is still there";
        }
        // Nothing was lost, so the flow says plain success.
        EXPECT_EQ(lastToast().type, NotificationType::success)
            << lastToast().title << ": " << lastToast().message;
        EXPECT_EQ(lastToast().title, flow.doneTitle);
    }
}

// A bucket whose owner enforces ownership keeps no access lists: no copy flow reads one (the proxy
// refuses any that is sent), the bucket's setting is asked once, and the copy keeps everything else.
TEST_F(CopyFlowsKeepObjectTest, InABucketWhoseOwnerEnforcesOwnershipNoAccessListIsRead) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    const std::shared_ptr<S3Service> direct = viewModel->s3Service();
    for (const Flow& flow : flows()) {
        SCOPED_TRACE(flow.name);
        const std::string bucket = makeBucket("owned");
        viewModel->setS3ServiceForTesting(direct);
        if (flow.versioned)
            direct->setBucketVersioning(bucket, true);
        cli({"s3api", "put-bucket-ownership-controls", "--bucket", bucket, "--ownership-controls",
             "Rules=[{ObjectOwnership=BucketOwnerEnforced}]"});
        putPublicUnderKey(bucket, flow.from, "<p>" + flow.name + "</p>", false);
        HoldingProxy proxy(server().endpoint());
        core::S3Credentials credentials = credentialsFor(server());
        credentials.endpoint = proxy.endpoint();
        viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(credentials));
        const int acl = proxy.hold([](const HoldingProxy::Seen& seen) { return seen.hasQuery("acl"); },
                                   HoldingProxy::unlimited);
        proxy.fail(acl);
        openBucket(bucket);
        clearNotices();

        flow.act(bucket);

        EXPECT_EQ(proxy.caughtCount(acl), 0u);
        EXPECT_EQ(proxy.requestCount(
                      [](const HoldingProxy::Seen& seen) { return seen.hasQuery("ownershipControls"); }),
                  1u);
        const nlohmann::json head = cli({"s3api", "head-object", "--bucket", bucket, "--key", flow.to});
        EXPECT_EQ(head.value("SSEKMSKeyId", ""), kmsKey);
        EXPECT_EQ(head.value("ContentType", ""), "text/html");
        EXPECT_EQ(head.value("Metadata", nlohmann::json::object()), (nlohmann::json{{"owner", "finance"}}));
        const nlohmann::json tags =
            cli({"s3api", "get-object-tagging", "--bucket", bucket, "--key", flow.to});
        EXPECT_NE(tags.dump().find("blue"), std::string::npos) << tags.dump();
        const std::string body = TempHome::current()->path() + "/read-back";
        ASSERT_EQ(server().aws({"s3api", "get-object", "--bucket", bucket, "--key", flow.to, body}).first, 0);
        std::ifstream in(body, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>" + flow.name + "</p>");
        EXPECT_EQ(lastToast().type, NotificationType::success)
            << lastToast().title << ": " << lastToast().message;
        EXPECT_EQ(lastToast().title, flow.doneTitle);
    }
}

// The server takes the copy but drops the request that writes the access list back, or the one that
// reads it: the object is copied all the same (under its key, with its headers), and the notice stays
// and says what the object lost, with the reason.
TEST_F(CopyFlowsKeepObjectTest, WhatTheServerRefusesToKeepIsSaid) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    const std::shared_ptr<S3Service> direct = viewModel->s3Service();
    struct Refusal {
        std::string method; // of the access-list request the proxy drops
        std::string lost;   // how the notice names it
    };
    const std::vector<Refusal> refusals = {{"PUT", "its access list was not kept ("},
                                           {"GET", "its access list could not be read ("}};
    for (const Flow& flow : flows()) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(flow.name + ", " + refusal.method + " ?acl dropped");
            const std::string bucket = makeBucket("lost");
            viewModel->setS3ServiceForTesting(direct);
            if (flow.versioned)
                direct->setBucketVersioning(bucket, true);
            putPublicUnderKey(bucket, flow.from, "refused");
            HoldingProxy proxy(server().endpoint());
            core::S3Credentials credentials = credentialsFor(server());
            credentials.endpoint = proxy.endpoint();
            viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(credentials));
            const int hold = proxy.hold(
                [method = refusal.method](const HoldingProxy::Seen& seen) {
                    return seen.method == method && seen.hasQuery("acl");
                },
                HoldingProxy::unlimited);
            proxy.fail(hold);
            openBucket(bucket);
            clearNotices();

            flow.act(bucket);

            EXPECT_GE(proxy.caughtCount(hold), 1u);
            const nlohmann::json head = cli({"s3api", "head-object", "--bucket", bucket, "--key", flow.to});
            EXPECT_EQ(head.value("SSEKMSKeyId", ""), kmsKey);
            EXPECT_EQ(head.value("ContentType", ""), "text/html");
            EXPECT_EQ(lastToast().type, NotificationType::warning) << lastToast().title;
            EXPECT_EQ(lastToast().title, flow.doneTitle);
            EXPECT_NE(lastToast().message.find(", but "), std::string::npos) << lastToast().message;
            EXPECT_NE(lastToast().message.find(refusal.lost), std::string::npos) << lastToast().message;
        }
    }
}

} // namespace
