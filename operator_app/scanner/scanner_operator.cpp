/*
 * Each request goes straight to one blocking desktop dialog owned by the caller's window, and the
 * answer comes back as the return value. No state is kept between calls.
 */
#include "operator_app/scanner/scanner_operator.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "operator_app/scanner/form_binders.h"

namespace kx72::panel {

QString DesktopOperator::AskSaveFileName(QWidget* owner, const QString& filter) {
    return QFileDialog::getSaveFileName(owner, QString(), QString(), filter);
}

QString DesktopOperator::AskFolder(QWidget* owner, const QString& title) {
    return BrowseForFolder(owner, title);
}

void DesktopOperator::Warn(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::warning(owner, title, text);
}

void DesktopOperator::Error(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text);
}

void DesktopOperator::OpenWithDefaultApplication(const QString& path) {
    // fromLocalFile builds a file URL, so a drive letter in the path is not taken for a URL
    // scheme.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace kx72::panel
