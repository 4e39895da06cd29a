/*
 * Sets up a view model with a listing written by hand, builds a FileInspectorView on it and checks
 * what the pane shows and emits. A test changes the selection, the previewed object or the caches,
 * calls refresh and reads back mode, title, subtitle and rows. The direct refresh makes the result
 * available at once; without it the view follows the view model through the event loop. Counts,
 * sizes and metrics are found under a key made of connection and bucket, so a test has to write
 * them under the key of the bucket on show.
 */
#include "app/inspector/FileInspectorView.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/inspector/ObjectInspector.h"
#include "filelist/FileListTestSupport.h"
#include "inspector/InspectorTestSupport.h"
#include "support/PresentationRecorder.h"

#include <QClipboard>
#include <algorithm>
#include <QMenu>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QToolButton>

namespace ferrowyn::test {
namespace {

using Row = QPair<QString, QString>;

// The inspector over a listing held in memory, for what needs no server: choosing the inspector,
// folders, summaries and the actions.
class FileInspectorViewTest : public ViewModelTest {
protected:
    // The view model gets its connection, bucket and listing before the inspector is built, so the
    // first refresh of a test already has a bucket to describe.
    void SetUp() override {
        ViewModelTest::SetUp();
        makeViewModel();
        // A provider without storage classes: these tests send nothing.
        source = connection("Home");
        source.credentials.endpoint = "https://project.supabase.co/storage/v1/s3";
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{source});
        viewModel->setCurrentDataSourceForTesting(source);
        viewModel->setSelectedBucketForTesting(S3BucketSummary{"holiday", std::nullopt});
        // The entries are picked for the tests below. c has no extension and odd.zzqx has an
        // unknown one, for the fallbacks of the kind. notes.md has 10 * 1024 * 1024 = 10485760
        // bytes and big.md one byte more, so they lie on the two sides of the quick edit limit.
        // Keys ending in a slash are folders.
        viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{
            file("a.txt", 1000, at(1700000000)), file("b.jpg", 2000), file("c", 30), object("photos/", 0),
            file("photos/d.txt", 400), object("docs/", 0), file("notes.md", 10485760),
            file("big.md", 10485761), file("odd.zzqx", 5)});
        inspector = std::make_unique<FileInspectorView>(*viewModel);
        inspector->resize(320, 800);
    }
    void TearDown() override {
        // The inspector was built on the view model, so it goes first, while the view model still
        // exists.
        inspector.reset();
        ViewModelTest::TearDown();
    }
    // Replaces the whole selection and redraws at once, so a test can read the rows on the next
    // line. An empty set clears the selection, which brings back the bucket form when no object is
    // previewed.
    void select(std::set<std::string> keys) {
        viewModel->selectObjectInTree(keys);
        inspector->refresh();
    }
    // Fixed to the bucket named holiday. A test that switches to another bucket has to build that
    // bucket's key itself.
    std::string cacheKey() const { return S3ViewModel::bucketCacheKey(source.id, "holiday"); }
    std::optional<QString> row(const QString& label) const { return inspectorRow(*inspector, label); }
    QStringList labels() const { return inspectorLabels(*inspector); }

    DataSource source;
    std::unique_ptr<FileInspectorView> inspector;
};

