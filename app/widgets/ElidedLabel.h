#pragma once

#include <QLabel>
#include <QString>

namespace ferrowyn {

// One line of plain text shortened in the middle to the width it is given, so both ends stay visible;
// while shortened, the whole text is its tool tip. It asks for the whole text's width and settles for
// a few characters.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    bool isElided() const { return text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace ferrowyn
