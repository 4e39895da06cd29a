/*
 * Drives quick edit from opening a file to the bytes left on the server: encodings, read-only
 * files, remote changes, refusals, closing and switching, and the copies of an object that a save
 * must refresh. Files are stored before the bucket is opened so that the listing has them, and a
 * change stored after the editor has loaded plays the part of another person. The view model does
 * the editing, and its requests can be counted or held at a proxy to fix the order of events. The
 * last two tests call the comparison and encoding functions without a server.
 */
#include "app/cache/ObjectRepository.h"
#include "app/preview/PreviewDecoding.h"
#include "app/preview/views/QuickEditSheet.h"
#include "editing/EditingTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace ferrowyn::test {
namespace {

class QuickEditServerTest : public EditingServerTest {
protected:
    // A bucket with a.txt ("alpha") and b.txt; a.txt selected, open in the editor and changed to `typed`.
    std::string editingAWithB(const std::string& typed) {
        const std::string bucket = makeBucket();
        put(bucket, "a.txt", "alpha");
        put(bucket, "b.txt", "beta");
        open(bucket);
        // Gives the switching tests a selection to compare with: a.txt must still be selected
        // after a refused switch.
        viewModel->selectObjectInTree({"a.txt"});
        quickEdit("a.txt");
        // Goes to the view model directly, with no sheet built, and replaces the whole text.
        viewModel->updateQuickEditText(typed);
        return bucket;
    }
};

// Matches a whole entry, not a part of one. A toast stays in its list, so a match can stem from an
// earlier step of the same test.
bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One file's way through the editor: `expected` is `stored` followed by `typed` in the encoding of
// `stored`, with a byte order mark kept at the front if there was one.
struct RoundTrip {
    const char* name;
    std::string stored;   // the object's bytes
    std::string loaded;   // the text the editor shows (UTF-8)
    std::string typed;    // appended by the user
    std::string expected; // the bytes the server holds after the save
};

// The result is compared byte for byte, so a save that wrote UTF-8 regardless of the source, or
// dropped the mark, would fail.
TEST_F(QuickEditServerTest, LoadChangeSaveAndReadBackInTheEncodingThatDecodedIt) {
    // The UTF-16 strings carry explicit lengths because a zero byte would otherwise end them. In
    // the little-endian case the typed U+00E9, two bytes in UTF-8, must be stored as E9 00, which
    // takes the object from 6 to 8 bytes.
    const std::vector<RoundTrip> cases = {
        {"UTF-8", "h\xC3\xA9llo \xE2\x9C\x93", "h\xC3\xA9llo \xE2\x9C\x93", " \xC3\xBC", "h\xC3\xA9llo \xE2\x9C\x93 \xC3\xBC"},
        {"UTF-8 with mark", "\xEF\xBB\xBFmark", "mark", "ed", "\xEF\xBB\xBFmarked"},
        {"UTF-16LE", std::string("\xFF\xFEh\0i\0", 6), "hi", "\xC3\xA9", std::string("\xFF\xFEh\0i\0\xE9\0", 8)},
        {"UTF-16BE", std::string("\xFE\xFF\0h\0i", 6), "hi", "!", std::string("\xFE\xFF\0h\0i\0!", 8)},
        {"Latin-1", "Le caf\xE9 cr\xE8me est d\xE9j\xE0 servi \xE0 la table du jardin.",
         "Le caf\xC3\xA9 cr\xC3\xA8me est d\xC3\xA9j\xC3\xA0 servi \xC3\xA0 la table du jardin.", " \xC3\xA9t\xC3\xA9",
         "Le caf\xE9 cr\xE8me est d\xE9j\xE0 servi \xE0 la table du jardin. \xE9t\xE9"},
    };
    const std::string bucket = makeBucket();
    for (std::size_t i = 0; i < cases.size(); ++i)
        put(bucket, "notes/" + std::to_string(i) + ".txt", cases[i].stored);
    open(bucket);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string key = "notes/" + std::to_string(i) + ".txt";
        quickEdit(key);
        ASSERT_TRUE(viewModel->editing().quickEditObject());
        EXPECT_TRUE(shown->isOpen<QuickEditRequest>());
        // The mark is not part of the text: the second file shows "mark", yet its three leading
        // bytes must come back with the save.
        EXPECT_EQ(viewModel->editing().quickEditText(), cases[i].loaded);
        EXPECT_FALSE(viewModel->hasUnsavedQuickEditChanges());
        // The call takes the full new text, not the addition.
        viewModel->updateQuickEditText(cases[i].loaded + cases[i].typed);
        EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());
        ASSERT_TRUE(save());
        EXPECT_EQ(serverBody(bucket, key), cases[i].expected);
        // The sheet closed and the listing shows the new size.
        EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
        EXPECT_FALSE(viewModel->editing().quickEditObject());
        // The listing counts stored bytes, not characters: "marked" with its mark is 3 + 6 = 9.
        EXPECT_EQ(listed(key)->size, std::int64_t(cases[i].expected.size()));
    }
    // The text is updated and saved once per round, so there are 5 events of each kind.
    EXPECT_EQ(countEvents("file.quick_edit_save"), cases.size());
    EXPECT_EQ(countEvents("file.quick_edit_change"), cases.size());
    EXPECT_TRUE(contains(toasts, "Changes uploaded"));
}

