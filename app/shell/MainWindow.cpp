/*
 * Builds the application's main window and keeps it in step with a ShellViewModel: a splitter
 * holds the sidebar and a stack of detail pages, and a toolbar sits above them. A change signal
 * from the model leads to viewModelStateChanged(), which compares a few remembered values and then
 * refreshes the detail page, the toolbar and the dialogs. Dialogs open along two paths that share
 * openPresentations_: syncPresentations() compares a table of conditions with what is open, while
 * openPresentation() shows one typed request from the model. User input travels the other way, as
 * calls on the model or as window flags set through setWindowState(). The widgets must be built
 * before the first refresh, because the update methods use them without checking for null.
 */
#include "app/shell/MainWindow.h"
#include "app/transfers/DefaultApplication.h"

#include "app/preview/views/QuickLookPanel.h"
#include "app/preview/views/PreviewSplitView.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/UserDefaults.h"
#include "app/services/NotificationCenter.h"
#include "app/services/views/NotificationContainer.h"
#include "app/services/NotificationManager.h"
#include "app/browser/BucketSelectionController.h"
#include "app/shell/DetailText.h"
#include "app/shell/MenuShortcutUpdater.h"
#include "app/services/ShellEvents.h"
#include "app/widgets/ShellIcons.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/views/UploadChooser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace ferrowyn {

namespace {

// Widths in pixels. The first two bound how far the splitter handle can move the sidebar; the
// ideal width is only its starting share, 280 beside 820 for the detail area, which adds up to the
// 1100 the window first gets.
constexpr int sidebarMinimumWidth = 240;
constexpr int sidebarMaximumWidth = 400;
constexpr int sidebarIdealWidth = 280;

// Counts code points, not UTF-16 units: an emoji outside the basic plane is 1 here but 2 in
// QString::size(). A letter followed by a combining accent still counts as 2.
std::int64_t characterCount(const QString& text) {
    return text.toUcs4().size();
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // A role, not a copied colour, so the text follows a change of appearance.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Scales relative to the base font, so a 10 point font with factor 1.4 becomes 14 points. The base
// must be sized in points, since pointSizeF() returns -1 for a font sized in pixels.
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// A neutral stand-in for a column that another part of the program fills.
QWidget* placeholder(QWidget* parent, const char* name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    // A plain child widget paints no background of its own, so the role set next shows only
    // because filling is switched on here.
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Base);
    return widget;
}

// Puts a widget where another one was and updates the caller's pointer through the reference. The
// container must already have a layout, and it becomes the owner of the replacement. The
// replacement must not be null, nor the widget already in place, which is scheduled for deletion
// here.
void replaceContent(QWidget*& current, QWidget* replacement, QWidget* container) {
    auto* layout = container->layout();
    if (current) {
        // The old widget lives on until the event loop deletes it, so it leaves the layout first;
        // otherwise it would still take up room beside its successor. The deferred deletion also
        // allows a swap from within one of its own event handlers.
        layout->removeWidget(current);
        current->deleteLater();
    }
    current = replacement;
    // setParent() leaves a widget hidden even if it was visible before, which is why show() has to
    // follow.
    replacement->setParent(container);
    layout->addWidget(replacement);
    replacement->show();
}

// The card over the window while a file opens in the preview.
class PreviewLoadingOverlay : public QWidget {
public:
    // No layout manages this widget: MainWindow::layoutOverlays() gives it the size of the central
    // widget and raises it. While it is shown it lies above the list and sidebar, so mouse clicks
    // no longer reach them.
    explicit PreviewLoadingOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("previewLoadingOverlay"));
        auto* outer = new QVBoxLayout(this);
        auto* card = new QWidget(this);
        card->setObjectName(QStringLiteral("previewLoadingCard"));
        // The id selector confines the dark background to the card. A rule without it would be
        // inherited by the label and the bar inside.
        card->setStyleSheet(QStringLiteral(
            "#previewLoadingCard { background: rgba(40, 40, 40, 0.85); border-radius: 12px; }"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        auto* spinner = new QProgressBar(card);
        // Minimum and maximum both 0 put a QProgressBar into its busy mode, which suits work with
        // no known length.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedHeight(8);
        auto* text = new QLabel(QStringLiteral("Preparing preview..."), card);
        text->setStyleSheet(QStringLiteral("color: white;"));
        text->setFont(scaledFont(font(), 1.1, QFont::Medium));
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(spinner);
        layout->addWidget(text);
        // Equal stretches above and below hold the card in the vertical middle at whatever height
        // the overlay gets.
        outer->addStretch();
        outer->addWidget(card, 0, Qt::AlignCenter);
        outer->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // An alpha of 77 out of 255 dims the content by about 30 percent. Children paint after
        // their parent, so the card itself is not dimmed.
        painter.fillRect(rect(), QColor(0, 0, 0, 77));
    }
};

} // namespace

// Describes one button for makeAlert(). The callers fill it by position, and the two flags stand
// side by side, so swapping them would still compile: destructive comes first, then isDefault.
struct MainWindow::AlertButton {
    QString text;
    QMessageBox::ButtonRole role;
    bool destructive = false;
    // If several entries set this, the last one wins, because makeAlert() calls setDefaultButton()
    // for each of them in turn.
    bool isDefault = false;
    // May be left empty; the button then just closes the alert.
    std::function<void()> action;
};

// One sheet or alert: shown while `isPresented` holds; `build` makes its dialog (null: not available);
// `dismissed` resets its state after it closed.
struct MainWindow::Presentation {
    // Identifies the dialog in openPresentations_. The names returned by presentationKey() live in
    // the same container, so a key used here must differ from those as well.
    QString key;
    std::function<bool()> isPresented;
    std::function<QDialog*()> build;
    // Must leave isPresented() false. syncPresentations() runs right after it, and would otherwise
    // open the dialog again, or keep looping when build gives null.
    std::function<void()> dismissed;
};

// The settings manager and the view model are kept by address and not owned, while the selection
// controller is a child of the window. The subtitle clock starts at the current time, so the first
// subtitle can be computed before the minute timer has ticked.
MainWindow::MainWindow(AppSettingsManager& settingsManager, ShellViewModel& viewModel, QWidget* parent)
    : QMainWindow(parent), settingsManager_(&settingsManager), viewModel_(&viewModel),
      bucketSelection_(new BucketSelectionController(&viewModel, this)),
      subtitleClock_(std::chrono::system_clock::now()) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Ferrowyn"));
    resize(1100, 700);
    buildLayout();
    buildToolbar();
    // Only fills the table. Nothing opens until a state change or setWindowState() runs
    // syncPresentations().
    buildPresentations();
    // The hub is a singleton with a life of its own. Naming this window as the receiver makes Qt
    // drop the connection when the window goes.
    connect(&QuickLookHub::instance(), &QuickLookHub::openInDefaultApplicationRequested, this,
            &MainWindow::openInDefaultApplication);

    connect(&viewModel, &ShellViewModel::stateChanged, this, &MainWindow::viewModelStateChanged);
    connect(&viewModel, &ShellViewModel::presentationRequested, this, &MainWindow::openPresentation);
    connect(&viewModel, &ShellViewModel::presentationClosed, this, &MainWindow::closePresentation);
    // Going through setLocalSearchText() clears the field, the stored text and the model's search
    // together, instead of the field alone.
    connect(bucketSelection_, &BucketSelectionController::searchTextsCleared, this,
            [this] { setLocalSearchText(QString()); });
    connect(bucketSelection_, &BucketSelectionController::selectedBucketItemsChanged, this,
            &MainWindow::updateDetail);
    connect(settingsManager_, &AppSettingsManager::settingsChanged, this, &MainWindow::applyShortcutTexts);
    // One signal carries the notifications by name, so names that match neither branch are
    // ignored.
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::notificationPosted, this,
            [this](const QString& name) {
                if (name == QLatin1String(openUploadPopoverNotification))
                    setShowingUploadPopover(true);
                else if (name == QLatin1String(refreshRequested))
                    handleRefreshRequested();
            });
    // The signal reports other states too, such as losing the focus. The work runs each time the
    // application becomes active again, not just at launch.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleApplicationDidBecomeActive();
    });

    subtitleClockTimer_ = new QTimer(this);
    // The subtitle is computed against a stored clock that moves once a minute. Refreshes between
    // two ticks therefore give the same text for the same model state.
    subtitleClockTimer_->setInterval(60 * 1000);
    connect(subtitleClockTimer_, &QTimer::timeout, this,
            [this] { setSubtitleClock(std::chrono::system_clock::now()); });
    subtitleClockTimer_->start();

    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    stallTimer_->setInterval(defaultStallTime);
    connect(stallTimer_, &QTimer::timeout, this, [this] {
        // Asks the model again rather than assuming the listing still runs: if it ended in the
        // meantime, the message stays off.
        serverStalled_ = viewModel_->isLoadingObjects();
        updateDetail();
    });

    // These are the starting values that viewModelStateChanged() compares with. Without them, an
    // upload already running when the window is made would count as newly started at the first
    // signal and open the uploads list.
    lastUploading_ = viewModel.isUploading();
    lastLoadingObjects_ = viewModel.isLoadingObjects();
    lastSelectedBucket_ = viewModel.selectedBucket();
    applyShortcutTexts();
    updateDetail();
    updateToolbar();
}

