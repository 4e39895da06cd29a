/*
 * Builds the pane for one file or folder and keeps its rows current. The constructor sets up the
 * header, title, action bar and sections, then starts an asynchronous metadata read whose answer
 * reaches applyMetadata, which builds the sections again from the listed summary and the metadata
 * together. Newer listings come in through updateSummary, which compares them with object_ to
 * decide what to rebuild or read again. A key ending in "/" selects the folder form throughout.
 * The action handlers either call the view model or emit a signal for the owner to act on.
 */
#include "app/inspector/ObjectInspector.h"
#include "app/inspector/FileVersionsSection.h"
#include "app/versions/VersionBrowserModel.h"

#include "app/browser/S3ViewModel.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/storageclass/StorageClassPresentation.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/PreviewKind.h"
#include "app/storage/ArchiveRestore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {
namespace {

// In bytes: 10 × 1024 × 1024. The limit is inclusive, so a text file of exactly this size still
// gets the Edit button.
constexpr std::int64_t quickEditLimit = 10485760;

QString itemsText(std::int64_t count) {
    return itemCountText(count);
}

QIcon folderIcon() {
    const QMimeType folder = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
    // The desktop theme's folder icon comes first; the app's own symbol stands in when the theme
    // has none of that name.
    return QIcon::fromTheme(folder.iconName(), symbolIcon(QStringLiteral("folder")));
}

} // namespace

// Lifetimes are in seconds, so "1 week" is 7 × 86400 = 604800. The list is built on the first call
// and lives until the program ends, which keeps the returned reference valid.
const std::vector<std::pair<QString, double>>& ObjectInspector::shareLinkPresets() {
    static const std::vector<std::pair<QString, double>> presets = {
        {QStringLiteral("30 minutes"), 1800},
        {QStringLiteral("1 hour"), 3600},
        {QStringLiteral("1 day"), 86400},
        {QStringLiteral("1 week"), 604800},
    };
    return presets;
}