// The encoding step has to fail before the upload, so that the server keeps its bytes and the user
// keeps the text.
TEST_F(QuickEditServerTest, TextTheLoadedEncodingCannotHoldFailsAndChangesNothing) {
    const std::string bucket = makeBucket();
    const std::string latin1 = "Le caf\xE9 cr\xE8me est d\xE9j\xE0 servi \xE0 la table du jardin.";
    put(bucket, "menu.txt", latin1);
    open(bucket);
    quickEdit("menu.txt");
    // Guards the premise: had the file been taken for UTF-8, the check mark would fit and the save
    // would succeed.
    ASSERT_EQ(viewModel->editing().quickEditEncoding(), "ISO-8859-1");
    const std::string edited = viewModel->editing().quickEditText() + " \xE2\x9C\x93"; // a check mark: no Latin-1 form
    viewModel->updateQuickEditText(edited);
    EXPECT_FALSE(save());
    EXPECT_EQ(serverBody(bucket, "menu.txt"), latin1);
    EXPECT_TRUE(contains(toasts, "Save failed"));
    EXPECT_EQ(viewModel->notificationManager()->notifications().back().message,
              QStringLiteral("Unable to save changes. Unable to encode the edited text for upload."));
    // The editor stays open and dirty.
    EXPECT_TRUE(shown->isOpen<QuickEditRequest>());
    EXPECT_EQ(viewModel->editing().quickEditText(), edited);
    EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());
    EXPECT_FALSE(viewModel->editing().isQuickEditSaving());
    // put() stored this same key above, so a count of 0 also relies on its upload not passing the
    // proxy.
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("PUT", bucket, "menu.txt")), 0u);
}

