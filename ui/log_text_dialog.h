#pragma once

#include <QDialog>

#include <memory>

class QTextBrowser;
class QTextDocument;

namespace Ui {
class log_text_dialog;
}

// The hidden log window: a read-only view of the main window's log document, opened by ten clicks
// on the notice icon.
class log_text_dialog : public QDialog {
    Q_OBJECT
public:
    explicit log_text_dialog(QWidget *parent = nullptr);
    ~log_text_dialog() override;

    // Shows this document; the caller keeps owning it.
    void set_document(QTextDocument *document);
    QTextBrowser *text_browser() const;

private:
    std::unique_ptr<Ui::log_text_dialog> ui;
};
