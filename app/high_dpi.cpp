/*
 * Sets Qt's global scaling attributes, which take effect only if set before the application object
 * exists.
 */
#include "app/high_dpi.h"

#include <QGuiApplication>

void enable_high_dpi_scaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