// Saving such a file would alter bytes the user never touched, so it opens for reading. The block
// is tried at each level in turn: the editor widget, the button and its shortcut, the view model's
// text, the save call, and finally the server's copy.
TEST_F(QuickEditServerTest, BytesThatWouldNotSaveBackAsTheyWereOpenReadOnlyWithTheReason) {
    const QString japanese = QStringLiteral("\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059\u3002"
                                            "\u6771\u4EAC\u3068\u5927\u962A\u306E\u5929\u6C17\u3002\n");
    struct Case {
        const char* name;
        std::string stored;
        const char* encoding;
        QString shown; // what the editor shows
    };
    // In the first file the last byte has no partner; in the second, D8 00 is a high surrogate
    // followed by a plain "i". Both decode to U+FFFD, which does not encode back to the same
    // bytes. The last two end in a pair that decodes to U+2252, and the read-only result means
    // that encoding this sign yields a different pair.
    const std::vector<Case> cases = {
        {"odd-length UTF-16", std::string("\xFF\xFEh\0i\0!", 7), "UTF-16LE", QStringLiteral("hi\uFFFD")},
        {"unpaired surrogate", std::string("\xFE\xFF\0h\xD8\x00\0i", 8), "UTF-16BE", QStringLiteral("h\uFFFDi")},
        {"Shift_JIS vendor pair", *encodeText(japanese + japanese + japanese, "Shift_JIS", false) + "\x87\x90",
         "Shift_JIS", japanese + japanese + japanese + QStringLiteral("\u2252")},
        {"EUC-JP vendor pair", *encodeText(japanese + japanese + japanese, "EUC-JP", false) + "\xAD\xF0", "EUC-JP",
         japanese + japanese + japanese + QStringLiteral("\u2252")},
    };
    const std::string bucket = makeBucket();
    for (std::size_t i = 0; i < cases.size(); ++i)
        put(bucket, "odd/" + std::to_string(i) + ".txt", cases[i].stored);
    // The counter-example, opened last to show that the read-only state does not carry over from
    // the files before it.
    put(bucket, "odd/plain.txt", "plain");
    open(bucket);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string key = "odd/" + std::to_string(i) + ".txt";
        quickEdit(key);
        // The sheet opens on the text, read-only, and says why.
        EXPECT_TRUE(shown->isOpen<QuickEditRequest>());
        ASSERT_TRUE(viewModel->editing().quickEditObject());
        // That toast belongs to bytes that cannot be decoded; these can, apart from the replaced
        // characters.
        EXPECT_FALSE(contains(toasts, "Edit unavailable"));
        // Built after the load and inside the loop, so each file is checked on a fresh sheet that
        // starts from the loaded state.
        QuickEditSheet sheet(*viewModel);
        sheet.show();
        EXPECT_EQ(sheet.contentState(), QStringLiteral("editor"));
        EXPECT_EQ(sheet.editor()->toPlainText(), cases[i].shown);
        EXPECT_TRUE(sheet.editor()->isReadOnly());
        EXPECT_TRUE(sheet.readOnlyLabel()->isVisible());
        const QString reason = sheet.readOnlyLabel()->text();
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Read-only. This file's bytes do not read back the same as ") +
                                      QString::fromLatin1(cases[i].encoding) + QStringLiteral(" text")))
            << reason.toStdString();
        EXPECT_EQ(reason, sheet.readOnlyText());

        // Typing changes nothing, and Save can neither be pressed nor write the object.
        sheet.editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(sheet.editor(), QStringLiteral("typed"));
        EXPECT_EQ(sheet.editor()->toPlainText(), cases[i].shown);
        EXPECT_FALSE(viewModel->hasUnsavedQuickEditChanges());
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        // The shortcut does not depend on the disabled button, and the call after it does not pass
        // through the widget, so the view model has to refuse by itself.
        QTest::keyClick(&sheet, Qt::Key_S, Qt::ControlModifier);
        viewModel->updateQuickEditText("changed");
        EXPECT_NE(viewModel->editing().quickEditText(), "changed");
        EXPECT_FALSE(save());
        EXPECT_EQ(serverBody(bucket, key), cases[i].stored);
        EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("PUT", bucket, key)), 0u);

        // Close asks nothing: there is nothing to lose.
        run(viewModel->requestCloseQuickEdit());
        EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
        // The reason has to go with the file it describes, or it could be applied to the next one
        // opened.
        EXPECT_FALSE(viewModel->editing().quickEditReadOnlyReason());
    }
    // Four editors were closed after attempts to type in them, and none of that may have raised a
    // prompt.
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(countEvents("file.quick_edit_save"), 0u);
    // A text that reads back the same opens for editing.
    quickEdit("odd/plain.txt");
    ASSERT_TRUE(viewModel->editing().quickEditObject());
    EXPECT_FALSE(viewModel->editing().quickEditReadOnlyReason());
    QuickEditSheet sheet(*viewModel);
    EXPECT_FALSE(sheet.editor()->isReadOnly());
    EXPECT_TRUE(sheet.readOnlyText().isEmpty());
    viewModel->updateQuickEditText("plainer");
    EXPECT_TRUE(save());
    EXPECT_EQ(serverBody(bucket, "odd/plain.txt"), "plainer");
}

