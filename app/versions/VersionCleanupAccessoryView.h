#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;

namespace ferrowyn {

// The accessory of the auto-delete and clean-up prompts: an optional days popup, the number of old
// versions to keep, an optional "Also remove deleted files permanently" checkbox, an optional warning
// with a link and an optional footnote.
class VersionCleanupAccessoryView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::vector<int> dayChoices;        // empty: no days popup
        std::optional<int> preselectedDays; // none: the default choice
        int preselectedKeep = 0;
        bool showsDeletedFilesCheckbox = false;
        std::optional<QString> warningText;
        std::function<void()> warningLink; // none: the warning has no link
        std::optional<QString> footnote;
    };

    // The keep counts offered.
    static const std::vector<int>& keepChoices();

    explicit VersionCleanupAccessoryView(Options options, QWidget* parent = nullptr);

    // 30 without choices; the first choice when nothing valid is selected.
    int selectedDays() const;
    // 0 when nothing valid is selected.
    int selectedKeep() const;
    // False when the checkbox is hidden.
    bool includesDeletedFiles() const;

    QComboBox* daysPopup() const { return days_; }
    QComboBox* keepPopup() const { return keep_; }
    QCheckBox* deletedFilesCheckbox() const { return deleted_; }

private:
    std::vector<int> dayChoices_;
    QComboBox* days_ = nullptr;
    QComboBox* keep_ = nullptr;
    QCheckBox* deleted_ = nullptr;
};

} // namespace ferrowyn
