/*
 * Drives an Editing object directly, with no server or window, and checks the state it holds for
 * quick edits, previews, external edit sessions, polling and the monitor. The tests on signals
 * connect lambdas that append each emitted value to a vector. These connections have no receiver,
 * so Qt runs them inside the emitting call, and the vectors are up to date as soon as a call
 * returns. Comparing whole vectors or their sizes therefore also catches a signal sent twice or
 * without a change. Each test makes its own Editing, so no state passes between them.
 */
#include "app/preview/Editing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test {
namespace {

// Fields other than key and size keep their defaults, so two calls with the same arguments give
// equal objects; the check on the loaded object relies on this.
S3ObjectSummary textObject(const std::string& key, std::int64_t size) {
    S3ObjectSummary object;
    object.key = key;
    object.size = size;
    return object;
}

// Sizes are bytes taken from the text, so "plan" gives 4 in both the object and the original
// metadata. Encoding and byte order mark are set to values that differ from the cleared state, so
// that clearing them can be observed.
QuickEditDocument document(const std::string& key, const std::string& text,
                           std::optional<std::string> readOnlyReason = std::nullopt) {
    QuickEditDocument loaded;
    loaded.object = textObject(key, std::int64_t(text.size()));
    loaded.text = text;
    loaded.encoding = "UTF-8";
    loaded.byteOrderMark = true;
    loaded.readOnlyReason = std::move(readOnlyReason);
    loaded.originalMetadata.size = std::int64_t(text.size());
    return loaded;
}

// Follows one document through loading, editing and clearing. The recorders stay connected
// throughout, so each vector holds the history of all the steps so far.
TEST(EditingStateTest, AQuickEditSignalsWhatItLoadsEditsAndClears) {
    Editing editing;
    std::vector<std::optional<std::string>> loading;
    std::vector<std::optional<S3ObjectSummary>> objects;
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> reasons;
    QObject::connect(&editing, &Editing::quickEditLoadingChanged,
                     [&](const std::optional<std::string>& key) { loading.push_back(key); });
    QObject::connect(&editing, &Editing::quickEditObjectChanged,
                     [&](const std::optional<S3ObjectSummary>& object) { objects.push_back(object); });
    QObject::connect(&editing, &Editing::quickEditTextChanged, [&](const std::string& text) { texts.push_back(text); });
    QObject::connect(&editing, &Editing::quickEditReadOnlyReasonChanged,
                     [&](const std::optional<std::string>& reason) { reasons.push_back(reason); });

    // Waiting for the same key twice says so once.
    editing.startLoadingQuickEdit("notes/plan.md");
    editing.startLoadingQuickEdit("notes/plan.md");
    EXPECT_EQ(loading, (std::vector<std::optional<std::string>>{std::string("notes/plan.md")}));
    EXPECT_FALSE(editing.hasUnsavedQuickEditChanges());

    // The whole document is in place when the first signal arrives.
    bool wholeAtFirstSignal = false;
    // Reads the other properties from inside the object signal. Were the object announced before
    // the text, encoding or reason was stored, a listener would see a mix of old and new values
    // and the flag would stay false.
    const auto check = QObject::connect(&editing, &Editing::quickEditObjectChanged, [&] {
        wholeAtFirstSignal = editing.quickEditText() == "plan" && editing.quickEditEncoding() == "UTF-8" &&
                             editing.quickEditByteOrderMark() && editing.quickEditReadOnlyReason() == "mixed ends";
    });
    editing.loadQuickEdit(document("notes/plan.md", "plan", "mixed ends"));
    // Clearing the quick edit later signals the object too, and must not run this check again.
    QObject::disconnect(check);
    editing.stopLoadingQuickEdit();
    EXPECT_TRUE(wholeAtFirstSignal);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.back(), textObject("notes/plan.md", 4));
    EXPECT_EQ(texts, std::vector<std::string>{"plan"});
    EXPECT_EQ(reasons, (std::vector<std::optional<std::string>>{std::string("mixed ends")}));
    // The end of loading is signalled as an empty key.
    EXPECT_EQ(loading.back(), std::nullopt);
    EXPECT_EQ(editing.quickEditOriginalText(), "plan");
    ASSERT_TRUE(editing.quickEditOriginalMetadata());
    EXPECT_EQ(editing.quickEditOriginalMetadata()->size, 4);

    // An edit changes the text only; the same text again signals nothing.
    editing.editQuickEditText("plan, changed");
    editing.editQuickEditText("plan, changed");
    EXPECT_EQ(texts, (std::vector<std::string>{"plan", "plan, changed"}));
    // The original text stays at what was loaded, so the edit counts as unsaved.
    EXPECT_EQ(editing.quickEditOriginalText(), "plan");
    EXPECT_TRUE(editing.hasUnsavedQuickEditChanges());

    // Clearing empties the editor but leaves a running save's flag to the save.
    editing.startSavingQuickEdit();
    editing.clearQuickEdit();
    EXPECT_FALSE(editing.quickEditObject());
    EXPECT_EQ(objects.back(), std::nullopt);
    EXPECT_EQ(texts.back(), "");
    EXPECT_EQ(reasons.back(), std::nullopt);
    EXPECT_EQ(editing.quickEditOriginalText(), "");
    EXPECT_EQ(editing.quickEditEncoding(), std::nullopt);
    EXPECT_FALSE(editing.quickEditByteOrderMark());
    EXPECT_FALSE(editing.quickEditOriginalMetadata());
    EXPECT_FALSE(editing.hasUnsavedQuickEditChanges());
    EXPECT_TRUE(editing.isQuickEditSaving());
}