// Walks through the order of precedence: several selected keys win over a selected or previewed
// object, then comes the single object, and the bucket is what remains when there is neither.
TEST_F(FileInspectorViewTest, ChoosesTheInspectorFromTheSelection) {
    inspector->refresh();
    EXPECT_EQ(inspector->mode(), QStringLiteral("bucket"));

    // Two selected keys give the summary even with an object selected or previewed.
    viewModel->selectObjectInTree({"a.txt", "b.jpg"});
    viewModel->setSelectedObjectForTesting(file("a.txt", 1000));
    viewModel->setPreviewObjectForTesting(file("a.txt", 1000));
    inspector->refresh();
    EXPECT_EQ(inspector->mode(), QStringLiteral("selection"));

    // No selected key, a previewed object: that object.
    viewModel->setSelectedObjectIdsForTesting({});
    // The selected object is cleared along with the selected keys, so that the preview alone
    // decides the next form.
    viewModel->setSelectedObjectForTesting(std::nullopt);
    viewModel->setPreviewObjectForTesting(file("b.jpg", 2000));
    inspector->refresh();
    EXPECT_EQ(inspector->mode(), QStringLiteral("object"));
    EXPECT_EQ(inspector->titleText(), QStringLiteral("b.jpg"));

    // The same object again keeps its inspector; another key gets a fresh one.
    ObjectInspector* first = inspector->objectInspector();
    inspector->refresh();
    EXPECT_EQ(inspector->objectInspector(), first);
    select({"a.txt"});
    // The new pointer is checked for null and by its title, not compared with the first one: once
    // the old inspector is deleted, its address may be given to the new one.
    EXPECT_NE(inspector->objectInspector(), nullptr);
    EXPECT_EQ(inspector->titleText(), QStringLiteral("a.txt"));

    // It follows the view model without being asked.
    viewModel->selectObjectInTree({});
    // No refresh is called here. The view reacts to the view model's change in its own time, so
    // the event loop has to run until the mode changes.
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QStringLiteral("bucket"); }));
}

TEST_F(FileInspectorViewTest, FileRowsKindsAndNoMetadataWithoutStorageClasses) {
    select({"a.txt"});
    // The expected kind comes from the type database of the machine running the test, because its
    // wording differs between systems and languages. The inspector shows it with a capital first
    // letter, hence the change to the first character.
    const QMimeType text = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"));
    QString kind = text.comment();
    kind[0] = kind[0].toUpper();
    EXPECT_EQ(inspector->subtitleText(), kind + QStringLiteral(" \u00B7 ") + byteCountText(1000));
    // No storage classes here: no "Storage class", "Restore" or "ETag", and no request.
    EXPECT_EQ(labels(), (QStringList{"Kind", "Size", "Modified", "Bucket", "Path"}));
    EXPECT_EQ(row("Kind"), kind);
    EXPECT_EQ(row("Size"), inspectorSizeText(1000));
    EXPECT_EQ(row("Modified"), inspectorDateText(at(1700000000)));
    EXPECT_EQ(row("Bucket"), QStringLiteral("holiday"));
    // Gives queued work 50 ms to run. Without this the check below could pass just because the
    // event loop had not turned yet.
    runEventLoop(50);
    EXPECT_FALSE(inspector->objectInspector()->isMetadataLoaded());

    // The two fallbacks of the kind: no extension, and an extension the type database does not know.
    for (const auto& [key, expected] : {std::pair{"c", "Document"}, std::pair{"odd.zzqx", "ZZQX file"}}) {
        select({key});
        EXPECT_EQ(row("Kind"), QString::fromUtf8(expected)) << key;
    }
    // No bucket: a dash, and no address.
    viewModel->setSelectedBucketForTesting(std::nullopt);
    viewModel->setPreviewObjectForTesting(file("c", 30));
    inspector->refresh();
    EXPECT_EQ(row("Bucket"), QString::fromUtf8("\u2014"));
    // The helper returns an empty optional for a label that is not there, so this checks that the
    // row is missing, not that its text is empty.
    EXPECT_FALSE(row("URL"));
}

