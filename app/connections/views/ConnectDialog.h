/*
 * Declares the widget side of the connection form: a dialog that borrows a ConnectView and keeps
 * pointers to the labels, fields and buttons shown for it. Connection data belongs in the view;
 * what is kept here is widgets and a little display bookkeeping. Qt drives the dialog through the
 * three virtual hooks it overrides, for showing, rejecting and filtering events.
 */
#pragma once

#include <QDialog>
#include <QStringList>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace ferrowyn {

class ConnectView;

// The sheet that adds or edits one connection: a column of sections over a ConnectView, which
// holds all state. Closing it in any way cancels what the form still runs.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog does not own the form; the form must outlive it.
    explicit ConnectDialog(ConnectView& form, QWidget* parent = nullptr);
    ~ConnectDialog() override;

    ConnectView& form() const { return *form_; }

    // QDialog sends Escape here, and closing the window of a visible dialog as well, so one
    // override covers both ways out.
    void reject() override;

protected:
    // Qt sends a show event each time the dialog is shown, not just the first time, so work meant
    // to run once needs a flag.
    void showEvent(QShowEvent* event) override;
    // Returning true stops the event before the watched object sees it; false lets it through as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildNameSection(QWidget* parent);
    void buildProviderSection(QWidget* parent);
    void buildAuthSection(QWidget* parent);
    void buildProfileSection(QWidget* parent);
    void buildKeysSection(QWidget* parent);
    void buildCustomDomainSection(QWidget* parent);
    void buildRegionSection(QWidget* parent);
    void buildBucketsSection(QWidget* parent);
    void buildFooter();
    void refresh();
    void fitToContent();
    void rebuildChips();
    void rebuildRegionItems();
    void showProfilePicker();
    void showPopover(QWidget* anchor, const QString& text);

    ConnectView* form_;
    bool appeared_ = false;
    bool fitPending_ = false;

    // The widget pointers start null, so code that can run before the sections are built must not
    // dereference them.
    QLabel* title_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QComboBox* providerPicker_ = nullptr;
    QLabel* providerHelpLink_ = nullptr;
    QWidget* authSection_ = nullptr;
    QButtonGroup* authGroup_ = nullptr;
    QWidget* profileSection_ = nullptr;
    QLabel* noProfilesLabel_ = nullptr;
    QWidget* profileRow_ = nullptr;
    QPushButton* profilePickerButton_ = nullptr;
    QLabel* profilePickerText_ = nullptr;
    QPushButton* ssoLoginButton_ = nullptr;
    QFrame* ssoStatus_ = nullptr;
    QWidget* ssoCodeBox_ = nullptr;
    QLabel* ssoCodeLabel_ = nullptr;
    QWidget* ssoURLBox_ = nullptr;
    QLabel* ssoURLLabel_ = nullptr;
    QWidget* keysSection_ = nullptr;
    QLineEdit* endpointField_ = nullptr;
    QLabel* singleBucketNote_ = nullptr;
    QWidget* httpWarning_ = nullptr;
    QWidget* locationalNote_ = nullptr;
    QLineEdit* accessKeyField_ = nullptr;
    QLineEdit* secretKeyField_ = nullptr;
    QWidget* customDomainSection_ = nullptr;
    QLineEdit* customDomainField_ = nullptr;
    QComboBox* regionPicker_ = nullptr;
    QLineEdit* customRegionField_ = nullptr;
    QLabel* r2RegionNote_ = nullptr;
    QCheckBox* loadAllBuckets_ = nullptr;
    QWidget* manualBuckets_ = nullptr;
    QWidget* chips_ = nullptr;
    QStringList shownChips_;
    QLineEdit* bucketInput_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QWidget* resultRow_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    int shownRegionProvider_ = -1;
};

} // namespace ferrowyn
