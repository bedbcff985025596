#include "ui/MainWindow.h"

#include "base/app_names.h"

#include <QLabel>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(app_names::product());
    resize(900, 600);
    auto *central = new QLabel(app_names::product(), this);
    central->setObjectName(QStringLiteral("centralwidget"));
    central->setAlignment(Qt::AlignCenter);
    setCentralWidget(central);
}

void MainWindow::show_normal()
{
    showNormal();
    raise();
    activateWindow();
}
