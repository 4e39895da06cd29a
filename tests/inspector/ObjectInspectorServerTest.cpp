/*
 * Checks how the object inspector joins the values of the listing with the details it reads by a
 * HEAD request. The listed rows appear at once, and the answer adds or replaces rows when it
 * arrives. Holding that request in the proxy lets a test change the contents, the selection or the
 * bucket before the answer is delivered, and then see that a late answer changes nothing. Such
 * tests wait until the proxy reports the request as held before they go on; otherwise the change
 * could overtake the request.
 */
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/storage/S3Service.h"
#include "inspector/InspectorTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QToolButton>

namespace ferrowyn::test {
namespace {

using ObjectInspectorServerTest = InspectorServerTest;

// An ETag comes in double quotes and the row shows it without them. Quotes inside the text stay,
// and an empty text stays empty.
QString unquoted(std::string text) {
    while (!text.empty() && text.front() == '"')
        text.erase(0, 1);
    while (!text.empty() && text.back() == '"')
        text.pop_back();
    return QString::fromStdString(text);
}

// The pane has no object inspector in its bucket and selection forms, so the pointer is tested
// before it is used. True means that the request has finished, which includes a failed one.
bool metadataLoaded(const FileInspectorView& inspector) {
    return inspector.objectInspector() && inspector.objectInspector()->isMetadataLoaded();
}

// The object is stored as text/html under a .txt name and with markup in its metadata, so the rows
// show which source each value comes from.
TEST_F(ObjectInspectorServerTest, RowsOfAnObjectWithMetadataTypeClassAndETag) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/report.txt", "quarterly figures",
        {"--content-type", "text/html", "--storage-class", "STANDARD_IA", "--metadata",
         R"({"owner":"<b>ops</b>","note":"<a href='https://example.com'>x</a>"})"});
    open(bucket);
    select({"docs/report.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return metadataLoaded(*inspector); }, 20000));

    QString kind = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment();
    kind[0] = kind[0].toUpper();
    // This HEAD request goes straight to the server and not through the proxy, so it does not
    // count among the requests checked below.
    const std::string eTag = awsText({"s3api", "head-object", "--bucket", bucket, "--key", "docs/report.txt",
                                      "--query", "ETag"});
    EXPECT_EQ(inspector->titleText(), QStringLiteral("report.txt"));
    // The body "quarterly figures" has 9 + 1 + 7 = 17 bytes.
    EXPECT_EQ(inspector->subtitleText(), kind + QStringLiteral(" \u00B7 ") + byteCountText(17));
    EXPECT_EQ(labels(), (QStringList{"Kind", "Size", "Modified", "Storage class", "ETag", "Bucket", "Path", "URL"}));
    // The kind follows the file's extension: it is the text/plain description although the stored
    // type is text/html.
    EXPECT_EQ(row("Kind"), kind);
    EXPECT_EQ(row("Size"), inspectorSizeText(17));
    EXPECT_EQ(row("Modified"), inspectorDateText(viewModel->objectSummaryForKey("docs/report.txt")->lastModified));
    EXPECT_EQ(row("Storage class"), QStringLiteral("Standard-IA"));
    EXPECT_EQ(row("ETag"), unquoted(eTag));
    EXPECT_FALSE(row("ETag")->contains(QLatin1Char('"')));
    EXPECT_EQ(row("Bucket"), QString::fromStdString(bucket));
    EXPECT_EQ(row("Path"), QStringLiteral("docs/report.txt"));
    EXPECT_EQ(row("URL"),
              QString::fromStdString(viewModel->s3Service()->publicURL("docs/report.txt", bucket)));

    // One request per inspector: redrawing the same object asks nothing again.
    const auto heads = HoldingProxy::objectRequest("HEAD", bucket, "docs/report.txt");
    EXPECT_EQ(proxy->requestCount(heads), 1u);
    inspector->refresh();
    EXPECT_EQ(proxy->requestCount(heads), 1u);
    // A newer summary under the same key with another size is new contents (a save or upload whose
    // summary may still carry the listed ETag): the rows follow it at once, in the same inspector, and
    // the details are read once more, for the contents now stored.
    ObjectInspector* same = inspector->objectInspector();
    // Just the listed size changes, from 17 to 99; the stored object stays as it is. That is why
    // the second read brings the same ETag.
    viewModel->modifyObjectsForTesting([](ObjectList& list) {
        for (auto& object : list.edit())
            if (object.key == "docs/report.txt")
                object.size = 99;
    });
    ASSERT_TRUE(runEventLoopUntil([&] { return row("Size") == inspectorSizeText(99); }));
    EXPECT_EQ(inspector->objectInspector(), same);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->requestCount(heads) == 2u; }));
    EXPECT_EQ(row("ETag"), unquoted(eTag));
    inspector->refresh();
    // Leaves time for a further request to reach the proxy, so the count of 2 shows that the
    // refresh did not start one.
    runEventLoop(200);
    EXPECT_EQ(proxy->requestCount(heads), 2u);
}

