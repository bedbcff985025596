#pragma once

#include <QImage>

class QPainter;
class QWidget;

// Paints what the window shows under `widget`, in the widget's own coordinates: the ancestors' own
// backgrounds and, at every level, the siblings stacked below the way down to the widget, with their
// children. The widget itself and whatever is stacked above it are left out. For widgets that draw over a
// still background: painted once, it lets them paint opaquely, so their ticks repaint nothing under them.
void paint_under(QWidget *widget, QPainter &painter);

// The same as an opaque picture of `pixels` device pixels at `ratio` (where nothing is painted, the
// widget's palette colour: a window that lets the desktop through leaves parts unpainted).
QImage picture_under(QWidget *widget, const QSize &pixels, qreal ratio);