TEST_F(QuickEditServerTest, ARemoteChangeIsCaughtAndTheOverwritePromptDecides) {
    const std::string bucket = makeBucket();
    put(bucket, "plan.md", "first draft");
    open(bucket);
    quickEdit("plan.md");
    viewModel->updateQuickEditText("my version");
    // Has to come after the load: what was recorded on opening is then older than what the save
    // finds on the server.
    put(bucket, "plan.md", "someone else's longer version");

    // The number is a position in the alert's button list, counted from 0, so 1 picks Cancel here
    // and 0 picks Overwrite further down.
    answers = {1}; // Cancel
    EXPECT_FALSE(save());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("File changed remotely"));
    EXPECT_EQ(alerts[0].message,
              QStringLiteral("The remote file has changed since you opened it. Overwrite it with your current changes?"));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Overwrite", "Cancel"}));
    // Cancel is a decision, not a failure: the server and the edit stay as they were, no failure
    // toast appears, and the editor is free to save again.
    EXPECT_EQ(serverBody(bucket, "plan.md"), "someone else's longer version");
    EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());
    EXPECT_FALSE(viewModel->editing().isQuickEditSaving());
    EXPECT_FALSE(contains(toasts, "Save failed"));

    answers = {0}; // Overwrite
    EXPECT_TRUE(save());
    EXPECT_EQ(serverBody(bucket, "plan.md"), "my version");
    // Cancelling does not make the server's version the accepted one, so the second save asks
    // again: two prompts in all, one of them confirmed.
    EXPECT_EQ(countEvents("file.quick_edit_stale_prompt"), 2u);
    EXPECT_EQ(countEvents("file.quick_edit_stale_confirm"), 1u);
}

// A colleague's change of the same size between open and save: the size cannot tell it, the reference
// metadata of the bytes opened (their ETag and date) does.
TEST_F(QuickEditServerTest, ASameSizeChangeBetweenOpenAndSaveIsCaught) {
    enum class When { afterOpening, whileTheTextIsRead };
    for (const When when : {When::afterOpening, When::whileTheTextIsRead}) {
        SCOPED_TRACE(static_cast<int>(when));
        // The fixture lives through both rounds, so the first round's alert must go before the
        // second expects exactly one.
        alerts.clear();
        const std::string bucket = makeBucket();
        // 7 bytes long, the same as "draft 2", which replaces it.
        put(bucket, "plan.md", "draft 1");
        open(bucket);
        if (when == When::afterOpening) {
            quickEdit("plan.md");
            put(bucket, "plan.md", "draft 2");
        } else {
            // The text is read while the colleague replaces the file: the text is the older one, and so must
            // be the reference the save compares with. A separate read of the details, held here until the
            // change is made, would see the newer one.
            const int text = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "plan.md"), 1,
                                         HoldingProxy::Phase::afterServer);
            const int details = proxy->hold(HoldingProxy::objectRequest("HEAD", bucket, "plan.md"));
            // Started without waiting for its end, because the load cannot finish while the answer
            // is held.
            viewModel->openQuickEdit(*viewModel->objectSummaryForKey("plan.md"));
            // By the time the answer is held, the server has produced it from "draft 1". Replacing
            // the file any earlier could let the newer text through.
            ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(text) == 1; }, 20000));
            put(bucket, "plan.md", "draft 2");
            proxy->release(text);
            proxy->release(details);
            ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->editing().quickEditLoadingObjectId(); }, 20000));
        }
        EXPECT_EQ(viewModel->editing().quickEditText(), "draft 1");
        viewModel->updateQuickEditText("draft 1, mine");
        answers = {1}; // Cancel
        EXPECT_FALSE(save());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, QStringLiteral("File changed remotely"));
        EXPECT_EQ(serverBody(bucket, "plan.md"), "draft 2");
        // The cancelled save leaves the editor dirty; clearing it lets the next round open its own
        // file with no unsaved text in the way.
        viewModel->resetQuickEditState();
    }
}

