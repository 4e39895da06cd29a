#pragma once

#include "app/jobs/OperationScope.h"
#include "app/model/S3ObjectSummary.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace ferrowyn {

class S3Service;
class S3ViewModel;

// The Preview command: after the "Preview file" question, downloads one object into a Quick Look copy
// with a "Preparing preview" progress and announces it ("presentQuickLookPreview"), so the file list
// shows it in its Quick Look panel; a folder is downloaded as the file list's download does. Made once
// per window session; at start it removes copies left by processes that are gone, and at its end its own.
class ModalPreview : public QObject {
    Q_OBJECT
public:
    explicit ModalPreview(S3ViewModel& viewModel, QObject* parent = nullptr);
    ~ModalPreview() override;

    // Returns at once; the download runs in the background.
    void showModalPreview(const S3ObjectSummary& object);

private:
    // Where the object is read from: the bucket and service on show when the preview was asked for.
    struct Source {
        std::string bucket;
        std::shared_ptr<S3Service> service;
        // The connection and bucket as they were, which the preview's "Open" reads from again.
        OperationScope scope;
        // The window the preview was asked in, which shows it.
        QPointer<QWidget> window;
    };
    void previewWithQuickLook(const S3ObjectSummary& object);
    // Asks, then downloads the object for the preview; an archived object is refused by the view model.
    void loadQuickLook(const S3ObjectSummary& object, const Source& source);
    void fetchQuickLook(const S3ObjectSummary& object, const Source& source);

    S3ViewModel& viewModel_;
};

} // namespace ferrowyn
