#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace ferrowyn {

// A label of the caption size; in the secondary text colour unless `secondary` is false.
QLabel* sharingCaption(const QString& text, QWidget* parent, bool secondary = true);
// A symbol of the interface drawn in one colour (an invalid colour: as the theme draws it), `size`
// pixels square.
QLabel* sharingSymbol(const char* name, const QColor& color, int size, QWidget* parent);
// The symbol's icon drawn in one colour (an invalid colour: as the theme draws it).
QPixmap tintedSymbol(const QString& name, const QColor& color, int size);

} // namespace ferrowyn

#include <QLabel>

namespace ferrowyn {

// One line of text cut in the middle to the width it is given; emits clicked() on a click.
class ElidedText : public QLabel {
    Q_OBJECT
public:
    explicit ElidedText(QString fullText, QWidget* parent = nullptr);
    const QString& fullText() const { return fullText_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString fullText_;
};

} // namespace ferrowyn