// A folder shows fewer rows and actions than a file, and its count and size appear just when the
// caches hold them. Nothing here makes the inspector count the folder itself.
TEST_F(FileInspectorViewTest, FoldersWithAndWithoutCachedCounts) {
    select({"photos/"});
    // The key is photos/ but the title drops the trailing slash.
    EXPECT_EQ(inspector->titleText(), QStringLiteral("photos"));
    EXPECT_EQ(inspector->subtitleText(), QStringLiteral("Folder"));
    EXPECT_EQ(labels(), (QStringList{"Bucket", "Path"}));
    ObjectInspector* folder = inspector->objectInspector();
    // A folder has no preview widget; the icon looked up below is shown instead.
    EXPECT_EQ(folder->preview(), nullptr);
    EXPECT_NE(folder->findChild<QLabel*>(QStringLiteral("inspectorFolderIcon")), nullptr);
    EXPECT_EQ(folder->button("fileInspectorOpenButton")->property("symbolName"), QStringLiteral("folder"));
    EXPECT_NE(folder->button("fileInspectorDownloadButton"), nullptr);
    // The lookup gives null for an action that the inspector does not offer, which is how the
    // tests tell a missing button from a present one.
    EXPECT_EQ(folder->button("fileInspectorShareMenu"), nullptr);
    EXPECT_EQ(folder->button("fileInspectorEditButton"), nullptr);

    for (const auto& [count, ending] : {std::pair{1, "1 item"}, std::pair{3, "3 items"}}) {
        // Both caches are nested maps: first the key of connection and bucket, then the folder's
        // key with its trailing slash.
        viewModel->folderCountCacheForTesting()[cacheKey()]["photos/"] = count;
        viewModel->folderSizeCacheForTesting()[cacheKey()]["photos/"] = 1234567;
        inspector->refresh();
        // Going to another folder and back builds a new inspector for photos/, as a refresh with
        // the same key keeps the old one. The second pass of the loop thus reads the count 3 from
        // the cache, not a text left over from the count 1.
        select({"docs/"});
        select({"photos/"});
        EXPECT_EQ(inspector->subtitleText(), QStringLiteral("Folder \u00B7 ") + QString::fromUtf8(ending));
        EXPECT_EQ(labels(), (QStringList{"Size", "Contents", "Bucket", "Path"}));
        EXPECT_EQ(row("Contents"), QString::fromUtf8(ending));
        EXPECT_EQ(row("Size"), inspectorSizeText(1234567));
    }
    // Open goes into the folder.
    inspector->objectInspector()->button("fileInspectorOpenButton")->click();
    // Opening a folder is handled inside the app by moving the current prefix, whereas a file is
    // passed on through openRequested, as the test of the file actions shows.
    EXPECT_EQ(viewModel->currentPrefix(), "photos/");
    // The event is searched by name and not taken from the back of the list, so it does not matter
    // whether the navigation records events after it.
    const auto open = std::find_if(events.begin(), events.end(),
                                   [](const RecordedEvent& e) { return e.name == "file_inspector.open"; });
    ASSERT_NE(open, events.end());
    EXPECT_EQ(open->properties.at("is_folder"), AnalyticsValue(true));
}

// The summary is worked out from the selected keys together with the listing and the folder size
// cache.
TEST_F(FileInspectorViewTest, SelectionSummaryCountsInPlainDigits) {
    // Three files and two folders, no folder size cached: the size is the files' sum.
    select({"a.txt", "b.jpg", "c", "photos/", "docs/"});
    EXPECT_EQ(inspector->titleText(), QStringLiteral("5 items selected"));
    // 1000 + 2000 + 30 = 3030. The two folder entries have size 0 in the listing and no cached
    // size, so they add nothing.
    EXPECT_EQ(inspector->subtitleText(), byteCountText(3030));
    EXPECT_EQ(inspector->rows(), (QList<Row>{{"Files", "3"}, {"Folders", "2"}, {"Total size", inspectorSizeText(3030)}}));

    // A folder with a cached size adds it; a key outside the listing counts as a file and adds nothing.
    viewModel->folderSizeCacheForTesting()[cacheKey()]["photos/"] = 400;
    select({"a.txt", "photos/", "elsewhere.bin"});
    // 1000 for a.txt and 400 from the folder size cache make 1400. The key outside the listing
    // raises the file count to 2, but has no known size to add.
    EXPECT_EQ(inspector->rows(), (QList<Row>{{"Files", "2"}, {"Folders", "1"}, {"Total size", inspectorSizeText(1400)}}));

    // Large counts have no grouping separators here.
    std::set<std::string> many;
    // None of these keys is in the listing, so the number 1200 can come from nothing but the
    // selection itself.
    for (const auto& key : numberedKeys(1200, "many/", ".bin"))
        many.insert(key);
    select(many);
    EXPECT_EQ(inspector->titleText(), QStringLiteral("1200 items selected"));
    EXPECT_EQ(row("Files"), QStringLiteral("1200"));
}

