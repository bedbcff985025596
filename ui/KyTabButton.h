/*
 * Declares a clickable tab widget that holds its checked flag and two icon paths, and signals
 * onchecked after each change of state.
 */
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class KyTabButton;
}

// A side-menu tab: a click checks it, never unchecks it; only set_checked(false) does that.
class KyTabButton : public QWidget {
    Q_OBJECT
public:
    explicit KyTabButton(QWidget *parent = nullptr);
    ~KyTabButton() override;

    void set_checked(bool state);
    bool is_checked() const { return checked; }
    void set_icons(const QString &checked_icon_path, const QString &unchecked_icon_path);
    void set_text(const QString &text);

signals:
    void onchecked(bool state);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refresh_look();

    // Starts unchecked, and the constructor draws no icon; one appears after set_icons or a change
    // of state.
    bool checked = false;
    QString checked_icon;
    QString unchecked_icon;

    std::unique_ptr<Ui::KyTabButton> ui;
};