TEST_F(QuickEditServerTest, TooLargeOrNotTextIsRefused) {
    const std::string bucket = makeBucket();
    put(bucket, "binary.txt", std::string("\x00\x01\x02\xFF\xFE\x00\x10", 7) + std::string(64, '\x01'));
    put(bucket, "small.txt", "tiny");
    open(bucket);

    // Larger than 10 MB in the listing: nothing is asked.
    S3ObjectSummary large = *viewModel->objectSummaryForKey("small.txt");
    // One byte over 10 * 1024 * 1024 = 10485760, which is itself still accepted.
    large.size = 10485761;
    EXPECT_FALSE(viewModel->canQuickEdit(large));
    large.size = 10485760;
    EXPECT_TRUE(viewModel->canQuickEdit(large));
    // This entry and the next are far below the limit, at 0 and 10 bytes, so they are refused by
    // their keys and not by size.
    EXPECT_FALSE(viewModel->canQuickEdit(object("folder/", 0)));
    EXPECT_FALSE(viewModel->canQuickEdit(object("photo.png", 10)));
    large.size = 10485761;
    // Opening has to check the size for itself, whether or not the caller asked canQuickEdit()
    // first. The count of 0 GETs shows that it refuses before reading.
    run(viewModel->openQuickEdit(large));
    EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("GET", bucket, "small.txt")), 0u);

    // Bytes that read as no text: the editor does not open.
    quickEdit("binary.txt");
    EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
    // Unlike the size check, this refusal comes after the bytes are read, so the load must leave
    // no object behind in the editor.
    EXPECT_FALSE(viewModel->editing().quickEditObject());
    EXPECT_TRUE(contains(toasts, "Edit unavailable"));
    EXPECT_EQ(viewModel->notificationManager()->notifications().back().message,
              QStringLiteral("Unable to open editor. Unable to decode the file content as text."));
}

TEST_F(QuickEditServerTest, DiscardClosesWithoutSendingAndSwitchingAsksFirst) {
    const std::string bucket = editingAWithB("alpha changed");

    // Switching to another file: Cancel keeps the selection and the text.
    answers = {2};
    // Answer 2 picks Cancel from the three buttons listed below, so the call returns false and the
    // caller must not switch.
    EXPECT_FALSE(run(viewModel->confirmQuickEditSelectionChange({"b.txt"})));
    EXPECT_EQ(alerts.back().title, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(alerts.back().message, QStringLiteral("Save changes before switching files?"));
    EXPECT_EQ(alerts.back().buttons, (QStringList{"Save & switch", "Discard", "Cancel"}));
    EXPECT_EQ(viewModel->selectedObjectIds(), std::set<std::string>{"a.txt"});
    EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());

    // Closing: Discard resets the editor and sends nothing.
    answers = {1};
    // The same kind of prompt guards closing; answer 1 picks Discard.
    run(viewModel->requestCloseQuickEdit());
    EXPECT_EQ(alerts.back().message, QStringLiteral("Save changes before closing the editor?"));
    EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
    EXPECT_FALSE(viewModel->editing().quickEditObject());
    EXPECT_EQ(viewModel->editing().quickEditText(), "");
    EXPECT_EQ(serverBody(bucket, "a.txt"), "alpha");
    // Asks about the whole bucket, so an upload under another key would show up too.
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("PUT", bucket)), 0u);
    EXPECT_EQ(countEvents("file.quick_edit_discard"), 1u);

    // A clean editor gives way without asking.
    quickEdit("a.txt");
    // The alerts of the steps above are still in the list, so the check is that its length does
    // not grow.
    const std::size_t asked = alerts.size();
    EXPECT_TRUE(run(viewModel->confirmQuickEditSelectionChange({"b.txt"})));
    EXPECT_EQ(alerts.size(), asked);
    EXPECT_FALSE(viewModel->editing().quickEditObject());
    // An allowed switch also moves the selection: the test itself makes no selection call here.
    EXPECT_EQ(viewModel->selectedObjectIds(), std::set<std::string>{"b.txt"});
}