// The rows grow with what is known: the connection alone, then the three figures once the store
// has metrics, and the folder once the prefix is not empty.
TEST_F(FileInspectorViewTest, BucketWithAndWithoutMetrics) {
    inspector->refresh();
    EXPECT_EQ(inspector->titleText(), QStringLiteral("holiday"));
    EXPECT_EQ(inspector->subtitleText(), QStringLiteral("Select a file to see its preview and details"));
    EXPECT_EQ(inspector->rows(), (QList<Row>{{"Connection", "Home"}}));

    // The values are the number of items, the bytes and the time of the last sync, in that order,
    // as the rows below show.
    const BucketMetrics metrics{1234567, 987654321, at(1700000000)};
    viewModel->modifyBucketMetricsStoreForTesting([&](auto& store) { store[cacheKey()] = metrics; });
    viewModel->navigateToPrefix("photos/");
    select({});
    EXPECT_EQ(inspector->rows(), (QList<Row>{{"Connection", "Home"},
                                             {"Items", countText(1234567)},
                                             {"Size", inspectorSizeText(987654321)},
                                             {"Last synced", inspectorDateText(at(1700000000))},
                                             {"Folder", "photos/"}}));

    viewModel->setSelectedBucketForTesting(std::nullopt);
    viewModel->setCurrentDataSourceForTesting(std::nullopt);
    // The navigation above left the prefix at photos/, so it is cleared together with the bucket
    // and the connection before the empty form is checked.
    viewModel->setCurrentPrefixForTesting("");
    select({});
    EXPECT_EQ(inspector->titleText(), QStringLiteral("No bucket"));
    EXPECT_TRUE(inspector->rows().isEmpty());
}

// When the labels stay the same, the inspector keeps its value widgets and changes their texts;
// when the labels differ, it builds the rows anew. The test tells the two cases apart by comparing
// widget pointers.
TEST_F(FileInspectorViewTest, AnotherBucketsFiguresAreWrittenIntoTheRowsOnShow) {
    // Stores figures under the same connection but a bucket of the caller's choice, so both
    // buckets have metrics before the inspector is first drawn.
    const auto metricsOf = [&](const char* bucket, BucketMetrics metrics) {
        const std::string key = S3ViewModel::bucketCacheKey(source.id, bucket);
        viewModel->modifyBucketMetricsStoreForTesting([&](auto& store) { store[key] = metrics; });
    };
    metricsOf("holiday", BucketMetrics{12, 3400, at(1700000000)});
    metricsOf("work", BucketMetrics{1000, 19300000, at(1800000000)});
    inspector->show();
    inspector->refresh();
    const auto values = [&] { return inspector->findChildren<InspectorValueText*>(); };
    const auto before = values();
    // One widget for each of Connection, Items, Size and Last synced. The prefix is still empty,
    // so there is no Folder row.
    ASSERT_EQ(before.size(), 4);

    // The same labels: the rows on show take the other bucket's figures.
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"work", std::nullopt});
    inspector->refresh();
    EXPECT_EQ(inspector->titleText(), QStringLiteral("work"));
    EXPECT_EQ(inspector->rows(), (QList<Row>{{"Connection", "Home"},
                                             {"Items", countText(1000)},
                                             {"Size", inspectorSizeText(19300000)},
                                             {"Last synced", inspectorDateText(at(1800000000))}}));
    // The same pointers in the same order mean that the widgets were reused, not replaced by equal
    // ones.
    EXPECT_EQ(values(), before);
    // A value keeps its text apart from the document that draws it. After a change in place the
    // two have to agree, or the pane would go on drawing the old bucket's figure.
    for (InspectorValueText* value : values())
        EXPECT_EQ(value->toPlainText(), value->text());

    // Other labels make the rows again.
    viewModel->navigateToPrefix("photos/");
    select({});
    EXPECT_EQ(inspectorLabels(*inspector),
              (QStringList{"Connection", "Items", "Size", "Last synced", "Folder"}));
    EXPECT_EQ(inspectorRow(*inspector, "Folder"), QStringLiteral("photos/"));
    EXPECT_EQ(inspectorRow(*inspector, "Items"), countText(1000));
}