// The details read for new contents are the ones shown, also when the read for the older contents
// answers after them.
TEST_F(ObjectInspectorServerTest, AnOlderReadOfTheDetailsAnsweringLastIsDropped) {
    const std::string bucket = makeBucket();
    put(bucket, "notes.txt", "first");
    open(bucket);
    const auto heads = HoldingProxy::objectRequest("HEAD", bucket, "notes.txt");
    // The hold takes a single request and stops it after the server has answered. The held answer
    // thus describes the first contents, and the next HEAD request passes freely.
    const int older = proxy->hold(heads, 1, HoldingProxy::Phase::afterServer);
    select({"notes.txt"});
    // The new contents must not be stored before the server has answered for the old ones, or the
    // held answer would carry the new ETag and the test would prove nothing.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(older) == 1; }, 20000));
    put(bucket, "notes.txt", "second, longer");
    const std::string eTag =
        awsText({"s3api", "head-object", "--bucket", bucket, "--key", "notes.txt", "--query", "ETag"});
    // A reload sees the new contents.
    viewModel->modifyObjectsForTesting([](ObjectList& list) {
        // 14 is the length of "second, longer". The changed size is what makes the inspector read
        // the details again.
        for (auto& object : list.edit())
            if (object.key == "notes.txt")
                object.size = 14;
    });
    ASSERT_TRUE(runEventLoopUntil([&] { return row("ETag") == unquoted(eTag); }, 20000));
    proxy->release(older);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(older) == 0; }, 20000));
    // The older answer has left the proxy and gets half a second to be handled, so that a wrong
    // overwrite would show up in the row.
    runEventLoop(500);
    EXPECT_EQ(row("ETag"), unquoted(eTag));
}

TEST_F(ObjectInspectorServerTest, ListedValuesFirstThenTheAnswer) {
    const std::string bucket = makeBucket();
    put(bucket, "cold.bin", "xyz", {"--storage-class", "GLACIER"});
    open(bucket);
    // The listing says nothing of a class here; the server's answer does.
    viewModel->modifyObjectsForTesting([](ObjectList& list) {
        for (auto& object : list.edit())
            object.storageClass = std::nullopt;
    });
    // The request is held so that the state before the answer can be looked at for as long as
    // needed.
    const int hold = proxy->hold(HoldingProxy::objectRequest("HEAD", bucket, "cold.bin"));
    select({"cold.bin"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    // With no class listed the row says Standard. Restore and ETag have no listed value to fall
    // back on, so their rows are missing until the answer comes.
    EXPECT_EQ(row("Storage class"), QStringLiteral("Standard"));
    EXPECT_FALSE(row("Restore"));
    EXPECT_FALSE(row("ETag"));

    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return metadataLoaded(*inspector); }, 20000));
    EXPECT_EQ(row("Storage class"), QStringLiteral("Glacier Flexible"));
    // The class GLACIER from the answer corrects the first guess and also brings the Restore row.
    EXPECT_EQ(row("Restore"), QStringLiteral("Archived - restore to open"));
    EXPECT_TRUE(row("ETag"));
}

