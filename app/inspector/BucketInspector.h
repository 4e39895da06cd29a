#pragma once

#include "app/inspector/InspectorBlocks.h"

#include <QList>
#include <QPair>
#include <QString>

namespace ferrowyn {

class S3ViewModel;

// The open bucket when nothing is selected: its name, connection, counts, size, last synchronisation
// and the folder shown. Read-only; built from the view model as it is now.
class BucketInspector : public InspectorPage {
    Q_OBJECT
public:
    explicit BucketInspector(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // What the page of the view model as it is now shows, read without making the page: its title and
    // its rows as label and value, in order (titleText and rows of the page made now).
    struct Facts {
        QString title;
        QList<QPair<QString, QString>> rows;
    };
    static Facts factsOf(const S3ViewModel& viewModel);
    // Shows newer facts (of this bucket, or of the bucket opened since) in place of those on the page,
    // keeping the page itself.
    void showFacts(const Facts& facts);
};

} // namespace ferrowyn