TEST_F(QuickEditServerTest, ASaveDuringAMoveInTheBucketIsRefused) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "alpha");
    open(bucket);
    quickEdit("a.txt");
    viewModel->updateQuickEditText("changed");
    // No move runs. Its bucket and connection are set as a pair that matches the open file, which
    // is what the save has to notice.
    viewModel->setActiveMoveBucketNameForTesting(bucket);
    viewModel->setActiveMoveDataSourceIDForTesting(connection.id);
    EXPECT_FALSE(save());
    EXPECT_TRUE(contains(toasts, "Wait for the move to finish"));
    // Counted before the second refusal below, so it stands for the active move alone.
    EXPECT_EQ(countEvents("file.quick_edit_save_blocked"), 1u);
    EXPECT_EQ(serverBody(bucket, "a.txt"), "alpha");
    // The edit has to survive both refusals, since the save that succeeds at the end sends this
    // same text without a reload.
    EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());
    // Recovery pending in the bucket blocks too; once clear, the save goes through.
    viewModel->setActiveMoveBucketNameForTesting(std::nullopt);
    viewModel->setActiveMoveDataSourceIDForTesting(std::nullopt);
    viewModel->setMoveRecoveryBlocked(true, bucket, connection.id);
    EXPECT_FALSE(save());
    viewModel->setMoveRecoveryBlocked(false, bucket, connection.id);
    EXPECT_TRUE(save());
    EXPECT_EQ(serverBody(bucket, "a.txt"), "changed");
}

TEST_F(QuickEditServerTest, TheSavedObjectReachesListingSelectionPreviewAndCaches) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/readme.txt", "short");
    open(bucket);
    viewModel->selectObjectInTree({"docs/readme.txt"});
    // Puts the selected object into the preview by hand, so that the preview holds the old size of
    // 5 bytes and the save has something to replace there.
    viewModel->setPreviewObjectForTesting(viewModel->selectedObject());
    quickEdit("docs/readme.txt");
    viewModel->updateQuickEditText("a much longer text than before");
    ASSERT_TRUE(save());
    // The new text is ASCII, 30 characters and so 30 bytes. Each place that keeps its own copy of
    // the object is asked in turn, because one left out by the update would still say 5.
    const std::int64_t size = 30;
    EXPECT_EQ(listed("docs/readme.txt")->size, size);
    EXPECT_EQ(viewModel->selectedObject()->size, size);
    EXPECT_EQ(viewModel->previewObject()->size, size);
    EXPECT_EQ(viewModel->objectSummaryForKey("docs/readme.txt")->size, size);
    const auto cached = viewModel->objectCache().at(S3ViewModel::bucketCacheKey(connection.id, bucket));
    const auto it = std::find_if(cached.begin(), cached.end(),
                                 [](const S3ObjectSummary& item) { return item.key == "docs/readme.txt"; });
    ASSERT_NE(it, cached.end());
    EXPECT_EQ(it->size, size);
    // The download cache's copy holds the new bytes.
    std::ifstream copy(viewModel->downloadCacheFileURL(*listed("docs/readme.txt")), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()),
              "a much longer text than before");
}

TEST_F(QuickEditServerTest, ALoadThatLandsAfterTheUserSwitchedBucketsIsDropped) {
    const std::string bucket = makeBucket();
    const std::string other = makeBucket();
    put(bucket, "a.txt", "alpha");
    put(other, "z.txt", "zulu");
    open(bucket);
    // Opening the editor selects the file, so the inspector's preview reads it too; either GET may reach
    // the server first. Every read of it waits, so the editor's text can only land after the switch.
    const int hold = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "a.txt"), HoldingProxy::unlimited);
    viewModel->openQuickEdit(*viewModel->objectSummaryForKey("a.txt"));
    // At least one, not exactly one, since the editor's read and the preview's may both be
    // waiting.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) >= 1; }, 20000));
    // The sheet is up before any text has come, and the loading id marks the load as still
    // pending.
    EXPECT_TRUE(shown->isOpen<QuickEditRequest>());
    EXPECT_TRUE(viewModel->editing().quickEditLoadingObjectId());
    // The user opens another bucket while the text is on its way.
    viewModel->selectBucket(S3BucketSummary{other, std::nullopt});
    // Lets the first bucket's text through after the switch. The load must then end without
    // putting it into an editor.
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->editing().quickEditLoadingObjectId(); }, 20000));
    EXPECT_FALSE(viewModel->editing().quickEditObject());
    EXPECT_FALSE(shown->isOpen<QuickEditRequest>());
    // The other bucket's listing arrives as usual.
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->isLoadingObjects() && listed("z.txt"); }, 20000));
}

