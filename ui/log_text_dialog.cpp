/*
 * Wraps the designer form of the log window and hands its text browser a document owned elsewhere.
 */
#include "ui/log_text_dialog.h"

#include "base/app_names.h"
#include "ui_log_text_dialog.h"

log_text_dialog::log_text_dialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::log_text_dialog>())
{
    ui->setupUi(this);
    setWindowTitle(app_names::product() + QStringLiteral(" 日志"));
    // Non-modal, so the main window stays usable while the log is open.
    setModal(false);
}

log_text_dialog::~log_text_dialog() = default;

void log_text_dialog::set_document(QTextDocument *document)
{
    ui->textBrowser->setDocument(document);
}

QTextBrowser *log_text_dialog::text_browser() const
{
    return ui->textBrowser;
}
