#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace ferrowyn {

class S3ViewModel;

// Offers to upload the edits made to an object in another application: Later, Open file or Upload.
// It shows the session the view model's prompt names and keeps no state of its own; each button
// calls one operation of the view model and closes the dialog (Upload once the upload is done).
// With no such session it closes as soon as it is shown.
class ExternalEditUploadDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExternalEditUploadDialog(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // The summary line: the type (the object's extension, else the local copy's) and the local size.
    QString summaryText() const;
    QString locationText() const;
    QPushButton* laterButton() const { return later_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* uploadButton() const { return upload_; }

    void postpone();
    void openFile();
    void upload();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateState();
    bool isUploading() const;

    S3ViewModel& viewModel_;
    bool hasSession_ = false;
    QLabel* summary_ = nullptr;
    QLabel* location_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* upload_ = nullptr;
};

} // namespace ferrowyn
