/*
 * Keeps the full text apart from the text QLabel displays and derives the second from the first
 * whenever the text or the width changes.
 */
#include "app/widgets/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace ferrowyn {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
    // The size hint depends on the full text, so the layout must ask again even if the shortened
    // text came out the same.
    updateGeometry();
}

// Measured on the full text: a hint taken from the shortened one would keep the label from growing
// back.
QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 6),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown =
        fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(1, contentsRect().width()));
    setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

} // namespace ferrowyn