// Clicks through the actions of one file. Those the host has to carry out arrive as signals of the
// view, while the custom lifetime goes through the view model and copying goes to the clipboard.
TEST_F(FileInspectorViewTest, ActionsOfAFile) {
    select({"notes.md"});
    ObjectInspector* page = inspector->objectInspector();
    // A spy records just the signals sent after it was made, so the five are set up before the
    // first click.
    QSignalSpy opened(inspector.get(), &FileInspectorView::openRequested);
    QSignalSpy downloaded(inspector.get(), &FileInspectorView::downloadRequested);
    QSignalSpy edited(inspector.get(), &FileInspectorView::editRequested);
    QSignalSpy shared(inspector.get(), &FileInspectorView::shareLinkRequested);
    QSignalSpy history(inspector.get(), &FileInspectorView::shareHistoryRequested);

    page->button("fileInspectorOpenButton")->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].value<S3ObjectSummary>().key, "notes.md");
    page->button("fileInspectorDownloadButton")->click();
    ASSERT_EQ(downloaded.size(), 1);
    // The second argument of the signal is the number of items, here 1 for a single file, and the
    // analytics event below carries the same number.
    EXPECT_EQ(downloaded[0][1].toLongLong(), 1);
    EXPECT_EQ(events.back().name, "file_inspector.download");
    EXPECT_EQ(events.back().properties.at("item_count"), AnalyticsValue(std::int64_t(1)));
    page->button("fileInspectorEditButton")->click();
    EXPECT_EQ(edited.size(), 1);
    EXPECT_EQ(events.back().name, "file_inspector.quick_edit");

    // The share menu: the four lifetimes, a divider, a custom lifetime and the history.
    QMenu* menu = page->button("fileInspectorShareMenu")->menu();
    QStringList titles;
    // The divider is an action of the menu too and takes up an index: 0 to 3 are the lifetimes, 4
    // the divider, 5 the custom lifetime and 6 the history. The triggers below rely on these
    // positions.
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"30 minutes", "1 hour", "1 day", "1 week", "-", "Custom duration...",
                                   "View history"}));
    // Index 2 is the entry for one day, and the signal carries the lifetime in seconds: 24 * 60 *
    // 60 = 86400.
    menu->actions()[2]->trigger();
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared[0][1].toDouble(), 86400.0);
    // The recorder is in place before the custom entry is triggered, so that it sees the request
    // for the lifetime dialog being presented.
    PresentationRecorder presented(*viewModel);
    menu->actions()[5]->trigger();
    ASSERT_TRUE(presented.isOpen<PresignedURLRequest>());
    EXPECT_EQ(presented.open<PresignedURLRequest>()->object.key, "notes.md");
    menu->actions()[6]->trigger();
    EXPECT_EQ(history.size(), 1);

    // Copying the path puts the key on the clipboard.
    auto* copy = qobject_cast<QToolButton*>(page->section("Location")->copyButton("Path"));
    // The cast gives null if the button is missing or of another class, and the assertion ends the
    // test before the pointer is used.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy path"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("notes.md"));
    EXPECT_EQ(events.back().name, "file_inspector.copy_path");
}

// Both the size and the type decide. 10485760 bytes are still editable and 10485761 are not; the
// small b.jpg fails by its type and photos/ by being a folder.
TEST_F(FileInspectorViewTest, EditFollowsQuickEditRules) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"notes.md", true}, {"big.md", false}, {"b.jpg", false}, {"photos/", false}, {"a.txt", true}};
    for (const auto& [key, editable] : cases) {
        select({key});
        EXPECT_EQ(inspector->objectInspector()->button("fileInspectorEditButton") != nullptr, editable) << key;
    }
}

