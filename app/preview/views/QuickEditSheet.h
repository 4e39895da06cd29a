#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QDialog>
#include <QPlainTextEdit>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ferrowyn {

class S3ViewModel;

// The text view of the quick editor: reports every edit the user makes, and takes a new text from the
// model only when it differs from what it shows.
class EditableTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit EditableTextEditor(QWidget* parent = nullptr);
    // Writes `text` unless it is already shown; no change is reported for it.
    void showText(const QString& text);

signals:
    void textEdited(const QString& text);

private:
    bool isUpdating_ = false;
};

// The quick editor's sheet: a header naming the object, the text, and Close, "Edit in default app" and
// "Save & upload". Everything it shows comes from the view model's quick-edit state, and it closes when
// that state says the sheet is no longer shown.
class QuickEditSheet : public QDialog {
    Q_OBJECT
public:
    explicit QuickEditSheet(S3ViewModel& viewModel, QWidget* parent = nullptr);

    std::optional<S3ObjectSummary> editingObject() const;
    bool isPreparing() const;
    QString titleText() const;
    QString subtitleText() const;
    QString countText() const;
    // What the sheet says of a text it shows read-only; empty when the text is editable.
    QString readOnlyText() const;
    // "preparing", "editor" or "unavailable".
    QString contentState() const;
    EditableTextEditor* editor() const { return editor_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* defaultAppButton() const { return defaultApp_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* readOnlyLabel() const { return readOnly_; }

    void requestClose();
    void save();
    void openInDefaultApp();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateState();

    S3ViewModel& viewModel_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* readOnly_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* preparing_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* unavailable_ = nullptr;
    EditableTextEditor* editor_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* defaultApp_ = nullptr;
    QPushButton* save_ = nullptr;
    bool shownOnce_ = false;
    bool isClosing_ = false;
};

} // namespace ferrowyn
