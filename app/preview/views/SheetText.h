#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace ferrowyn {

// The font of a sheet's text at a size given in the points of a 13-point body text, with a weight.
inline QFont sheetFont(const QFont& base, qreal points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(points * base.pointSizeF() / 13.0);
    font.setWeight(weight);
    return font;
}

// A label that shows its text as given, never as markup.
inline QLabel* plainTextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace ferrowyn