// Dialogs parented to the window are deleted by the base class destructors, when the members their
// handlers use are already gone. The connections therefore have to be cut here, while
// openPresentations_ still exists.
MainWindow::~MainWindow() {
    // Dialogs close without running their dismissal against a half-destroyed window.
    for (auto& dialog : openPresentations_)
        if (dialog)
            dialog->disconnect(this);
}

// Creates the widget tree from the outside in: central widget, splitter, then the sidebar column
// and the three detail pages. The placeholders hold the positions until setSidebarWidget(),
// setFileListWidget() and setInspectorWidget() replace them, so the window works before those
// parts exist.
void MainWindow::buildLayout() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainContent"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setObjectName(QStringLiteral("mainSplitter"));
    // Dragging the handle stops at the minimum width instead of folding a side away. Hiding the
    // sidebar is left to toggleSidebar().
    splitter_->setChildrenCollapsible(false);
    centralLayout->addWidget(splitter_);

    sidebarColumn_ = new QWidget(splitter_);
    sidebarColumn_->setObjectName(QStringLiteral("sidebarColumn"));
    sidebarColumn_->setMinimumWidth(sidebarMinimumWidth);
    sidebarColumn_->setMaximumWidth(sidebarMaximumWidth);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn_);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebarContent_ = placeholder(sidebarColumn_, "sidebarPlaceholder");
    sidebarLayout->addWidget(sidebarContent_);
    // Escape in the sidebar never closes the open bucket: a key meant for a dialog that has not yet taken
    // the focus would lose the folder the user was in. The filter field handles its own Escape.

    detailStack_ = new QStackedWidget(splitter_);
    detailStack_->setObjectName(QStringLiteral("detailColumn"));

    emptyPage_ = new QWidget(detailStack_);
    // detailPageName() returns the object name of the current page, so a page's name is part of
    // what callers see and not just a label.
    emptyPage_->setObjectName(QStringLiteral("empty"));
    {
        auto* layout = new QVBoxLayout(emptyPage_);
        layout->setSpacing(8);
        auto* icon = new QLabel(emptyPage_);
        icon->setObjectName(QStringLiteral("emptyStateIcon"));
        ShellIcons::tag(icon, QStringLiteral("tray.full"));
        icon->setPixmap(ShellIcons::icon(QStringLiteral("tray.full")).pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        // The title and the description stay without text here; updateDetail() fills them in
        // depending on whether there is a connection.
        emptyTitle_ = new QLabel(emptyPage_);
        emptyTitle_->setObjectName(QStringLiteral("emptyStateTitle"));
        emptyTitle_->setFont(scaledFont(font(), 1.4, QFont::DemiBold));
        emptyTitle_->setAlignment(Qt::AlignCenter);
        emptyDescription_ = secondaryLabel(QString(), emptyPage_);
        emptyDescription_->setObjectName(QStringLiteral("emptyStateDescription"));
        emptyDescription_->setAlignment(Qt::AlignCenter);
        emptyDescription_->setWordWrap(true);
        layout->addStretch();
        layout->addWidget(icon);
        layout->addWidget(emptyTitle_);
        layout->addWidget(emptyDescription_);
        layout->addStretch();
    }
    detailStack_->addWidget(emptyPage_);

    filesPage_ = new QWidget(detailStack_);
    filesPage_->setObjectName(QStringLiteral("files"));
    // Drag events go to the nearest widget under the pointer that accepts drops. Enabling this on
    // the page covers the children that do not accept drops themselves, and the filter installed
    // next then decides about each event.
    filesPage_->setAcceptDrops(true);
    filesPage_->installEventFilter(this);
    {
        auto* layout = new QVBoxLayout(filesPage_);
        layout->setContentsMargins(0, 0, 0, 0);
        // The split view is given holders rather than the contents, so a list or an inspector can
        // be swapped without touching the split. The setters find the holders again as widget 0
        // and widget 1, which ties them to this order: list first, inspector second.
        auto* listHolder = new QWidget(filesPage_);
        listHolder->setLayout(new QVBoxLayout);
        listHolder->layout()->setContentsMargins(0, 0, 0, 0);
        fileListContent_ = placeholder(listHolder, "fileListPlaceholder");
        listHolder->layout()->addWidget(fileListContent_);
        auto* inspectorHolder = new QWidget(filesPage_);
        inspectorHolder->setObjectName(QStringLiteral("filePreviewInspector"));
        inspectorHolder->setAccessibleName(QStringLiteral("filePreviewInspector"));
        inspectorHolder->setLayout(new QVBoxLayout);
        inspectorHolder->layout()->setContentsMargins(0, 0, 0, 0);
        inspectorContent_ = placeholder(inspectorHolder, "inspectorPlaceholder");
        inspectorHolder->layout()->addWidget(inspectorContent_);
        // The file list beside the preview column; the column's width is kept across launches.
        previewSplit_ = new PreviewSplitView(listHolder, inspectorHolder, viewModel_->isPreviewPanelVisible(),
                                             settingsManager_->userDefaults(), filesPage_);
        previewSplit_->setObjectName(QStringLiteral("previewSplit"));
        layout->addWidget(previewSplit_);
    }
    detailStack_->addWidget(filesPage_);

    ssoPage_ = new QWidget(detailStack_);
    ssoPage_->setObjectName(QStringLiteral("ssoExpired"));
    {
        auto* layout = new QVBoxLayout(ssoPage_);
        layout->setContentsMargins(40, 0, 40, 0);
        layout->setSpacing(12);
        auto* icon = new QLabel(ssoPage_);
        ShellIcons::tag(icon, QStringLiteral("exclamationmark.triangle.fill"));
        icon->setPixmap(ShellIcons::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(44, 44));
        icon->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(QStringLiteral("SSO session expired"), ssoPage_);
        title->setFont(scaledFont(font(), 1.4, QFont::DemiBold));
        title->setAlignment(Qt::AlignCenter);
        auto* text =
            secondaryLabel(QStringLiteral("Log in again to continue using this connection"), ssoPage_);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        auto* login = new QPushButton(QStringLiteral("Log in again"), ssoPage_);
        login->setObjectName(QStringLiteral("ssoLoginAgainButton"));
        login->setDefault(true);
        login->setMinimumHeight(32);
        connect(login, &QPushButton::clicked, this, [this] {
            // updateDetail() stores the connection before it shows this page; without one there is
            // nothing to log in to.
            if (!ssoPageDataSource_)
                return;
            // Copied because the calls below may change the model. A resulting updateDetail()
            // could store a different connection, and the edit sheet must still open for the one
            // that was clicked.
            const DataSource dataSource = *ssoPageDataSource_;
            ShellEvents::track("connection.sso_expired_detail_login");
            viewModel_->handleSSOExpiredLogin();
            presentEditConnection(dataSource);
        });
        layout->addStretch();
        layout->addWidget(icon);
        layout->addWidget(title);
        layout->addWidget(text);
        layout->addSpacing(4);
        layout->addWidget(login, 0, Qt::AlignCenter);
        layout->addStretch();
    }
    detailStack_->addWidget(ssoPage_);

    splitter_->addWidget(sidebarColumn_);
    splitter_->addWidget(detailStack_);
    // With stretch 0 against 1, the extra width of a growing window goes to the detail side and
    // the sidebar keeps its width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({sidebarIdealWidth, 820});
    setCentralWidget(central);

    // A child of the central widget but in no layout, so it can cover the sidebar and the detail
    // side while the toolbar stays free.
    previewLoadingOverlay_ = new PreviewLoadingOverlay(central);
    previewLoadingOverlay_->hide();
    // A model without a notification manager gets no toast container, which is why
    // layoutOverlays() tests toasts_ before using it.
    if (NotificationManager* manager = viewModel_->notificationManager())
        toasts_ = new NotificationContainer(manager, central);
}

namespace {

// How long the toolbar's titles keep room their texts no longer need.
constexpr int titlesShrinkDelay = 300;

} // namespace

