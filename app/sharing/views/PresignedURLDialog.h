#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QDialog>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ferrowyn {

class S3ViewModel;

// The sheet in which a person chooses how long a share link of the object stays valid before it is
// made. It edits the view model's share-link duration (kept between openings) and makes the link with
// S3ViewModel::copyShareLink.
class PresignedURLDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr double longestLifetime = 604800; // seven days, the longest a SigV4 link lives

    PresignedURLDialog(S3ViewModel& viewModel, S3ObjectSummary target, QWidget* parent = nullptr);

    // Seconds of one unit: "minutes" 60, "hours" 3600, "days" 86400; any other text 3600.
    static double unitFactor(const std::string& unit);
    // The typed duration when it is a number greater than 0: the whole text, without surrounding white
    // space, read as a decimal or exponent number (the words for infinity included). Else none.
    static std::optional<double> durationValue(const std::string& text);
    // The typed lifetime is longer than a link can be signed for.
    static bool exceedsSevenDays(const std::string& text, const std::string& unit);
    // The lifetime a valid, not too long choice makes the link for; none when the choice is refused.
    static std::optional<double> chosenSeconds(const std::string& text, const std::string& unit);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cancel();
    void copyLink();
    void updateWarning();

    S3ViewModel& viewModel_;
    S3ObjectSummary target_;
    QLineEdit* durationField_ = nullptr;
    QComboBox* unitPicker_ = nullptr;
    QWidget* warning_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
};

} // namespace ferrowyn
