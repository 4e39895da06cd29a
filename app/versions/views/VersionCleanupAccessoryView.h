#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace ferrowyn {

// The accessory of the auto-delete and clean-up prompts: a box of an optional "Delete after" row and an
// "Always keep" row, an optional "Also remove deleted files permanently" checkbox, an optional orange
// warning with an optional "Learn more" link, and an optional note.
class VersionCleanupAccessoryView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::vector<int> dayChoices;        // empty: no days row
        std::optional<int> preselectedDays; // none: 30 when offered, else the first choice
        int preselectedKeep = 0;
        bool showsDeletedFilesCheckbox = false;
        std::optional<QString> warningText;
        std::function<void()> warningLink; // none: the warning has no "Learn more"
        std::optional<QString> footnote;
    };

    // The keep counts always offered.
    static const std::vector<int>& keepChoices();
    // "Current version only", "Current + 1 old version", "Current + n old versions".
    static QString keepTitle(int keep);
    // The accessory's width.
    static constexpr int accessoryWidth = 308;

    explicit VersionCleanupAccessoryView(Options options, QWidget* parent = nullptr);

    // The day counts and keep counts offered, ascending.
    const std::vector<int>& dayOptions() const { return dayOptions_; }
    const std::vector<int>& keepOptions() const { return keepOptions_; }
    // 30 without choices; the first choice when nothing valid is selected.
    int selectedDays() const;
    // 0 when nothing valid is selected.
    int selectedKeep() const;
    // False when the checkbox is hidden, whatever its state.
    bool includesDeletedFiles() const;

    QComboBox* daysPopup() const { return days_; }
    QComboBox* keepPopup() const { return keep_; }
    QCheckBox* deletedFilesCheckbox() const { return deleted_; }
    QPushButton* learnMoreButton() const { return learnMore_; }

private:
    QWidget* makeRow(const QString& title, QComboBox* control);
    QWidget* makeBox(const std::vector<QWidget*>& views, const QColor& fill);
    QWidget* makeWarningRow(const QString& text);
    static QLabel* makeSmallLabel(const QString& text, int width, QWidget* parent);
    void openWarningLink();

    std::vector<int> dayOptions_;
    std::vector<int> keepOptions_;
    std::function<void()> warningLinkAction_;
    QComboBox* days_ = nullptr;
    QComboBox* keep_ = nullptr;
    QCheckBox* deleted_ = nullptr;
    QPushButton* learnMore_ = nullptr;
};

} // namespace ferrowyn