void MainWindow::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar_->setObjectName(QStringLiteral("mainToolBar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // Buttons placed in the bar with addWidget() do not take this style over, so each of them sets
    // it again for itself.
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setIconSize(QSize(18, 18));
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* titles = new QWidget(toolbar_);
    auto* titlesLayout = new QVBoxLayout(titles);
    titlesLayout->setContentsMargins(8, 2, 8, 2);
    titlesLayout->setSpacing(0);
    titleLabel_ = new QLabel(QStringLiteral("Ferrowyn"), titles);
    titleLabel_->setObjectName(QStringLiteral("windowTitleLabel"));
    titleLabel_->setFont(scaledFont(font(), 1.05, QFont::DemiBold));
    subtitleLabel_ = secondaryLabel(QString(), titles);
    subtitleLabel_->setObjectName(QStringLiteral("windowSubtitleLabel"));
    // An empty subtitle keeps its line: the toolbar, and the sidebar and list under it, never move
    // when a bucket's counts arrive.
    QSizePolicy keepLine = subtitleLabel_->sizePolicy();
    keepLine.setRetainSizeWhenHidden(true);
    subtitleLabel_->setSizePolicy(keepLine);
    titlesLayout->addWidget(titleLabel_);
    titlesLayout->addWidget(subtitleLabel_);
    toolbar_->addWidget(titles);
    titles_ = titles;
    titlesShrink_ = new QTimer(this);
    titlesShrink_->setSingleShot(true);
    titlesShrink_->setInterval(titlesShrinkDelay);
    connect(titlesShrink_, &QTimer::timeout, this, [this] { fitTitles(true); });
    // Sets a first fixed size at once. Later calls read it back as the minimum size and compare
    // the new texts with it.
    fitTitles(true);

    auto* spacer = new QWidget(toolbar_);
    // The expanding width pushes everything added after this point to the right edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    versionsSlot_ = new QWidget(toolbar_);
    versionsSlot_->setLayout(new QHBoxLayout);
    versionsSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    // A widget in a QToolBar is shown and hidden through its action, not through the widget
    // itself, so the returned action is kept.
    versionsSlotAction_ = toolbar_->addWidget(versionsSlot_);
    versionsSlotAction_->setVisible(false);

    // A button whose label turns into a small busy indicator while its work runs.
    auto busyButton = [this](const QString& name, const QString& text, const QString& symbol,
                             QWidget** busy) {
        // The holder switches between two pages of equal size. Only the pointer to the holder goes
        // out through busy; the button is the return value.
        auto* holder = new QStackedWidget(toolbar_);
        auto* button = new QToolButton(holder);
        button->setObjectName(name);
        button->setAccessibleName(name);
        button->setText(text);
        button->setIcon(ShellIcons::icon(symbol));
        ShellIcons::tag(button, symbol);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        auto* indicator = new QWidget(holder);
        // The suffix matters for the upload button: buildToolbar() looks up "uploadButtonProgress"
        // and eventFilter() recognises clicks by that name.
        indicator->setObjectName(name + QStringLiteral("Progress"));
        auto* indicatorLayout = new QHBoxLayout(indicator);
        indicatorLayout->setContentsMargins(6, 0, 6, 0);
        auto* bar = new QProgressBar(indicator);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(40, 6);
        indicatorLayout->addWidget(bar, 0, Qt::AlignCenter);
        // The button must be page 0 and the indicator page 1, because updateToolbar() selects them
        // by index.
        holder->addWidget(button);
        holder->addWidget(indicator);
        holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Taking the size from the button keeps the neighbouring buttons still when the narrower
        // indicator takes its place.
        holder->setFixedSize(button->sizeHint());
        *busy = holder;
        // Actions in this list are visible only while a bucket is open; updateToolbar() switches
        // them as a group.
        bucketToolbarActions_.append(toolbar_->addWidget(holder));
        return button;
    };
    refreshButton_ = busyButton(QStringLiteral("refreshButton"), QStringLiteral("Refresh"),
                                QStringLiteral("arrow.clockwise"), &refreshBusy_);
    connect(refreshButton_, &QToolButton::clicked, this, [this] {
        QPointer<ShellViewModel> viewModel = viewModel_;
        // The lambda captures nothing and takes the pointer as a parameter. Parameters are copied
        // into the coroutine's frame, while captures would stay in this temporary lambda and be
        // gone after the first suspension. The returned task is dropped: a QCoro task starts at
        // once and runs on by itself.
        [](QPointer<ShellViewModel> vm) -> QCoro::Task<> {
            if (vm) {
                auto refreshCurrentBucketTask = vm->refreshCurrentBucket(true);
                co_await std::move(refreshCurrentBucketTask);
            }
        }(viewModel);
    });
    uploadButton_ = busyButton(QStringLiteral("uploadButton"), QStringLiteral("Upload"),
                               QStringLiteral("arrow.up.circle"), &uploadBusy_);
    connect(uploadButton_, &QToolButton::clicked, this, &MainWindow::uploadButtonPressed);
    // The picker chooses files; a folder (with everything in it) comes through the button's menu.
    auto* uploadMenu = new QMenu(uploadButton_);
    QAction* uploadFolder = uploadMenu->addAction(QStringLiteral("Upload folder..."));
    uploadFolder->setObjectName(QStringLiteral("uploadFolderAction"));
    connect(uploadFolder, &QAction::triggered, this, [this] {
        // Tested before the folder picker opens, so nobody chooses a folder that cannot be
        // uploaded.
        if (!viewModel_->canUploadFiles())
            return notAvailable(QStringLiteral("Uploading"));
        // An empty list means that nothing was chosen, and no upload starts.
        const QStringList paths = UITestEnvironment::chooseUploadFolder(this);
        if (!paths.isEmpty())
            viewModel_->uploadFiles(paths);
    });
    uploadButton_->setMenu(uploadMenu);
    // The main part of the button still emits clicked() for choosing files; only the arrow beside
    // it opens the menu.
    uploadButton_->setPopupMode(QToolButton::MenuButtonPopup);
    // The menu arrow makes the button wider than it was when busyButton() measured it, so the
    // holder has to be sized again or it would cut the button off.
    uploadBusy_->setFixedSize(uploadButton_->sizeHint());
    // The progress bar that stands in for the button while files go up opens their list when clicked.
    if (QWidget* progress = uploadBusy_->findChild<QWidget*>(QStringLiteral("uploadButtonProgress"))) {
        progress->setCursor(Qt::PointingHandCursor);
        // A plain QWidget has no clicked signal, so the mouse release is caught in eventFilter().
        progress->installEventFilter(this);
    }

    newFolderButton_ = new QToolButton(toolbar_);
    newFolderButton_->setObjectName(QStringLiteral("createFolderMenuButton"));
    newFolderButton_->setAccessibleName(QStringLiteral("createFolderMenuButton"));
    newFolderButton_->setText(QStringLiteral("New folder"));
    newFolderButton_->setIcon(ShellIcons::icon(QStringLiteral("folder.badge.plus")));
    ShellIcons::tag(newFolderButton_, QStringLiteral("folder.badge.plus"));
    newFolderButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newFolderButton_->setAutoRaise(true);
    newFolderButton_->setToolTip(QStringLiteral("Create new folder"));
    connect(newFolderButton_, &QToolButton::clicked, this, [this] {
        ShellEvents::track("folder.create_sheet_open", {{"source", "toolbar"}});
        // Sets a flag instead of creating the dialog here; syncPresentations() then builds it and
        // resets the flag when it closes.
        setWindowState([this] { showingCreateFolderSheet_ = true; });
    });
    bucketToolbarActions_.append(toolbar_->addWidget(newFolderButton_));
    // The separator belongs to the group as well, so no stray line is left in the bar when the
    // bucket closes.
    bucketToolbarActions_.append(toolbar_->addSeparator());

    previewToggle_ = new QToolButton(toolbar_);
    previewToggle_->setObjectName(QStringLiteral("previewToggleButton"));
    previewToggle_->setAccessibleName(QStringLiteral("previewToggleButton"));
    previewToggle_->setText(QStringLiteral("Preview"));
    previewToggle_->setIcon(ShellIcons::icon(QStringLiteral("sidebar.right")));
    ShellIcons::tag(previewToggle_, QStringLiteral("sidebar.right"));
    previewToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    previewToggle_->setCheckable(true);
    previewToggle_->setAutoRaise(true);
    // Connected to clicked(), not toggled(): updateToolbar() sets the checked state from the
    // model, and toggled() would send that back to the model and record a button press that nobody
    // made.
    connect(previewToggle_, &QToolButton::clicked, this, [this](bool checked) {
        ShellEvents::track("app.toggle_preview_button");
        viewModel_->setPreviewPanelVisible(checked);
    });
    bucketToolbarActions_.append(toolbar_->addWidget(previewToggle_));

    searchField_ = new QLineEdit(toolbar_);
    searchField_->setObjectName(QStringLiteral("fileSearchField"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedWidth(220);
    searchField_->addAction(ShellIcons::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    searchField_->installEventFilter(this);
    // textChanged() is also emitted when setLocalSearchText() writes the field itself; the flag
    // stops that echo from coming back in.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!updatingSearchField_)
            setLocalSearchText(text);
    });
    searchFieldAction_ = toolbar_->addWidget(searchField_);

    // Has no key yet; applyShortcutTexts() assigns it from the settings, now and after every
    // change of them.
    searchShortcut_ = new QShortcut(this);
    connect(searchShortcut_, &QShortcut::activated, this, &MainWindow::activateFileSearch);
}

void MainWindow::setMenus(const QList<QMenu*>& menus) {
    // QMenuBar::addMenu() takes no ownership of the menus, so they must be kept alive elsewhere
    // for as long as the window shows them.
    for (QMenu* menu : menus)
        menuBar()->addMenu(menu);
    // Registered after the loop, so the updater is handed a menu bar that already has its menus.
    MenuShortcutUpdater::shared().registerMenuBar(menuBar());
}

// Runs once from the constructor and again whenever the settings change. It needs the toolbar to
// be built.
void MainWindow::applyShortcutTexts() {
    const ShortcutsSettings& shortcuts = settingsManager_->settings().shortcuts;
    searchField_->setPlaceholderText(QStringLiteral("Search files (") +
                                     shortcuts.searchFiles.displayString() + QStringLiteral(")"));
    // The active key comes from the withoutSharedKeys() copy, while the visible texts use the
    // settings as stored, so the two need not agree.
    searchShortcut_->setKey(MenuShortcutUpdater::commandKeySequence(shortcuts.withoutSharedKeys().searchFiles));
    refreshButton_->setToolTip(QStringLiteral("Refresh files (") + shortcuts.refresh.displayString() +
                               QStringLiteral(")"));
    // The preview button's tooltip also names a shortcut, and that text is written in
    // updateToolbar().
    updateToolbar();
}

// ---- state from the view model ----

void MainWindow::viewModelStateChanged() {
    // The signal only says that something changed. What changed is found by comparing with the
    // values kept from the last run.
    const bool uploading = viewModel_->isUploading();
    const bool loading = viewModel_->isLoadingObjects();
    std::optional<S3BucketSummary> bucket = viewModel_->selectedBucket();
    const bool uploadingChanged = uploading != lastUploading_;
    // A change of bucket counts as a new listing even when loading stays true throughout: going
    // from one loading bucket to another restarts the wait from zero.
    const bool listingChanged = loading != lastLoadingObjects_ || bucket != lastSelectedBucket_;
    // Stored before the handlers run. A handler may change the model and bring on another signal;
    // the nested run then finds no difference and does not handle the same change twice.
    lastUploading_ = uploading;
    lastLoadingObjects_ = loading;
    lastSelectedBucket_ = std::move(bucket);
    if (uploadingChanged)
        handleUploadingChange(uploading);
    // A listing that waits longer than the stall time says so, rather than a spinner alone; it is timed
    // again from the start of each listing, and the words go when it ends.
    if (listingChanged) {
        // Has to come before updateDetail(), since the subtitle written there shows the stall
        // message for as long as this flag is set.
        serverStalled_ = false;
        if (loading)
            stallTimer_->start();
        else
            stallTimer_->stop();
    }
    updateDetail();
    updateToolbar();
    syncPresentations();
}

// Finds the bucket that the detail side stands for. The bucket open in the model wins if its
// recorded connection is missing or equals the current one. If it was opened from connection A
// while B is now current, pairing it with B would be wrong, and the sidebar selection is asked
// instead. The result can be empty.
std::optional<BucketActionTarget> MainWindow::currentBucketActionTarget() const {
    const ShellViewModel& model = *viewModel_;
    if (model.selectedBucket()) {
        if (model.currentDataSource() &&
            (!model.selectedBucketDataSourceId() ||
             *model.selectedBucketDataSourceId() == model.currentDataSource()->id))
            return BucketActionTarget{*model.selectedBucket(), *model.currentDataSource()};
    }
    return bucketSelection_->bucketActionTargetForSelection(bucketSelection_->selectedBucketItems());
}

// Rewrites the whole detail side from the model and can be called at any time after construction.
// The page is chosen by a chain of tests in which the first match returns: a bucket, a bucket
// being switched to, a connection that needs a login, and finally the empty page.
void MainWindow::updateDetail() {
    const ShellViewModel& model = *viewModel_;
    // The sidebar is locked for as long as the model names a bucket that is being moved.
    sidebarColumn_->setEnabled(!model.activeMoveBucketName().has_value());
    setWindowTitle(DetailText::title(model));
    titleLabel_->setText(DetailText::title(model));
    subtitleLabel_->setText(subtitleText());
    // Hiding the label costs no height, because its size policy retains the space.
    subtitleLabel_->setVisible(!subtitleLabel_->text().isEmpty());
    // Passing false lets longer texts have their room at once but puts off any narrowing, so quick
    // changes of text do not make the toolbar jitter.
    fitTitles(false);
    previewSplit_->setSideVisible(model.isPreviewPanelVisible());
    // Compared first so that the overlay is placed and raised only on a change. A widget outside
    // any layout has no useful size until layoutOverlays() gives it one.
    if (previewLoadingOverlay_->isVisible() != model.isLoadingPreview()) {
        previewLoadingOverlay_->setVisible(model.isLoadingPreview());
        layoutOverlays();
    }

    const auto showSso = [this](const DataSource& dataSource) {
        // Stored before the page is shown, because the page's login button acts on this value.
        ssoPageDataSource_ = dataSource;
        detailStack_->setCurrentWidget(ssoPage_);
    };
    if (const auto target = currentBucketActionTarget()) {
        // A failed login outranks an open bucket: its files page would have nothing to show until
        // the user has logged in again.
        if (model.bucketLoadErrorRequiresLoginDataSourceIds().contains(target->dataSource.id))
            showSso(target->dataSource);
        else
            detailStack_->setCurrentWidget(filesPage_);
        return;
    }
    // Between two buckets there may be no target for a moment. Staying on the files page avoids a
    // flash of the empty page.
    if (model.isSwitchingBucket() && bucketSelection_->transitioningBucket()) {
        detailStack_->setCurrentWidget(filesPage_);
        return;
    }
    // Covers a connection that needs a login before any bucket has been selected.
    if (model.currentDataSource() &&
        model.bucketLoadErrorRequiresLoginDataSourceIds().contains(model.currentDataSource()->id)) {
        showSso(*model.currentDataSource());
        return;
    }
    emptyTitle_->setText(model.isConnected() ? QStringLiteral("Select a bucket")
                                             : QStringLiteral("Connect to S3"));
    emptyDescription_->setText(model.isConnected()
                                   ? QStringLiteral("Choose a bucket from the sidebar to view its contents")
                                   : QStringLiteral("Add a connection from the sidebar to get started"));
    detailStack_->setCurrentWidget(emptyPage_);
}

QString MainWindow::detailPageName() const {
    return detailStack_->currentWidget()->objectName();
}

// Derives every button state from the model on each call and keeps nothing of its own, so repeated
// calls do no harm.
void MainWindow::updateToolbar() {
    const ShellViewModel& model = *viewModel_;
    const bool bucketOpen = model.selectedBucket().has_value();
    for (QAction* action : bucketToolbarActions_)
        action->setVisible(bucketOpen);
    // The slot also stays hidden while nothing has been put into it, or it would leave a gap.
    versionsSlotAction_->setVisible(bucketOpen && versionsSlot_->layout()->count() > 0);
    searchFieldAction_->setVisible(bucketOpen);

    // The cast relies on busyButton() having stored a QStackedWidget in this QWidget pointer; page
    // 0 is the button and page 1 the indicator.
    static_cast<QStackedWidget*>(refreshBusy_)->setCurrentIndex(model.isLoadingObjects() ? 1 : 0);
    refreshButton_->setEnabled(model.isConnected() && !model.isLoadingObjects());
    static_cast<QStackedWidget*>(uploadBusy_)->setCurrentIndex(model.isUploading() ? 1 : 0);
    // A running upload keeps the control enabled even without a connection, because it then opens
    // the uploads list. A blocked move disables it in either case: uploading but blocked gives
    // false.
    const bool uploadEnabled =
        (model.isConnected() || model.isUploading()) && !model.isSelectedBucketMoveBlocked();
    uploadButton_->setEnabled(uploadEnabled);
    // The indicator is a sibling of the button, not its child, so the holder needs the enabled
    // state and the tooltip too.
    uploadBusy_->setEnabled(uploadEnabled);
    uploadBusy_->setToolTip(model.isUploading() ? QStringLiteral("View uploads")
                                                : QStringLiteral("Upload files"));
    uploadButton_->setToolTip(uploadBusy_->toolTip());
    newFolderButton_->setEnabled(model.isConnected() && !model.isSelectedBucketMoveBlocked());
    previewToggle_->setEnabled(model.isConnected());
    previewToggle_->setChecked(model.isPreviewPanelVisible());
    const QString shortcut = settingsManager_->settings().shortcuts.togglePreview.displayString();
    previewToggle_->setToolTip((model.isPreviewPanelVisible() ? QStringLiteral("Hide preview panel (")
                                                              : QStringLiteral("Show preview panel (")) +
                               shortcut + QStringLiteral(")"));
}

QString MainWindow::subtitleText() const {
    // The stall message replaces the normal subtitle entirely until the listing ends or another
    // one starts.
    if (serverStalled_)
        return notRespondingText;
    return DetailText::detailSubtitle(*viewModel_, subtitleClock_);
}

void MainWindow::setStallTime(std::chrono::milliseconds time) {
    // On a running QTimer this also starts the wait again from the beginning with the new length.
    stallTimer_->setInterval(time);
}

void MainWindow::setSubtitleClock(TimePoint clock) {
    subtitleClock_ = clock;
    subtitleLabel_->setText(subtitleText());
    fitTitles(false);
}

// Grows the titles at once and narrows them only after a delay. From a fixed 200 by 36, a wish for
// 240 is granted immediately. A wish for 150 starts the timer, whose handler calls back with
// shrink set to true. If the text needs 200 again before that, the timer stops and nothing has
// moved.
void MainWindow::fitTitles(bool shrink) {
    const QSize wanted = titles_->sizeHint();
    // setFixedSize() sets the minimum and maximum alike, so the minimum is the size given last.
    const QSize size = titles_->minimumSize();
    // A different height is applied at once in both directions; only a smaller width waits.
    const bool grows = wanted.width() > size.width() || wanted.height() != size.height();
    if (grows || (shrink && wanted != size)) {
        // The size becomes exact now, so a narrowing still waiting has nothing left to do.
        titlesShrink_->stop();
        titles_->setFixedSize(wanted);
    } else if (wanted.width() < size.width()) {
        // Starting a running timer begins the delay anew, so the room is given up only after the
        // texts have been left alone for the full time.
        titlesShrink_->start();
    } else {
        titlesShrink_->stop();
    }
}

// ---- sidebar-raised state ----

void MainWindow::setWindowState(const std::function<void()>& change) {
    // Changes to the window's own dialog state go through here, so that the dialogs follow right
    // away. The function runs before this call returns, which is why callers may capture their
    // parameters by reference.
    change();
    syncPresentations();
}

void MainWindow::presentConnectView() {
    setWindowState([this] { showingConnectView_ = true; });
}

void MainWindow::presentEditConnection(const DataSource& dataSource) {
    // The optional is both the data and the signal: having a value means that the sheet is wanted.
    // If the sheet is already open, it stays as it was built, and only the stored value changes.
    setWindowState([&] { dataSourceToEdit_ = dataSource; });
}

// Both fields are needed for the alert to appear. Closing it resets only the flag; the connection
// stays stored until the next request replaces it.
void MainWindow::presentDeleteConnection(const DataSource& dataSource) {
    setWindowState([&] {
        dataSourceToDelete_ = dataSource;
        showingDeleteConfirmation_ = true;
    });
}

// A single sign-on connection leads to an explanatory alert, and its data is not stored for the
// code sheet.
void MainWindow::presentQuickConnectQR(const DataSource& dataSource, bool isSingleSignOn) {
    setWindowState([&] {
        if (isSingleSignOn)
            showingQuickConnectSSOUnsupportedAlert_ = true;
        else
            dataSourceForQuickConnectQR_ = dataSource;
    });
}

void MainWindow::presentCreateBucket() {
    setWindowState([this] { showingCreateBucketSheet_ = true; });
}

// The list is moved in and stays in the member while the alert is open, where the message, the
// events and the delete task read it.
void MainWindow::presentBulkBucketDelete(std::vector<BucketActionTarget> targets) {
    setWindowState([&] {
        bulkBucketDeleteTargets_ = std::move(targets);
        showingBulkBucketDeleteConfirmation_ = true;
    });
}

void MainWindow::presentConnectionDetails(const DataSource& dataSource) {
    setWindowState([&] { connectionDetailsDataSource_ = dataSource; });
}

// Repeating the same text does nothing. The event carries only the length of the text, and
// clearing the filter records no event.
void MainWindow::setBucketSearchText(const QString& text) {
    if (text == bucketSearchText_)
        return;
    bucketSearchText_ = text;
    if (!text.isEmpty())
        ShellEvents::track("bucket.filter_search", {{"query_length", characterCount(text)}});
}

void MainWindow::clearBucketSelectionOnEscape() {
    const auto count = static_cast<std::int64_t>(bucketSelection_->selectedBucketItems().size());
    // Without a selection there is nothing to undo, so no event is recorded either.
    if (count == 0)
        return;
    ShellEvents::track("bucket.selection_clear_escape", {{"item_count", count}});
    bucketSelection_->setSelectedBucketItems({});
}

// ---- search, drops, uploads ----

QString MainWindow::localSearchText() const {
    return localSearchText_;
}

// Serves both typing and calls from code. The field is brought into line before the stored text is
// compared, so a field that has drifted is corrected even when the search itself does not change.
void MainWindow::setLocalSearchText(const QString& text) {
    if (searchField_->text() != text) {
        // setText() emits textChanged() before it returns. The flag covers exactly that moment, so
        // the handler does not start a second search.
        updatingSearchField_ = true;
        searchField_->setText(text);
        updatingSearchField_ = false;
    }
    if (text == localSearchText_)
        return;
    // Stored before the handler runs, because the handler may call back in here with an empty
    // text; that inner call must see the new value in order to recognise its own as a change.
    localSearchText_ = text;
    handleFileSearchTextChange(text);
}

void MainWindow::handleFileSearchTextChange(const QString& text) {
    const ShellViewModel& model = *viewModel_;
    const bool versions = model.isShowingVersions();
    if (!text.isEmpty()) {
        ShellEvents::track("file.search",
                           {{"query_length", characterCount(text)}, {"is_versions", versions}});
        // In a bucket that needs the prompt, the typed text is not searched. Typing "a" stores
        // "a", lands here, empties the field and the model's search, and asks the user first. A
        // search among versions skips the prompt.
        if (!versions && model.shouldPromptLargeBucketSearch()) {
            // Both are copied before the search is cleared, so the alert names the bucket and the
            // connection that the text was typed for.
            const auto bucket = model.selectedBucket();
            const auto dataSource = model.currentDataSource();
            // Re-enters this method with an empty text. That inner call skips the branch for
            // non-empty text, so the recursion ends after one step.
            setLocalSearchText(QString());
            viewModel_->setSearchText(QString());
            // If either is missing, the text is still cleared but no alert appears.
            if (bucket && dataSource)
                viewModel_->presentLargeBucketSearchAlert(*bucket, dataSource->id);
            return;
        }
    }
    viewModel_->setSearchText(text);
}

void MainWindow::activateFileSearch() {
    ShellEvents::track("file.search_open");
    // The first use only moves the focus into the field. Used again while the search is already
    // active, it also selects the text, so that typing replaces it.
    if (!isSearchPresented_ || !searchField_->isVisible()) {
        isSearchPresented_ = true;
        searchField_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

// The result tells eventFilter() whether to accept the drop. False means that this place takes no
// files at the moment.
bool MainWindow::handleFileDrop(const QList<QUrl>& urls) {
    const ShellViewModel& model = *viewModel_;
    if (!model.isConnected() || !model.selectedBucket() || model.isSelectedBucketMoveBlocked())
        return false;
    if (!viewModel_->canUploadFiles()) {
        if (NotificationManager* manager = viewModel_->notificationManager())
            manager->warning(QStringLiteral("Uploading is not available yet"),
                             QStringLiteral("Nothing was uploaded."));
        // Counts as handled, since the user has been given an answer, although nothing was
        // uploaded.
        return true;
    }
    QStringList paths;
    // Addresses that are not local files are skipped without a message; a drop made up only of
    // those is accepted and uploads nothing.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    if (!paths.isEmpty())
        viewModel_->uploadFiles(paths);
    return true;
}

void MainWindow::uploadButtonPressed() {
    // During an upload the same control opens the list of uploads instead of choosing more files.
    if (viewModel_->isUploading()) {
        ShellEvents::track("upload.popover_open");
        setShowingUploadPopover(true);
        return;
    }
    // No file picker for files that could not be uploaded.
    if (!viewModel_->canUploadFiles()) {
        notAvailable(QStringLiteral("Uploading"));
        return;
    }
    const QStringList paths = UITestEnvironment::chooseUploadURLs(this);
    if (!paths.isEmpty())
        viewModel_->uploadFiles(paths);
}

void MainWindow::setShowingUploadPopover(bool showing) {
    // Also ends a loop: hiding the popover sends a Hide event, eventFilter() calls this method
    // with false again, and the value already matches. For that to work, the flag has to be set
    // before hide() is called.
    if (showing == showingUploadPopover_)
        return;
    showingUploadPopover_ = showing;
    if (showing)
        showUploadPopover();
    else if (uploadPopover_)
        uploadPopover_->hide();
    handleUploadPopoverChange(showing);
}

namespace {

// While the uploads list is open, a press anywhere outside it closes it and still reaches what was
// clicked (a popup window would swallow that click), and Escape closes it.
class OutsidePressCloser : public QObject {
public:
    // A child of the popover, so Qt removes the filter together with it. The opener is kept
    // separately because its own click handler sets the state, and a press on it should not be
    // taken for one outside.
    OutsidePressCloser(QWidget* popover, QWidget* opener, std::function<void()> close)
        : QObject(popover), popover_(popover), opener_(opener), close_(std::move(close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // As a filter on the application this sees the events of all its objects, so the cheapest
        // test comes first.
        if (!popover_->isVisible())
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* widget = qobject_cast<QWidget*>(watched);
            const bool inside = widget && (popover_->isAncestorOf(widget) || widget == popover_ ||
                                           (opener_ && (opener_ == widget || opener_->isAncestorOf(widget))));
            // Presses in other windows, such as a dialog, do not count. The close is put off to
            // the next turn of the event loop, so the press first reaches what was clicked; naming
            // the popover as context cancels the call if it has been destroyed by then.
            if (widget && !inside && widget->window() == popover_->window())
                QTimer::singleShot(0, popover_, close_);
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                   qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->window() == popover_->window()) {
            // Returning true uses the key up, so that one Escape does not also clear the search
            // field or trigger something else in the window.
            close_();
            return true;
        }
        return false;
    }

private:
    // A plain pointer is enough, as this object is the popover's child and goes with it. The
    // opener belongs to the toolbar, hence the QPointer.
    QWidget* popover_;
    QPointer<QWidget> opener_;
    std::function<void()> close_;
};

} // namespace

void MainWindow::showUploadPopover() {
    // Built at the first opening and reused afterwards. A factory set by setUploadViewFactory()
    // after that has no effect on the existing list.
    if (!uploadPopover_) {
        // Drawn over the window's content rather than as a popup window of its own.
        auto* popover = new QFrame(this);
        popover->setAutoFillBackground(true);
        popover->setObjectName(QStringLiteral("uploadPopover"));
        popover->setFrameShape(QFrame::StyledPanel);
        // The fixed size makes the width known before the first show, and the placement below
        // depends on it.
        popover->setFixedSize(420, 360);
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* content = uploadViewFactory_ ? uploadViewFactory_(popover) : nullptr;
        if (!content) {
            auto* label = secondaryLabel(QStringLiteral("No uploads"), popover);
            label->setAlignment(Qt::AlignCenter);
            content = label;
        }
        layout->addWidget(content);
        // Reports the Hide event to MainWindow::eventFilter(), so the flag follows however the
        // popover came to be hidden.
        popover->installEventFilter(this);
        qApp->installEventFilter(
            new OutsidePressCloser(popover, uploadBusy_, [this] { setShowingUploadPopover(false); }));
        uploadPopover_ = popover;
    }
    if (isVisible()) {
        const QPoint below = uploadBusy_->mapTo(this, QPoint(uploadBusy_->width() / 2, uploadBusy_->height()));
        // Centres the popover under the button but keeps 4 pixels from the window edges. In a
        // window 1100 wide, a button centred at 950 would give 740, which is limited to 1100 - 420
        // - 4 = 676. The inner max keeps the upper bound from falling below 4 in a narrow window,
        // where std::clamp would be undefined.
        const int left = std::clamp(below.x() - uploadPopover_->width() / 2, 4,
                                    std::max(4, width() - uploadPopover_->width() - 4));
        uploadPopover_->move(left, below.y() + 4);
        uploadPopover_->show();
        uploadPopover_->raise();
    }
}

// When uploads begin, the list opens. When they end with the list closed, the model may clear them
// at once; with the list open they stay readable, and closing it makes the same call in
// handleUploadPopoverChange().
void MainWindow::handleUploadingChange(bool uploading) {
    if (uploading)
        setShowingUploadPopover(true);
    if (!showingUploadPopover_)
        viewModel_->clearUploadsIfIdle();
}

void MainWindow::handleUploadPopoverChange(bool showing) {
    if (!showing && !showingUploadPopover_)
        viewModel_->clearUploadsIfIdle();
}

// ---- system events ----

void MainWindow::handleRefreshRequested() {
    // Does the same as the toolbar's refresh button, with the pointer again passed as a parameter
    // so that it outlives the lambda.
    [](QPointer<ShellViewModel> vm) -> QCoro::Task<> {
        if (vm) {
            auto refreshCurrentBucketTask = vm->refreshCurrentBucket(true);
            co_await std::move(refreshCurrentBucketTask);
        }
    }(viewModel_);
}

void MainWindow::handleApplicationDidBecomeActive() {
    [](QPointer<ShellViewModel> vm) -> QCoro::Task<> {
        if (!vm)
            co_return;
        co_await vm->promptExternalEditUploadsIfNeeded();
        // The wait above may have returned to the event loop for a while, and the model may have
        // been destroyed during it. The pointer is therefore tested a second time.
        if (vm)
            co_await vm->refreshRestoringObjects();
    }(viewModel_);
}

void MainWindow::handleThermalStateChange(int thermalState) {
    // Values below 2 are ignored; from 2 upwards the response is the same as to memory pressure.
    if (thermalState >= 2)
        viewModel_->trimCachesToSelectedBucket();
}

void MainWindow::handleMemoryPressure() {
    if (viewModel_)
        viewModel_->trimCachesToSelectedBucket();
}

void MainWindow::toggleSidebar() {
    // Uses isHidden() rather than isVisible(), which is also false while the window itself is not
    // shown; toggling then could never hide the sidebar.
    sidebarColumn_->setVisible(sidebarColumn_->isHidden());
}

bool MainWindow::isSidebarVisible() const {
    return !sidebarColumn_->isHidden();
}

// ---- content of other parts ----

void MainWindow::setSidebarWidget(QWidget* sidebar) {
    replaceContent(sidebarContent_, sidebar, sidebarColumn_);
}

void MainWindow::setFileListWidget(QWidget* fileList) {
    replaceContent(fileListContent_, fileList, previewSplit_->widget(0));
}

void MainWindow::setInspectorWidget(QWidget* inspector) {
    replaceContent(inspectorContent_, inspector, previewSplit_->widget(1));
}

void MainWindow::setVersionsToolbarWidget(QWidget* versionsButton) {
    // The slot starts empty, so there is nothing to replace and no member to update; the null
    // pointer skips that part of the helper.
    QWidget* none = nullptr;
    replaceContent(none, versionsButton, versionsSlot_);
    // The slot becomes visible only once it has content, and that test is made in updateToolbar().
    updateToolbar();
}

void MainWindow::setSheetFactory(SheetFactory factory) {
    // Used each time a sheet is built, so a factory set late still serves the sheets opened after
    // it.
    sheetFactory_ = std::move(factory);
}

void MainWindow::setUploadViewFactory(WidgetFactory factory) {
    uploadViewFactory_ = std::move(factory);
}

void MainWindow::setBulkDeleteBucketsTask(std::function<void(const std::vector<BucketActionTarget>&)> task) {
    bulkDeleteBucketsTask_ = std::move(task);
}

// ---- presentations ----

QMessageBox* MainWindow::makeAlert(const QString& title, const QString& message,
                                   std::vector<AlertButton> buttons) {
    // The box is returned without being shown. The caller adds deletion on close, records it in
    // openPresentations_ and opens it.
    auto* box = new QMessageBox(this);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    // The title reads as a heading and the message keeps a readable width instead of a narrow column.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"
                                      "QLabel#qt_msgbox_informativelabel { min-width: 340px; }"));
    // Shared because the connection below has to keep the map after this method returns. The
    // connection ends with the box, and the map goes with it.
    auto actions = std::make_shared<QHash<QAbstractButton*, std::function<void()>>>();
    for (AlertButton& entry : buttons) {
        QPushButton* button = box->addButton(entry.text, entry.role);
        if (entry.destructive)
            button->setProperty("destructive", true);
        if (entry.isDefault)
            box->setDefaultButton(button);
        // Ties Escape to this button, so that leaving with the key runs the same action as
        // clicking it.
        if (entry.role == QMessageBox::RejectRole)
            box->setEscapeButton(button);
        actions->insert(button, std::move(entry.action));
    }
    // The button's action runs before the presentation's state is reset (finished comes after).
    connect(box, &QMessageBox::buttonClicked, box, [actions](QAbstractButton* button) {
        // A button without an action yields an empty function here and is passed over.
        if (auto action = actions->value(button))
            action();
    });
    return box;
}

// Asks the factory first and otherwise returns null, for some kinds after telling the user that
// the feature is not available. Callers take null as a normal answer: syncPresentations() resets
// the state behind it, and openPresentation() simply stops.
QDialog* MainWindow::makeSheet(SheetRequest request) {
    QDialog* dialog = sheetFactory_ ? sheetFactory_(request, this) : nullptr;
    if (dialog) {
        // Blocks only this window while the sheet is open, not the whole application.
        dialog->setWindowModality(Qt::WindowModal);
        return dialog;
    }
    // The sheets of subsystems still to come: the request is answered, never dropped in silence.
    switch (request.sheet) {
    case Sheet::quickConnectQR:
        notAvailable(QStringLiteral("Quick connect"));
        break;
    case Sheet::uploadCompletion:
        notAvailable(QStringLiteral("Uploading"));
        break;
    case Sheet::presignedURL:
        notAvailable(QStringLiteral("Sharing links"));
        break;
    case Sheet::quickEdit:
    case Sheet::externalEditUpload:
        notAvailable(QStringLiteral("Editing files"));
        break;
    case Sheet::restoreArchive:
        notAvailable(QStringLiteral("Restoring archived files"));
        break;
    case Sheet::changeStorageClass:
    case Sheet::storageClassReport:
        notAvailable(QStringLiteral("Changing storage classes"));
        break;
    default:
        break;
    }
    return nullptr;
}

void MainWindow::notAvailable(const QString& what) {
    if (NotificationManager* manager = viewModel_->notificationManager())
        manager->info(what + QStringLiteral(" is not available yet"));
}

// Lists the dialogs driven by the window's own flags, along with the one for large bucket
// indexing. The functions read their state when called, not now. When several conditions hold at
// once, the dialogs open in the order of this list.
void MainWindow::buildPresentations() {
    // Captured by value in the entries below, as they run long after this local has gone.
    const auto sheet = [this](Sheet kind) {
        SheetRequest request;
        request.sheet = kind;
        return request;
    };
    auto& p = presentations_;

    p.push_back({QStringLiteral("connect"), [this] { return showingConnectView_; },
                 [=, this] { return makeSheet(sheet(Sheet::connect)); },
                 [this] { showingConnectView_ = false; }});
    p.push_back({QStringLiteral("editConnection"), [this] { return dataSourceToEdit_.has_value(); },
                 [=, this] {
                     auto request = sheet(Sheet::editConnection);
                     request.dataSource = dataSourceToEdit_;
                     return makeSheet(request);
                 },
                 [this] { dataSourceToEdit_.reset(); }});
    p.push_back({QStringLiteral("quickConnectQR"),
                 [this] { return dataSourceForQuickConnectQR_.has_value(); },
                 [=, this] {
                     auto request = sheet(Sheet::quickConnectQR);
                     request.dataSource = dataSourceForQuickConnectQR_;
                     return makeSheet(request);
                 },
                 [this] { dataSourceForQuickConnectQR_.reset(); }});
    p.push_back({QStringLiteral("connectionLog"), [this] { return connectionDetailsDataSource_.has_value(); },
                 [=, this] {
                     auto request = sheet(Sheet::connectionLog);
                     request.dataSource = connectionDetailsDataSource_;
                     return makeSheet(request);
                 },
                 [this] { connectionDetailsDataSource_.reset(); }});
    p.push_back({QStringLiteral("deleteConnection"),
                 [this] { return showingDeleteConfirmation_ && dataSourceToDelete_.has_value(); },
                 [this]() -> QDialog* {
                     // The button works on this copy, so it deletes the connection that the
                     // message names even if another one is stored while the alert is open.
                     const DataSource dataSource = *dataSourceToDelete_;
                     return makeAlert(QStringLiteral("Delete connection"),
                                      QStringLiteral("Are you sure you want to delete \u201c") +
                                          QString::fromStdString(dataSource.name) +
                                          QStringLiteral("\u201d? This action cannot be undone."),
                                      {{QStringLiteral("Delete"), QMessageBox::DestructiveRole, true, true,
                                        [this, dataSource] {
                                            ShellEvents::track("connection.delete_confirm");
                                            viewModel_->removeDataSource(dataSource);
                                        }},
                                       {QStringLiteral("Cancel"), QMessageBox::RejectRole, false, false,
                                        [] { ShellEvents::track("connection.delete_cancel"); }}});
                 },
                 [this] { showingDeleteConfirmation_ = false; }});
    p.push_back(
        {QStringLiteral("bulkBucketDelete"), [this] { return showingBulkBucketDeleteConfirmation_; },
         [this]() -> QDialog* {
             const auto count = static_cast<std::int64_t>(bulkBucketDeleteTargets_.size());
             const QString message =
                 QStringLiteral("Are you sure you want to delete %1 bucket%2? This action cannot be undone.")
                     .arg(count)
                     .arg(count == 1 ? QString() : QStringLiteral("s"));
             return makeAlert(
                 QStringLiteral("Delete buckets"), message,
                 {{QStringLiteral("Delete"), QMessageBox::DestructiveRole, true, true,
                   [this] {
                       ShellEvents::track(
                           "bucket.bulk_delete_confirm",
                           {{"item_count", static_cast<std::int64_t>(bulkBucketDeleteTargets_.size())}});
                       // The task receives a reference to the member, which the next request
                       // overwrites. Work that goes on after the call returns needs its own copy.
                       if (bulkDeleteBucketsTask_)
                           bulkDeleteBucketsTask_(bulkBucketDeleteTargets_);
                   }},
                  {QStringLiteral("Cancel"), QMessageBox::RejectRole, false, false, [this] {
                       ShellEvents::track(
                           "bucket.bulk_delete_cancel",
                           {{"item_count", static_cast<std::int64_t>(bulkBucketDeleteTargets_.size())}});
                       // Cleared only after the event has taken the count. Confirming, by
                       // contrast, leaves the list in place.
                       bulkBucketDeleteTargets_.clear();
                   }}});
         },
         [this] { showingBulkBucketDeleteConfirmation_ = false; }});
    p.push_back({QStringLiteral("quickConnectSSOUnsupported"),
                 [this] { return showingQuickConnectSSOUnsupportedAlert_; },
                 [this]() -> QDialog* {
                     return makeAlert(QStringLiteral("Not supported"),
                                      QStringLiteral("Quick connect does not support SSO connections yet"),
                                      {{QStringLiteral("OK"), QMessageBox::RejectRole, false, true, [] {
                                            ShellEvents::track(
                                                "connection.quick_connect_qr_sso_unsupported_dismiss");
                                        }}});
                 },
                 [this] { showingQuickConnectSSOUnsupportedAlert_ = false; }});
    p.push_back({QStringLiteral("createBucket"), [this] { return showingCreateBucketSheet_; },
                 [=, this] { return makeSheet(sheet(Sheet::createBucket)); },
                 [this] { showingCreateBucketSheet_ = false; }});
    p.push_back({QStringLiteral("createFolder"), [this] { return showingCreateFolderSheet_; },
                 [=, this] {
                     auto request = sheet(Sheet::createFolder);
                     // Read when the sheet is built, so the folder is meant for the bucket open at
                     // that moment.
                     request.bucket = viewModel_->selectedBucket();
                     return makeSheet(request);
                 },
                 [this] { showingCreateFolderSheet_ = false; }});
    p.push_back({QStringLiteral("largeBucketIndexing"),
                 [this] { return viewModel_->isLargeBucketIndexing(); },
                 [=, this] {
                     auto request = sheet(Sheet::largeBucketIndexing);
                     // The sheet's own cancel action. It and the handler for closing both ask
                     // whether indexing still runs, so once the model reports it as over, the
                     // second of them neither cancels nor records the event again.
                     request.onCancel = [this] {
                         if (!viewModel_ || !viewModel_->isLargeBucketIndexing())
                             return;
                         ShellEvents::track("bucket.large_indexing_cancel");
                         viewModel_->cancelLargeBucketIndexing();
                     };
                     return makeSheet(request);
                 },
                 // The user closed the sheet: cancel indexing only while it still runs.
                 [this] {
                     // syncPresentations() also calls this when no sheet could be made, so
                     // indexing that cannot be shown is cancelled.
                     if (!viewModel_->isLargeBucketIndexing())
                         return;
                     ShellEvents::track("bucket.large_indexing_cancel");
                     viewModel_->cancelLargeBucketIndexing();
                 }});
}

// Compares each entry's condition with the dialogs that are open, opening what is wanted and
// closing what no longer is. Calling it without any change has no effect.
void MainWindow::syncPresentations() {
    // Building, dismissing or closing a dialog can change state and lead back here. A nested call
    // only leaves a note, and the outer loop makes another pass, so the list is never walked by
    // two calls at once.
    if (syncing_) {
        resyncPending_ = true;
        return;
    }
    syncing_ = true;
    do {
        // Reset before the pass, so that a request made during it is kept for the next round.
        resyncPending_ = false;
        for (const Presentation& presentation : presentations_) {
            const bool presented = presentation.isPresented();
            // The QPointer is null both for an unknown key and for a dialog that has been
            // destroyed, so either case counts as not open.
            QPointer<QDialog> open = openPresentations_.value(presentation.key);
            if (presented && !open) {
                QDialog* dialog = presentation.build();
                if (!dialog) {
                    // Without this the condition would stay true and each later pass would try to
                    // build the same dialog. The extra round picks up whatever the reset has
                    // changed.
                    presentation.dismissed();
                    resyncPending_ = true;
                    continue;
                }
                // Closing deletes the dialog, so each presentation is built anew from the state of
                // that moment.
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setProperty("presentationKey", presentation.key);
                openPresentations_.insert(presentation.key, dialog);
                const QString key = presentation.key;
                // Copied so that the handler below does not depend on a reference into the table.
                const auto dismissed = presentation.dismissed;
                connect(dialog, &QDialog::finished, this, [this, key, dismissed] {
                    // The order matters: the dialog is forgotten first, then its state is reset,
                    // and only then is the table compared again. With the state still set, that
                    // comparison would open a fresh copy.
                    openPresentations_.remove(key);
                    dismissed();
                    syncPresentations();
                });
                // open() returns at once, unlike exec(), so the loop can go on and the result
                // arrives through finished().
                dialog->open();
            } else if (!presented && open) {
                // Its state was reset elsewhere: close without running its dismissal.
                openPresentations_.remove(presentation.key);
                open->disconnect(this);
                open->close();
            }
        }
    } while (resyncPending_);
    syncing_ = false;
}

namespace {

// The name each sheet or alert of the view model carries as its "presentationKey".
QString presentationKey(PresentationKind kind) {
    // There is no default, so a compiler can warn when a new kind is added without a name.
    switch (kind) {
    case PresentationKind::ssoExpiredAlert:
        return QStringLiteral("ssoExpired");
    case PresentationKind::largeBucketAlert:
        return QStringLiteral("largeBucket");
    case PresentationKind::uploadCompletion:
        return QStringLiteral("uploadCompletion");
    case PresentationKind::presignedURL:
        return QStringLiteral("presignedURL");
    case PresentationKind::quickEdit:
        return QStringLiteral("quickEdit");
    case PresentationKind::externalEditUpload:
        return QStringLiteral("externalEditUpload");
    case PresentationKind::restoreSheet:
        return QStringLiteral("restoreArchive");
    case PresentationKind::storageClassSheet:
        return QStringLiteral("changeStorageClass");
    case PresentationKind::storageClassReport:
        return QStringLiteral("storageClassReport");
    case PresentationKind::archivedFileAlert:
        return QStringLiteral("archivedFile");
    }
    return {};
}

MainWindow::Sheet sheetOf(PresentationKind kind) {
    switch (kind) {
    case PresentationKind::uploadCompletion:
        return MainWindow::Sheet::uploadCompletion;
    case PresentationKind::presignedURL:
        return MainWindow::Sheet::presignedURL;
    case PresentationKind::quickEdit:
        return MainWindow::Sheet::quickEdit;
    case PresentationKind::externalEditUpload:
        return MainWindow::Sheet::externalEditUpload;
    case PresentationKind::restoreSheet:
        return MainWindow::Sheet::restoreArchive;
    case PresentationKind::storageClassSheet:
        return MainWindow::Sheet::changeStorageClass;
    default:
        // The alert kinds do not get this far, because makePresentation() answers them first,
        // which leaves storageClassReport for this branch. A new sheet kind without its own case
        // would open as the report too.
        return MainWindow::Sheet::storageClassReport;
    }
}

} // namespace

// Three kinds of request become alerts; the others are passed on to the sheet factory. The button
// actions capture copies, since the request is only a reference and they run after this method has
// returned.
QDialog* MainWindow::makePresentation(const PresentationRequest& request) {
    if (const auto* expired = std::get_if<SSOExpiredAlertRequest>(&request)) {
        const std::optional<DataSource> dataSource = expired->dataSource;
        return makeAlert(QStringLiteral("SSO connection expired"), QStringLiteral("Please login SSO again"),
                         {{QStringLiteral("Login"), QMessageBox::AcceptRole, false, true,
                           [this, dataSource] {
                               ShellEvents::track("connection.sso_expired_login_button");
                               // Without a known connection there is nothing to edit, so the
                               // button only records the event and closes the alert.
                               if (!dataSource)
                                   return;
                               viewModel_->handleSSOExpiredLogin();
                               presentEditConnection(*dataSource);
                           }},
                          {QStringLiteral("Cancel"), QMessageBox::RejectRole, false, false, [this] {
                               ShellEvents::track("connection.sso_expired_cancel_button");
                               viewModel_->cancelSSOExpiredAlert();
                           }}});
    }
    if (const auto* large = std::get_if<LargeBucketAlertRequest>(&request)) {
        return makeAlert(QString::fromStdString(large->title), QString::fromStdString(large->message),
                         {{QString::fromStdString(large->confirmTitle), QMessageBox::AcceptRole, false, true,
                           [this] {
                               ShellEvents::track("bucket.large_alert_confirm");
                               // Runs detached like the refresh, with the model passed as a
                               // parameter and tested before use.
                               [](QPointer<ShellViewModel> model) -> QCoro::Task<> {
                                   if (model)
                                       co_await model->confirmLargeBucketAlert();
                               }(viewModel_);
                           }},
                          {QStringLiteral("Cancel"), QMessageBox::RejectRole, false, false, [this] {
                               ShellEvents::track("bucket.large_alert_cancel");
                               viewModel_->clearPendingLargeBucketAlert();
                           }}});
    }
    if (const auto* archived = std::get_if<ArchivedFileAlertRequest>(&request)) {
        const ArchivedFileAlertRequest block = *archived;
        std::vector<AlertButton> buttons;
        // The restore button appears only if the file can be restored. Cancel is the default
        // exactly when it stands alone; with both present, neither is marked as default here.
        if (block.canRestore)
            buttons.push_back(
                {QStringLiteral("Restore..."), QMessageBox::AcceptRole, false, false,
                 [this, block] { viewModel_->presentRestoreSheetForObject(block.object, block.action); }});
        buttons.push_back({QStringLiteral("Cancel"), QMessageBox::RejectRole, false, !block.canRestore,
                           [] { ShellEvents::track("object.archived_blocked_dismiss"); }});
        return makeAlert(QStringLiteral("Archived file"), QString::fromStdString(block.message),
                         std::move(buttons));
    }
    SheetRequest sheet;
    sheet.sheet = sheetOf(kindOf(request));
    // The whole request travels with the sheet, so the factory can read the details that belong to
    // its kind.
    sheet.presentation = request;
    return makeSheet(std::move(sheet));
}

// Opens a dialog for a single request. Unlike the table's entries it has no condition to keep in
// step, so closing the dialog only removes it from the list, and what follows is up to the buttons
// or the sheet.
void MainWindow::openPresentation(const PresentationRequest& request) {
    const PresentationKind kind = kindOf(request);
    // A newer request of the kind takes the place of the sheet open for it.
    closePresentation(kind);
    QDialog* dialog = makePresentation(request);
    if (!dialog)
        return;
    const QString key = presentationKey(kind);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty("presentationKey", key);
    openPresentations_.insert(key, dialog);
    connect(dialog, &QDialog::finished, this, [this, key, shown = QPointer<QDialog>(dialog)] {
        // Removes the entry only if it still belongs to this dialog; by then a newer one may have
        // been stored under the same key.
        if (openPresentations_.value(key) == shown)
            openPresentations_.remove(key);
    });
    dialog->open();
}

// Closes the dialog of one kind on the model's behalf. Nothing happens if none is open or it has
// already been deleted.
void MainWindow::closePresentation(PresentationKind kind) {
    const QString key = presentationKey(kind);
    QPointer<QDialog> open = openPresentations_.take(key);
    if (!open)
        return;
    // Cut before closing, so that close() does not run the finished handler for an entry already
    // taken out.
    open->disconnect(this);
    open->close();
}

QMessageBox* MainWindow::currentAlert() const {
    // Goes through both kinds of dialogs and skips the sheets. If several alerts are open, the
    // first in the container's order is returned.
    for (const auto& dialog : openPresentations_)
        if (auto* box = qobject_cast<QMessageBox*>(dialog.data()))
            return box;
    return nullptr;
}

// ---- window events ----

void MainWindow::closeEvent(QCloseEvent* event) {
    // A guard that returns false keeps the window open, and its frame is not saved. Without a
    // guard, closing is allowed.
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    // Saved before the base class closes the window, while its position and size are still
    // current.
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindow::saveFrame() {
    settingsManager_->userDefaults().setValue(QString::fromLatin1(frameDefaultsKey), saveGeometry());
}

void MainWindow::restoreFrame() {
    const QVariant stored = settingsManager_->userDefaults().value(QString::fromLatin1(frameDefaultsKey));
    // At the first launch there is no stored value, and another type would not be a frame; in both
    // cases the window keeps its initial size.
    if (stored.typeId() == QMetaType::QByteArray)
        restoreGeometry(stored.toByteArray()); // a frame it cannot read leaves the first size
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    layoutOverlays();
    // Emitted on each show, so a receiver that wants only the first has to see to that itself.
    emit contentShown();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutOverlays();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Icons are drawn from the palette's colours and, unlike text roles, do not follow a change of
    // appearance by themselves.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    // Another font or style gives the titles another size; they take it after the change is through.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(
            this, [this] { fitTitles(true); }, Qt::QueuedConnection);
}

// Searches the whole window, including widgets inserted later. Buttons without a symbol name, such
// as those that Qt places in a line edit, are left alone.
void MainWindow::refreshIcons() {
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QString symbol = button->property(ShellIcons::symbolProperty).toString();
        if (!symbol.isEmpty())
            button->setIcon(ShellIcons::icon(symbol, palette()));
    }
}

void MainWindow::layoutOverlays() {
    // Null until buildLayout() has set the central widget.
    if (QWidget* central = centralWidget()) {
        // The overlay is a child of the central widget, so that widget's own rectangle needs no
        // conversion.
        previewLoadingOverlay_->setGeometry(central->rect());
        if (previewLoadingOverlay_->isVisible())
            previewLoadingOverlay_->raise();
        // Raised last, so notifications remain readable above the loading overlay.
        if (toasts_)
            toasts_->raise();
    }
}

// Handles the events of the files page, the search field, the uploads list and the upload
// indicator in one place. Returning true uses an event up; the rest goes on to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filesPage_) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. Moves are
            // answered as well, because conditions can change while the pointer is over the page.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const ShellViewModel& model = *viewModel_;
            if (drag->mimeData()->hasUrls() && model.isConnected() && model.selectedBucket() &&
                !model.isSelectedBucketMoveBlocked())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // Checks the conditions again, since the connection or the bucket may have changed
            // after the last drag event.
            if (handleFileDrop(drop->mimeData()->urls()))
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
    } else if (watched == searchField_) {
        // Escape is used up only when there is text to clear; on an empty field, or with a
        // modifier held, it goes on to other handlers.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier &&
            !searchField_->text().isEmpty()) {
            setLocalSearchText(QString());
            return true;
        }
        // Focus changes are only noted and still reach the field. Leaving it with text inside
        // keeps the search marked as active, so the next shortcut selects that text.
        if (event->type() == QEvent::FocusIn)
            isSearchPresented_ = true;
        else if (event->type() == QEvent::FocusOut && searchField_->text().isEmpty())
            isSearchPresented_ = false;
    } else if (watched == uploadPopover_ && event->type() == QEvent::Hide) {
        // Covers hiding that did not start in setShowingUploadPopover(), for instance when the
        // whole window is hidden.
        setShowingUploadPopover(false);
    } else if (watched->objectName() == QLatin1String("uploadButtonProgress") &&
               event->type() == QEvent::MouseButtonRelease) {
        // Acts as a click on the upload button, which opens the list during an upload.
        uploadButtonPressed();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Preview open requests

void MainWindow::openInDefaultApplication(const PreviewedObject& shown, const QUrl&) {
    // Never the preview's own copy, which goes with the next selection while the other application
    // still has it open: the object opens from the lasting download cache, as the file list's Open does.
    emit openObjectRequested(shown.object, shown.scope);
}

} // namespace ferrowyn