TEST_F(ObjectInspectorServerTest, AFailedMetadataRequestFallsBackQuietly) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "abc", {"--storage-class", "STANDARD_IA"});
    open(bucket);
    // Every attempt of the request meets a server that went away.
    const int hold = proxy->hold(HoldingProxy::objectRequest("HEAD", bucket, "a.txt"), HoldingProxy::unlimited);
    proxy->fail(hold);
    select({"a.txt"});
    // Loaded here means that the attempt is over. The empty metadata below tells a failure from a
    // success.
    ASSERT_TRUE(runEventLoopUntil([&] { return metadataLoaded(*inspector); }, 20000));
    EXPECT_FALSE(inspector->objectInspector()->metadata());
    EXPECT_EQ(row("Storage class"), QStringLiteral("Standard-IA")); // as listed
    EXPECT_FALSE(row("Restore"));
    EXPECT_FALSE(row("ETag"));
    // One event for the whole request, however many attempts were made, and no toast to disturb
    // the user.
    EXPECT_EQ(countEvents("object.metadata_fetch_failed"), 1u);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ObjectInspectorServerTest, AnAnswerForAnObjectNoLongerShownIsDropped) {
    const std::string bucket = makeBucket();
    put(bucket, "first.txt", "first body", {"--storage-class", "STANDARD_IA"});
    put(bucket, "second.txt", "second, a different body");
    open(bucket);
    const std::string secondTag =
        awsText({"s3api", "head-object", "--bucket", bucket, "--key", "second.txt", "--query", "ETag"});

    // The server has answered for the first object, but the answer waits; meanwhile the user selects
    // the second.
    const int hold =
        proxy->hold(HoldingProxy::objectRequest("HEAD", bucket, "first.txt"), 1, HoldingProxy::Phase::afterServer);
    select({"first.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    // The hold applies to the key first.txt, so the request for the second object passes and its
    // details arrive first.
    select({"second.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return metadataLoaded(*inspector); }, 20000));
    proxy->release(hold);
    // Gives the released answer time to be handled; if it were applied, the title, ETag or storage
    // class below would be those of the first object.
    runEventLoop(300);
    EXPECT_EQ(inspector->titleText(), QStringLiteral("second.txt"));
    EXPECT_EQ(row("ETag"), unquoted(secondTag));
    EXPECT_EQ(row("Storage class"), QStringLiteral("Standard"));

    // The same with the pane gone while the answer waits.
    const int again =
        proxy->hold(HoldingProxy::objectRequest("HEAD", bucket, "first.txt"), 1, HoldingProxy::Phase::afterServer);
    // Coming back to the first object builds a new inspector, which sends a new request for the
    // new hold to catch.
    select({"first.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(again) == 1; }, 20000));
    // The inspector is destroyed while its answer is still on the way. Nothing is compared
    // afterwards: the test passes if handling the answer does not touch the deleted pane.
    inspector.reset();
    proxy->release(again);
    runEventLoop(300);
}

// Both buckets hold the same key, so the key alone cannot tell the late answer from the right one.
// The different storage classes and ETags show which bucket's answer is on show.
TEST_F(ObjectInspectorServerTest, AnAnswerAfterABucketSwitchIsDropped) {
    const std::string one = makeBucket();
    const std::string two = makeBucket();
    put(one, "same.txt", "in the first bucket", {"--storage-class", "STANDARD_IA"});
    put(two, "same.txt", "in the second");
    open(one);
    const int hold =
        proxy->hold(HoldingProxy::objectRequest("HEAD", one, "same.txt"), 1, HoldingProxy::Phase::afterServer);
    select({"same.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    // The pane is kept across the switch, and the first bucket's answer is still held by the
    // proxy.
    open(two);
    select({"same.txt"});
    ASSERT_TRUE(runEventLoopUntil([&] { return metadataLoaded(*inspector); }, 20000));
    proxy->release(hold);
    runEventLoop(300);
    EXPECT_EQ(row("Bucket"), QString::fromStdString(two));
    EXPECT_EQ(row("Storage class"), QStringLiteral("Standard"));
    EXPECT_EQ(row("ETag"), unquoted(awsText({"s3api", "head-object", "--bucket", two, "--key", "same.txt",
                                             "--query", "ETag"})));
}

TEST_F(ObjectInspectorServerTest, AddressesWithACustomDomain) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/a b.txt", "spaced");
    // The domain is put on a copy of the fixture's connection and made current before the listing
    // is loaded.
    DataSource withDomain = connection;
    withDomain.customDomainURL = "https://cdn.example.com/";
    viewModel->setCurrentDataSourceForTesting(withDomain);
    open(bucket);
    select({"docs/a b.txt"});
    const QString url = QString::fromStdString(viewModel->s3Service()->publicURL("docs/a b.txt", bucket));
    EXPECT_EQ(row("URL"), url);
    // The domain's trailing slash and the key are joined with a single slash, and the space in the
    // key becomes %20.
    EXPECT_EQ(row("Custom URL"), QStringLiteral("https://cdn.example.com/docs/a%20b.txt"));

    InspectorSection* location = inspector->page()->section(QStringLiteral("Location"));
    qobject_cast<QToolButton*>(location->copyButton(QStringLiteral("URL")))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    qobject_cast<QToolButton*>(location->copyButton(QStringLiteral("Custom URL")))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://cdn.example.com/docs/a%20b.txt"));
    // Both buttons show the same toast text, so the two events below are what tells the plain
    // address from the custom one.
    EXPECT_EQ(toasts, (std::vector<std::string>{"URL copied", "URL copied"}));
    EXPECT_EQ(countEvents("copy.object_url"), 1u);
    EXPECT_EQ(countEvents("copy.custom_domain_url"), 1u);
}

TEST_F(ObjectInspectorServerTest, BucketInspectorAfterAListing) {
    const std::string bucket = makeBucket();
    put(bucket, "a.bin", std::string(1500, 'a'));
    put(bucket, "b/c.bin", std::string(500, 'b'));
    open(bucket);
    select({});
    EXPECT_EQ(inspector->mode(), QStringLiteral("bucket"));
    EXPECT_EQ(inspector->titleText(), QString::fromStdString(bucket));
    EXPECT_EQ(row("Connection"), QStringLiteral("Local"));
    EXPECT_EQ(row("Items"), QStringLiteral("2"));
    // 1500 + 500 = 2000, so the size takes in the object under b/ and not just the top level of
    // the bucket.
    EXPECT_EQ(row("Size"), inspectorSizeText(2000));
    EXPECT_EQ(row("Last synced"), inspectorDateText(viewModel->selectedBucketLastSyncDate()));
    // The prefix is empty after opening a bucket, so there is no Folder row.
    EXPECT_FALSE(row("Folder"));
}

} // namespace
} // namespace ferrowyn::test
