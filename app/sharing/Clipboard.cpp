/*
 * Puts a text on the system clipboard; without a clipboard object the call does nothing.
 */
#include "app/sharing/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ferrowyn {

void copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of data, so it is not deleted here.
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace ferrowyn