TEST_F(FileInspectorViewTest, ServerTextsStayPlainText) {
    // A key and a listed storage class that look like markup are shown as they are.
    viewModel->setCurrentDataSourceForTesting(connection("Amazon"));
    viewModel->setObjectsForTesting(
        std::vector<S3ObjectSummary>{file("<img src=x onerror=alert(1)><b>bold.txt", 3, std::nullopt,
                                          std::string("<a href='https://evil'>x</a>"))});
    // The object is read back from the view model, so the one previewed is the listed one with its
    // storage class.
    viewModel->setPreviewObjectForTesting(viewModel->objects().front());
    inspector->refresh();
    inspector->show();
    ObjectInspector* page = inspector->objectInspector();
    auto* title = page->findChild<QLabel*>(QStringLiteral("inspectorTitle"));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // The title is fitted to the width of the pane after it is shown, so its text is awaited
    // instead of read at once.
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return title->text() == QStringLiteral("<img src=x onerror=alert(1)><b>bold.txt"); }));
    // A storage class without a display name of its own is shown in upper case, which is why the
    // expected text differs from the listed one.
    EXPECT_EQ(row("Storage class"), QStringLiteral("<A HREF='HTTPS://EVIL'>X</A>"));
    // The document writes literal angle brackets as entities when it is turned into HTML. A real
    // link or a bold weight of 700 would therefore appear here just when the text had been parsed
    // as markup.
    for (auto* value : page->findChildren<InspectorValueText*>()) {
        EXPECT_FALSE(value->document()->toHtml().contains(QStringLiteral("<a href"))) << value->text().toStdString();
        EXPECT_FALSE(value->document()->toHtml().contains(QStringLiteral("font-weight:700")));
    }
}

TEST_F(FileInspectorViewTest, ATitleTakesAtMostThreeLines) {
    // The 300 equal letters offer no place to break between words, so the title has to break
    // inside the word to stay within the pane.
    const std::string name = "quarterly-board-presentation-" + std::string(300, 'x') + "-final.txt";
    viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{file(name, 10)});
    select({name});
    inspector->show();
    auto* title = inspector->objectInspector()->findChild<LineLimitedLabel*>(QStringLiteral("inspectorTitle"));
    // The label keeps the full name and draws a shortened text. The two differ once the layout has
    // cut the name.
    ASSERT_TRUE(runEventLoopUntil([&] { return title->text() != title->fullText(); }));
    EXPECT_EQ(inspector->titleText(), QString::fromStdString(name));
    // Two line breaks separate three lines. The ellipsis at the end and the kept beginning show
    // that the name is cut at its end, and the tool tip still gives the whole of it.
    EXPECT_EQ(title->text().count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("quarterly-board")));
    EXPECT_EQ(title->toolTip(), QString::fromStdString(name));
}

TEST_F(FileInspectorViewTest, BuildingBlocks) {
    EXPECT_EQ(inspectorSizeText(1234567),
              byteCountText(1234567) + " (" + countText(1234567) + " bytes)");
    EXPECT_EQ(inspectorDateText(std::nullopt), QString::fromUtf8("\u2014"));
    InspectorSection section(QStringLiteral("Location"));
    int copies = 0;
    // A row without a copy action gets no button, so the three rows added here give two buttons.
    section.addRow({"Bucket", "holiday"});
    section.addRow({"URL", "https://example.com/a", false, [&] { ++copies; }});
    section.addRow({"Custom URL", "https://cdn.example.com/a", false, [&] { ++copies; }});
    EXPECT_EQ(section.copyButton("Bucket"), nullptr);
    EXPECT_EQ(section.findChildren<QToolButton*>().size(), 2);
    EXPECT_EQ(section.copyButton("URL")->toolTip(), QStringLiteral("Copy url"));
    EXPECT_EQ(section.copyButton("Custom URL")->toolTip(), QStringLiteral("Copy custom url"));
    // The button is found by its label and runs that row's own callback. Both callbacks raise the
    // same counter, so the value 1 also shows that the other one did not run.
    qobject_cast<QToolButton*>(section.copyButton("URL"))->click();
    EXPECT_EQ(copies, 1);

    // A long value wraps within its column: taller, never wider.
    InspectorValueText value(QString(300, QLatin1Char('k')), false);
    // 300 letters cannot fit on three lines of 120 pixels, so the height asked for has to exceed
    // three line heights.
    EXPECT_GT(value.heightForWidth(120), 3 * value.fontMetrics().height());
}

} // namespace
} // namespace ferrowyn::test
