/*
 * Watches the application's events and moves the keyboard focus to modal dialogs. A sheet being
 * shown, or a window being activated while a sheet blocks it, queues a call to focusSheet, which
 * activates the sheet and picks a field. The work is queued so that it runs after the current
 * event has been handled.
 */
#include "app/widgets/SheetFocus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

namespace ferrowyn {

namespace {

// A read-only QTextEdit merely displays text, so it does not count as a field.
bool isField(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
        qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
        return true;
    const auto* text = qobject_cast<const QTextEdit*>(widget);
    return text && !text->isReadOnly();
}

// A dialog embedded in another widget is not a window and is left out. Application-modal dialogs
// count as well as window-modal ones.
bool isSheet(const QObject* object) {
    const auto* dialog = qobject_cast<const QDialog*>(object);
    return dialog && dialog->isWindow() && dialog->windowModality() != Qt::NonModal;
}

void focusSheet(QDialog* sheet) {
    // The call comes from a timer, and the sheet may have been closed in the meantime.
    if (!sheet->isVisible())
        return;
    sheet->raise();
    sheet->activateWindow();
    if (const QWidget* focused = sheet->focusWidget(); focused && isField(focused) && focused->isVisible())
        return;
    if (QWidget* field = firstSheetField(sheet))
        field->setFocus(Qt::ActiveWindowFocusReason);
}

class SheetFocusFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && isSheet(watched)) {
            // After the opening click and the sheet's own set-up have run.
            QPointer<QDialog> sheet = static_cast<QDialog*>(watched);
            // With the sheet as the timer's context, the call is dropped if the sheet is destroyed
            // first.
            QTimer::singleShot(0, sheet, [sheet] {
                if (sheet)
                    focusSheet(sheet);
            });
        } else if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            QWidget* modal = QApplication::activeModalWidget();
            // An application-modal sheet blocks every other window, a window-modal one is matched
            // here only against its parent's window. Other windows may keep the activation.
            if (window->isWindow() && modal && modal != window && isSheet(modal) && modal->isVisible() &&
                (modal->windowModality() == Qt::ApplicationModal ||
                 (modal->parentWidget() && modal->parentWidget()->window() == window))) {
                QPointer<QDialog> sheet = static_cast<QDialog*>(modal);
                QTimer::singleShot(0, sheet, [sheet] {
                    // Checked again when the timer fires: if the sheet has become active by then,
                    // nothing needs to move.
                    if (sheet && QApplication::activeWindow() != sheet)
                        focusSheet(sheet);
                });
            }
        }
        return false;
    }
};

} // namespace

// The focus chain is a ring, so the walk ends when it is back at the sheet. Fields that are
// hidden, disabled or not reachable with Tab are passed over.
QWidget* firstSheetField(QWidget* sheet) {
    QWidget* start = sheet;
    for (QWidget* widget = start->nextInFocusChain(); widget && widget != start; widget = widget->nextInFocusChain())
        if (widget->window() == sheet && isField(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            return widget;
    return nullptr;
}

void installSheetFocus() {
    static QPointer<SheetFocusFilter> installed;
    // A second filter would queue each focus change twice.
    if (installed || !qApp)
        return;
    installed = new SheetFocusFilter(qApp);
    qApp->installEventFilter(installed);
}

} // namespace ferrowyn
