#include "ui/MainWindow.h"

#include <QLabel>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Tervan加速"));
    resize(900, 600);
    auto *central = new QLabel(QStringLiteral("Tervan加速"), this);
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
