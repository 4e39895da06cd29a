#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

namespace ferrowyn {

// The font of the storage-class views: the base font at a pixel size and weight.
QFont storageClassFont(QFont base, int pixels, QFont::Weight weight = QFont::Normal);

// A selectable row of the storage-class sheets: a radio mark, a title with an optional symbol and
// badge, and a detail line under it. Clicking it runs its action.
class StorageClassChoiceRow : public QAbstractButton {
    Q_OBJECT

public:
    StorageClassChoiceRow(QString title, QString detail, std::optional<QString> badge,
                          std::optional<QString> symbolName, std::function<void()> action,
                          QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setBadge(std::optional<QString> badge);
    // The line shown beside the title: the title, then "- " and the badge when there is one.
    QString titleLine() const;
    const QString& detail() const { return detail_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString title_;
    QString detail_;
    std::optional<QString> badge_;
    std::optional<QString> symbolName_;
    bool selected_ = false;
};

// An orange warning line of the storage-class sheets.
class StorageClassNote : public QWidget {
    Q_OBJECT

public:
    explicit StorageClassNote(const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ferrowyn
