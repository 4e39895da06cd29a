#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QObject>

namespace ferrowyn {

class S3ViewModel;

// The Preview command: downloads one object into a Quick Look copy and announces it
// ("presentQuickLookPreview"), so the file list shows it in its Quick Look panel. Made once per
// window session; at start it removes copies left by processes that are gone, and at its end its own.
class ModalPreview : public QObject {
    Q_OBJECT
public:
    explicit ModalPreview(S3ViewModel& viewModel, QObject* parent = nullptr);
    ~ModalPreview() override;

    // Returns at once; the download runs in the background.
    void showModalPreview(const S3ObjectSummary& object);

private:
    void previewWithQuickLook(const S3ObjectSummary& object);
    // Asks before the download when the settings say so, then loads.
    void confirmAndLoad(const S3ObjectSummary& object);
    // Downloads the object for the preview; an archived object is refused by the view model.
    void loadQuickLook(const S3ObjectSummary& object);

    S3ViewModel& viewModel_;
};

} // namespace ferrowyn