TEST_F(QuickEditServerTest, WhileASaveWaitsTheUserKeepsTypingAndCannotSwitchFiles) {
    const std::string bucket = editingAWithB("alpha one");
    // Keeps the save unfinished for as long as the steps below need it.
    const int hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "a.txt"));
    bool saved = false;
    bool finished = false;
    // Starts the save without waiting for it, as a QCoro task runs at once up to its first
    // suspension. The pointers are parameters because those are copied into the coroutine's frame,
    // whereas captures would live in the temporary lambda, which is gone after this statement.
    // `finished` tells the test when the result in `saved` can be read.
    [](S3ViewModel* model, bool* saved, bool* finished) -> QCoro::Task<> {
        *saved = co_await model->saveQuickEdit();
        *finished = true;
    }(viewModel.get(), &saved, &finished);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    EXPECT_TRUE(viewModel->editing().isQuickEditSaving());
    // A second save and a switch to another file are refused; the selection stays.
    EXPECT_FALSE(save());
    EXPECT_FALSE(run(viewModel->confirmQuickEditSelectionChange({"b.txt"})));
    EXPECT_EQ(viewModel->selectedObjectIds(), std::set<std::string>{"a.txt"});
    // Typing goes on in the editor; the upload carries the text as it was when the save began.
    viewModel->updateQuickEditText("alpha one two");
    // The longer text is in the editor before the upload goes on, so a save that took its text
    // late would store "alpha one two".
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return finished; }, 20000));
    EXPECT_TRUE(saved);
    EXPECT_EQ(serverBody(bucket, "a.txt"), "alpha one");
    EXPECT_FALSE(viewModel->editing().isQuickEditSaving());
    // The first save's upload is the one request; the refused second save sent nothing.
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("PUT", bucket, "a.txt")), 1u);
}

TEST_F(QuickEditServerTest, AnUpdatedObjectOfAnIndexedBucketGoesToItsRowsOnly) {
    const std::string bucket = makeBucket();
    // Hides the fixture's `shown` within this test. Both buckets have a k.txt, so an update
    // matched by key alone would reach the wrong one.
    const std::string shown = makeBucket();
    put(shown, "k.txt", "shown bucket");
    open(shown);
    ObjectRepository& rows = cache->objectRepository();
    // The insert runs asynchronously; without the wait the update could come before the rows
    // exist.
    rows.insertObjects({object("k.txt", 5), object("other.txt", 7)}, bucket, connection.id, 3600).waitForFinished();
    // Has to be set before the update, which is expected to go to the stored rows for a bucket in
    // this state.
    viewModel->setLargeBucketState(bucket, connection.id, LargeBucketState{true, true, std::nullopt});
    const auto listingBefore = viewModel->objects();

    // missing.txt has no row beforehand, so the batch also holds a key the repository does not
    // know. That must not keep k.txt from being updated.
    run(viewModel->applyObjectUpdate({object("k.txt", 42), object("missing.txt", 1)},
                                     S3BucketSummary{bucket, std::nullopt}, connection));
    const auto page = rows.fetchPage(bucket, connection.id, {}).result();
    // Reading an absent key from this map gives 0, so a row that was lost fails the size checks
    // below.
    std::map<std::string, std::int64_t> sizes;
    for (const auto& row : page.objects)
        sizes[row.key] = row.size;
    EXPECT_EQ(sizes["k.txt"], 42);
    EXPECT_EQ(sizes["other.txt"], 7);
    // The bucket on show keeps its own listing and object; no cache entry is made for the other bucket.
    EXPECT_TRUE(viewModel->objects().isSameListing(listingBefore));
    // The 12 bytes of "shown bucket", untouched by the 42 sent for the other bucket's k.txt.
    EXPECT_EQ(listed("k.txt")->size, 12);
    EXPECT_EQ(viewModel->objectCache().count(S3ViewModel::bucketCacheKey(connection.id, bucket)), 0u);
}