ObjectInspector::ObjectInspector(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent)
    : InspectorPage(parent), object_(std::move(object)), viewModel_(viewModel) {
    setObjectName(QStringLiteral("objectInspector"));
    if (isFolder()) {
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("inspectorFolderIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(folderIcon().pixmap(96, 96));
        setHeaderWidget(icon);
    } else {
        preview_ = new FilePreviewContent(viewModel_);
        setHeaderWidget(preview_);
        preview_->setObject(object_);
        // A starting height; resizeEvent replaces it with a share of the pane's height.
        header()->setFixedHeight(200);
    }
    setTitle(QString::fromStdString(object_.fileName()), true);
    buildActionBar();
    buildSections();
    loadMetadata();
    // The bucket's versioning state can change after the inspector is built, so the versions
    // section is added or taken away then. With `this` as context, the connection ends with the
    // inspector.
    connect(&viewModel_.versions(), &VersionBrowserModel::bucketStatesChanged, this,
            [this] { updateVersionsSection(); });
}

// The key alone decides, without asking the server: "photos/" is a folder, "photos" is a file.
bool ObjectInspector::isFolder() const {
    return object_.key.ends_with('/');
}

QString ObjectInspector::kindText() const {
    const QString extension = QString::fromStdString(object_.fileExtension());
    if (extension.isEmpty())
        return QStringLiteral("Document");
    // The type the file name's extension names, as the desktop's type database describes it.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + extension);
    // The first type with a description wins. Skipping empty descriptions also keeps the access to
    // the first character below valid.
    for (const QMimeType& type : types) {
        if (type.name() == QLatin1String("inode/directory"))
            continue;
        QString description = type.comment();
        if (description.isEmpty())
            continue;
        description[0] = description[0].toUpper();
        return description;
    }
    // Reached when no type gives a usable description: an extension "qqz" then reads "QQZ file".
    return extension.toUpper() + QStringLiteral(" file");
}

QString ObjectInspector::subtitle() const {
    if (isFolder()) {
        const auto count = viewModel_.cachedFolderCount(object_.key);
        // Tests whether a count is cached, not its value, so a folder known to hold 0 items still
        // shows its count.
        return count ? QStringLiteral("Folder \u00B7 ") + itemsText(*count) : QStringLiteral("Folder");
    }
    return kindText() + QStringLiteral(" \u00B7 ") + byteCountText(object_.size);
}

// The new summary must have the key already shown: preview_ and the action bar are made in the
// constructor for a file or a folder, and are not made again here.
void ObjectInspector::updateSummary(const S3ObjectSummary& object) {
    if (object == object_) {
        // The listing answered again: a preview that could not be fetched before tries once more, and a
        // folder shows its new count and size after an upload into it or a recovery.
        if (preview_)
            preview_->retryAfterFailure();
        // buildSections stores the facts it shows, so the same listing arriving again finds them
        // equal and leaves the rows alone.
        if (isFolder() && folderFacts() != shownFolderFacts_)
            buildSections();
        return;
    }
    // New contents under the same key (a save, an upload): the stored details are read again, and the
    // preview shows the new contents, rather than what the server held before.
    const bool contentsChanged =
        object.eTag != object_.eTag || object.size != object_.size || object.lastModified != object_.lastModified;
    // Must come after the comparison above, which would otherwise compare the new summary with
    // itself and find no change.
    object_ = object;
    setTitle(QString::fromStdString(object_.fileName()), true);
    buildSections();
    if (contentsChanged) {
        if (preview_)
            preview_->setObject(object_);
        loadMetadata();
    } else if (preview_) {
        // Something else in the summary changed, such as the storage class, so the contents
        // already previewed stay and only a failed fetch is tried again.
        preview_->retryAfterFailure();
    }
}

// Needs actionBar_ and actionLayout_ to exist. The button joins actions_, which button() searches
// and fitActionBar measures; its tool tip and accessible name still tell what it does when the
// title is hidden.
QToolButton* ObjectInspector::addAction(const QString& title, const QString& symbol, const QString& help,
                                        const char* objectName) {
    auto* button = new QToolButton(actionBar_);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(title);
    button->setIcon(symbolIcon(symbol));
    button->setIconSize(QSize(14, 14));
    button->setProperty("symbolName", symbol);
    button->setToolTip(help);
    button->setAccessibleName(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actionLayout_->addWidget(button);
    actions_.append(button);
    return button;
}

// Gives null for an action this object does not have, such as "fileInspectorShareMenu" on a
// folder.
QToolButton* ObjectInspector::button(const char* objectName) const {
    for (QToolButton* action : actions_)
        if (action->objectName() == QLatin1String(objectName))
            return action;
    return nullptr;
}

void ObjectInspector::buildActionBar() {
    actionBar_ = new QWidget(body());
    actionBar_->setObjectName(QStringLiteral("inspectorActionBar"));
    actionLayout_ = new QHBoxLayout(actionBar_);
    actionLayout_->setContentsMargins(0, 0, 0, 0);
    actionLayout_->setSpacing(8);
    const bool folder = isFolder();
    connect(addAction(QStringLiteral("Open"), folder ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                      QStringLiteral("Open"), "fileInspectorOpenButton"),
            &QToolButton::clicked, this, &ObjectInspector::openObject);
    connect(addAction(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), QStringLiteral("Download"),
                      "fileInspectorDownloadButton"),
            &QToolButton::clicked, this, &ObjectInspector::downloadObject);
    if (!folder) {
        QToolButton* share = addAction(QStringLiteral("Share"), QStringLiteral("link"),
                                       QStringLiteral("Copy a share link"), "fileInspectorShareMenu");
        // A click opens the menu at once, so this button needs no clicked handler of its own.
        share->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(share);
        menu->setObjectName(QStringLiteral("fileInspectorShareMenuItems"));
        for (const auto& [title, seconds] : shareLinkPresets()) {
            const double lifetime = seconds;
            menu->addAction(title, this, [this, lifetime] { copyShareLink(lifetime); });
        }
        menu->addSeparator();
        menu->addAction(QStringLiteral("Custom duration..."), this, &ObjectInspector::showCustomDurationDialog);
        menu->addAction(QStringLiteral("View history"), this, &ObjectInspector::showShareHistory);
        share->setMenu(menu);
    }
    const bool canQuickEdit =
        !folder && previewKind(object_) == PreviewKind::text && object_.size <= quickEditLimit;
    // The button is left out rather than disabled, so button("fileInspectorEditButton") is null
    // for folders, files without a text preview and files above the limit.
    if (canQuickEdit)
        connect(addAction(QStringLiteral("Edit"), QStringLiteral("pencil"), QStringLiteral("Quick edit"),
                          "fileInspectorEditButton"),
                &QToolButton::clicked, this, &ObjectInspector::startQuickEdit);
    // Added after the last button, so spare width gathers at the end and the buttons stay together
    // at the start.
    actionLayout_->addStretch(1);
    addContent(actionBar_);
}

void ObjectInspector::fitActionBar() {
    // Titles beside the icons while they fit, icons alone otherwise.
    int wanted = 0;
    for (QToolButton* action : std::as_const(actions_)) {
        const Qt::ToolButtonStyle style = action->toolButtonStyle();
        // A size hint depends on the current style. Measuring icon-only buttons as they stand
        // would give too small a width and bring the titles back too early, so each is measured
        // with its title and then put back.
        action->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        wanted += action->sizeHint().width() + actionLayout_->spacing();
        action->setToolButtonStyle(style);
    }
    // The column's width inside its padding.
    const int available = body()->width() - 32;
    // Each button counts one spacing, the last included: hints of 70, 90 and 80 with spacing 8
    // want 264, so titles show from a body width of 296 up.
    const Qt::ToolButtonStyle style = wanted <= available ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton* action : std::as_const(actions_))
        action->setToolButtonStyle(style);
}