// Start and stop are each called twice in a row for saving, yet only the changes of state are
// recorded: one true, then one false.
TEST(EditingStateTest, TheSavingAndPreviewLoadingFlagsSignalEachChangeOnce) {
    Editing editing;
    std::vector<bool> saving;
    std::vector<bool> previewLoading;
    QObject::connect(&editing, &Editing::quickEditSavingChanged, [&](bool now) { saving.push_back(now); });
    QObject::connect(&editing, &Editing::previewLoadingChanged, [&](bool now) { previewLoading.push_back(now); });
    editing.startSavingQuickEdit();
    editing.startSavingQuickEdit();
    editing.stopSavingQuickEdit();
    editing.stopSavingQuickEdit();
    editing.startLoadingPreview();
    EXPECT_TRUE(editing.isLoadingPreview());
    editing.stopLoadingPreview();
    editing.stopLoadingPreview();
    EXPECT_EQ(saving, (std::vector<bool>{true, false}));
    EXPECT_EQ(previewLoading, (std::vector<bool>{true, false}));
    EXPECT_FALSE(editing.isLoadingPreview());
}

// Each signal passes the whole map, which is stored here as a copy, so an entry in the vector
// keeps the sessions as they were at that moment.
TEST(EditingStateTest, SessionsChangeInPlaceAndEachChangeCarriesTheSessions) {
    Editing editing;
    std::vector<ExternalEditSessions> seen;
    QObject::connect(&editing, &Editing::externalEditSessionsChanged,
                     [&](const ExternalEditSessions& sessions) { seen.push_back(sessions); });
    ExternalEditSession session;
    session.id = "S1";
    session.object = textObject("a.md", 3);
    session.bucket = "docs";
    session.localFile = "/tmp/a.md";
    editing.addExternalEditSession(session);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().count("S1"), 1u);
    ASSERT_NE(editing.externalEditSession("S1"), nullptr);
    EXPECT_EQ(editing.externalEditSession("S1")->bucket, "docs");
    EXPECT_EQ(editing.externalEditSession("S2"), nullptr);

    // The callback edits the stored session itself, and the signal follows it: the copy received
    // already has the upload flag set. The result tells whether the ID was found.
    EXPECT_TRUE(editing.changeExternalEditSession("S1", [](ExternalEditSession& s) { s.isUploading = true; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen.back().at("S1").isUploading);
    EXPECT_TRUE(editing.externalEditSessions().at("S1").isUploading);

    // A session that is not there is neither made nor signalled.
    bool called = false;
    EXPECT_FALSE(editing.changeExternalEditSession("S2", [&](ExternalEditSession&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(editing.externalEditSessions().size(), 1u);

    // Adding a session with a known ID replaces it.
    session.bucket = "other";
    editing.addExternalEditSession(session);
    EXPECT_EQ(editing.externalEditSessions().size(), 1u);
    EXPECT_EQ(editing.externalEditSession("S1")->bucket, "other");

    editing.removeExternalEditSession("S2");
    // Three signals so far: the add, the change and the replacement. Removing the unknown S2 adds
    // none; removing S1 makes the fourth, with an empty map.
    EXPECT_EQ(seen.size(), 3u);
    editing.removeExternalEditSession("S1");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen.back().empty());
    EXPECT_TRUE(editing.externalEditSessions().empty());
}

// The request to look again is a single flag that taking it also resets, so the second take
// returns false until someone asks again.
TEST(EditingStateTest, ALookAskedForWhileOneRunsMakesTheRunningOneLookAgain) {
    Editing editing;
    EXPECT_FALSE(editing.isPollingExternalEdits());
    editing.pollExternalEditsAgain(); // left from an earlier look: a new look starts afresh
    editing.startPollingExternalEdits();
    EXPECT_TRUE(editing.isPollingExternalEdits());
    EXPECT_FALSE(editing.takeExternalEditPollAgain());
    editing.pollExternalEditsAgain();
    EXPECT_TRUE(editing.takeExternalEditPollAgain());
    EXPECT_FALSE(editing.takeExternalEditPollAgain());
    editing.stopPollingExternalEdits();
    EXPECT_FALSE(editing.isPollingExternalEdits());
}

TEST(EditingStateTest, TheMonitorRunsFromItsStartToItsStop) {
    Editing editing;
    EXPECT_FALSE(editing.isExternalEditMonitorRunning());
    int looks = 0;
    editing.startExternalEditMonitor([&] { ++looks; });
    EXPECT_TRUE(editing.isExternalEditMonitorRunning());
    // Starting while already running is allowed and doesn't stack: the one stop below ends the
    // monitor.
    editing.startExternalEditMonitor([&] { ++looks; });
    EXPECT_TRUE(editing.isExternalEditMonitorRunning());
    editing.stopExternalEditMonitor();
    EXPECT_FALSE(editing.isExternalEditMonitorRunning());
    // Neither start calls the look at once; the test runs no event loop between start and stop, so
    // the count stays at zero.
    EXPECT_EQ(looks, 0);
}

// The check is asked on every call and its answer isn't remembered: changing the captured variable
// alone changes the next result.
TEST(EditingStateTest, TheApplicationActiveCheckDecidesWhenOneIsSet) {
    Editing editing;
    bool active = false;
    editing.setApplicationActiveCheck([&] { return active; });
    EXPECT_FALSE(editing.isApplicationActive());
    active = true;
    EXPECT_TRUE(editing.isApplicationActive());
}

} // namespace
} // namespace ferrowyn::test