// Fixes what counts as a remote change. With nothing recorded there is nothing to compare, so the
// answer is no; a different size is a change even if the ETags agree; the date decides when an
// ETag is missing.
TEST(QuickEditRemoteChange, TheRemoteChangeTest) {
    using namespace std::chrono;
    // A fixed instant, so that the offsets in the table are exact and do not depend on the clock.
    const auto at = system_clock::time_point(seconds(1700000000));
    const auto meta = [](std::int64_t size, std::optional<system_clock::time_point> date,
                         std::optional<std::string> eTag) {
        S3ObjectMetadata metadata;
        metadata.size = size;
        metadata.lastModified = date;
        metadata.eTag = std::move(eTag);
        return metadata;
    };
    struct Case {
        const char* name;
        S3ObjectMetadata current;
        std::optional<S3ObjectMetadata> recorded;
        bool changed;
    };
    // Dates may differ by up to half a second: 400 and 500 ms pass, 600 ms does not. A date known
    // on one side alone counts as a change. ETags are compared without their quotes, so "abc"
    // matches with or without them.
    const std::vector<Case> cases = {
        {"nothing recorded", meta(1, at, "\"a\""), std::nullopt, false},
        {"quoted and bare ETag", meta(1, at, "\"abc\""), meta(1, at, "abc"), false},
        {"other ETag", meta(1, at, "\"abc\""), meta(1, at, "\"abd\""), true},
        {"no recorded ETag, same size and date", meta(1, at + milliseconds(400), "x"), meta(1, at, std::nullopt), false},
        {"0.5 s apart", meta(1, at + milliseconds(500), std::nullopt), meta(1, at, std::nullopt), false},
        {"0.6 s apart", meta(1, at + milliseconds(600), std::nullopt), meta(1, at, std::nullopt), true},
        {"date only now", meta(1, at, std::nullopt), meta(1, std::nullopt, std::nullopt), true},
        {"size differs, same ETag", meta(2, at, "a"), meta(1, at, "a"), true},
    };
    // The case name is printed on failure, as the loop would not otherwise tell which row was
    // wrong.
    for (const Case& c : cases)
        EXPECT_EQ(S3ViewModel::isRemoteObjectChanged(c.current, c.recorded), c.changed) << c.name;
    // Both the quotes and the white space inside them are removed. A missing ETag stays missing
    // and does not turn into an empty one.
    EXPECT_EQ(S3ViewModel::normalizedETag(std::string("\" abc \n\"")), "abc");
    EXPECT_EQ(S3ViewModel::normalizedETag(std::nullopt), std::nullopt);
}

TEST(QuickEditEncoding, TheTextDecodesAndEncodesThroughOneChain) {
    // The preview and the editor read the same text from the same bytes.
    const std::string latin1 = "Le caf\xE9 cr\xE8me est d\xE9j\xE0 servi \xE0 la table du jardin.";
    const auto decoded = decodeTextWithEncoding(latin1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, *decodePreviewText(latin1));
    // The encoding and mark reported by decoding are handed back to encoding, and the result must
    // equal the input byte for byte. Files that lack this property are the ones the editor opens
    // read-only.
    EXPECT_EQ(encodeText(decoded->text, decoded->encoding, decoded->byteOrderMark), latin1);
    // nullopt reports that the text does not fit the encoding; no substitute character is written
    // in its place.
    EXPECT_EQ(encodeText(QStringLiteral("\u2713"), "ISO-8859-1", false), std::nullopt);
    // An empty text is a success with no bytes, to be told apart from the nullopt above.
    EXPECT_EQ(encodeText(QString(), "UTF-8", false), std::string());
    const auto empty = decodeTextWithEncoding("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->encoding, "UTF-8");
    EXPECT_TRUE(empty->text.isEmpty());
}

} // namespace
} // namespace ferrowyn::test