void ObjectInspector::resizeEvent(QResizeEvent* event) {
    InspectorPage::resizeEvent(event);
    // The preview takes 42% of the pane's height but at least 200: a height of 1000 gives 420,
    // while 400 would give 168 and so gets 200.
    if (preview_)
        header()->setFixedHeight(std::max(200, int(0.42 * event->size().height())));
    fitActionBar();
}

// An absent value differs from 0, so a size or count that becomes known counts as a change even
// when it is zero.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> ObjectInspector::folderFacts() const {
    return {viewModel_.cachedFolderSize(object_.key), viewModel_.cachedFolderCount(object_.key)};
}

// Throws the sections away and makes them again from object_, metadata_ and the view model's
// cached facts, so those must be up to date before the call. Facts that are not known get no row
// rather than a zero.
void ObjectInspector::buildSections() {
    if (isFolder())
        shownFolderFacts_ = folderFacts();
    setSubtitle(subtitle());
    clearSections();
    const bool folder = isFolder();
    InspectorSection* information = addSection(QStringLiteral("Information"));
    if (folder) {
        if (const auto size = viewModel_.cachedFolderSize(object_.key))
            information->addRow({QStringLiteral("Size"), inspectorSizeText(*size)});
        if (const auto count = viewModel_.cachedFolderCount(object_.key))
            information->addRow({QStringLiteral("Contents"), itemsText(*count)});
    } else {
        information->addRow({QStringLiteral("Kind"), kindText()});
        information->addRow({QStringLiteral("Size"), inspectorSizeText(object_.size)});
    }
    if (object_.lastModified)
        information->addRow({QStringLiteral("Modified"), inspectorDateText(object_.lastModified)});
    const StorageCapabilities capabilities = viewModel_.storageCapabilities();
    if (!folder && !capabilities.storageClasses.empty()) {
        // The server's own answer goes before the listing, which fills in until the answer comes
        // or when it names no class.
        const std::optional<std::string> storageClass =
            metadata_ && metadata_->storageClass ? metadata_->storageClass : object_.storageClass;
        information->addRow(
            {QStringLiteral("Storage class"), storageClassText(storageClass, capabilities.provider)});
        // metadataLoaded_ is also set by an answer without metadata, so metadata_ is tested too;
        // without it the state is worked out from the listed fields.
        const ArchiveRestoreState restore =
            metadataLoaded_ && metadata_
                ? metadata_->restore
                : archiveRestoreState(object_.storageClass, object_.restoreInProgress, object_.restoreExpiryDate,
                                      std::nullopt);
        if (const auto text = restoreStatusText(restore))
            information->addRow({QStringLiteral("Restore"), *text});
    }
    if (metadata_ && metadata_->eTag) {
        const QString eTag = unquotedETag(*metadata_->eTag);
        if (!eTag.isEmpty())
            information->addRow({QStringLiteral("ETag"), eTag, true});
    }

    InspectorSection* location = addSection(QStringLiteral("Location"));
    const auto& bucket = viewModel_.selectedBucket();
    location->addRow(
        {QStringLiteral("Bucket"), bucket ? QString::fromStdString(bucket->name) : QString::fromUtf8(emDash)});
    // The copy actions here read object_ when clicked, not when the row is made, so they follow a
    // later summary.
    location->addRow({QStringLiteral("Path"), QString::fromStdString(object_.key), false, [this] { copyPath(); }});
    if (!folder) {
        const std::string url = viewModel_.objectURL(object_);
        if (!url.empty())
            location->addRow({QStringLiteral("URL"), QString::fromStdString(url), false,
                              [this] { viewModel_.copyObjectURL(object_); }});
        if (const auto custom = viewModel_.customDomainURL(object_))
            location->addRow({QStringLiteral("Custom URL"), QString::fromStdString(*custom), false,
                              [this] { viewModel_.copyCustomDomainURL(object_); }});
    }
    // Comes after the last addRow, since the shared label column is as wide as the widest label
    // present.
    alignSections();
    updateVersionsSection();
}

bool ObjectInspector::showsVersions() const {
    return !isFolder() && BucketVersioningState::isEnabledOrSuspended(viewModel_.selectedBucketVersioningState());
}

// Runs on each buildSections and on each change of versioning states. An existing disclosure is
// moved to the end of the column rather than made again, so the widget outlives rebuilt sections.
void ObjectInspector::updateVersionsSection() {
    if (!showsVersions()) {
        delete versions_;
        // Cleared so that the next call makes a new disclosure and versionsDisclosure() gives null
        // instead of a deleted widget.
        versions_ = nullptr;
        return;
    }
    if (!versions_) {
        versions_ = new FileVersionsDisclosure(object_, viewModel_, body());
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        versions_->setVisible(true);
    } else if (auto* column = qobject_cast<QBoxLayout*>(body()->layout())) {
        column->removeWidget(versions_); // sections built again go before it
    }
    addContent(versions_);
}

// For folders and providers without storage classes nothing is requested: isMetadataLoaded() stays
// false and metadataLoaded is not emitted.
void ObjectInspector::loadMetadata() {
    if (isFolder() || viewModel_.storageCapabilities().storageClasses.empty())
        return;
    // The answer lands only in this inspector: one shown for another object (or none) is gone, and
    // the request's bucket and connection must still be the open ones.
    QPointer<ObjectInspector> self(this);
    const auto bucket = viewModel_.selectedBucket();
    const auto connection = viewModel_.currentDataSource();
    const auto expected = std::make_pair(bucket ? bucket->name : std::string(),
                                         connection ? std::optional(connection->id) : std::nullopt);
    // Numbers the reads: if read 1 answers after read 2 has started, it finds metadataRead_ at 2
    // and is dropped.
    const std::uint64_t read = ++metadataRead_;
    // Everything is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, while captures would go with the temporary lambda at the end of this statement,
    // before the answer arrives.
    [](QPointer<ObjectInspector> self, S3ViewModel* viewModel, S3ObjectSummary object,
       std::pair<std::string, std::optional<core::Uuid>> expected, std::uint64_t read) -> QCoro::Task<> {
        auto request = viewModel->fetchObjectMetadata(std::move(object));
        std::optional<S3ObjectMetadata> metadata = co_await std::move(request);
        // self is tested first, since the inspector may have been deleted during the wait; members
        // are reached only after that.
        if (!self || self->metadataRead_ != read)
            co_return;
        const auto& bucket = self->viewModel_.selectedBucket();
        const auto& connection = self->viewModel_.currentDataSource();
        if ((bucket ? bucket->name : std::string()) != expected.first ||
            (connection ? std::optional(connection->id) : std::nullopt) != expected.second)
            co_return;
        self->applyMetadata(std::move(metadata));
    }(self, &viewModel_, object_, expected, read);
}

// An empty answer counts as loaded as well, and replaces earlier metadata. The flag is set before
// buildSections, which reads it for the restore row, and the signal goes out last so that
// listeners find the new rows in place.
void ObjectInspector::applyMetadata(std::optional<S3ObjectMetadata> metadata) {
    metadata_ = std::move(metadata);
    metadataLoaded_ = true;
    buildSections();
    emit metadataLoaded();
}

// A folder is opened inside the browser by the view model; a file is handed to whoever listens to
// openRequested.
void ObjectInspector::openObject() {
    const bool folder = isFolder();
    viewModel_.recordEvent("file_inspector.open", {{"is_folder", folder}});
    if (folder)
        viewModel_.navigateToPrefix(object_.key);
    else
        emit openRequested(object_);
}

// The list holds this one object, while count is the number of files it covers, so the two can
// differ for a folder.
void ObjectInspector::downloadObject() {
    const std::vector<S3ObjectSummary> items{object_};
    const std::int64_t count = viewModel_.objectCountForSelection(items);
    viewModel_.recordEvent("file_inspector.download", {{"item_count", count}});
    emit downloadRequested(items, count);
}

void ObjectInspector::startQuickEdit() {
    viewModel_.recordEvent("file_inspector.quick_edit");
    emit editRequested(object_);
}

// Only passes the request on, with the lifetime in seconds: the "1 hour" preset arrives as 3600. A
// custom duration goes through the view model's dialog instead.
void ObjectInspector::copyShareLink(double seconds) {
    emit shareLinkRequested(object_, seconds);
}

void ObjectInspector::showCustomDurationDialog() {
    viewModel_.openShareLinkDialog(object_);
}

void ObjectInspector::showShareHistory() {
    viewModel_.recordEvent("share_link.view_history");
    emit shareHistoryRequested();
}

// Copies the whole key without the bucket name: for "photos/a.jpg" the folder part is included.
void ObjectInspector::copyPath() {
    viewModel_.recordEvent("file_inspector.copy_path");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(object_.key));
}

} // namespace ferrowyn
