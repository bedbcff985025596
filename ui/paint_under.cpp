#include "ui/paint_under.h"

#include <QPainter>
#include <QWidget>

#include <vector>

QImage picture_under(QWidget *widget, const QSize &pixels, qreal ratio)
{
    QImage picture(pixels, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(widget->palette().window().color());
    QPainter painter(&picture);
    paint_under(widget, painter);
    return picture;
}

void paint_under(QWidget *widget, QPainter &painter)
{
    // From the window down to the widget.
    std::vector<QWidget *> chain;
    for (QWidget *each = widget; each; each = each->isWindow() ? nullptr : each->parentWidget())
        chain.insert(chain.begin(), each);
    for (std::size_t level = 0; level + 1 < chain.size(); ++level) {
        QWidget *parent = chain[level];
        QWidget *next = chain[level + 1];
        // The widget's area in the parent's coordinates.
        const QRect area(widget->mapTo(parent, QPoint(0, 0)), widget->size());
        // render() puts the top left corner of the region it paints at the target offset. Asked for
        // the window background, it would fill any widget with its palette's colour, which on screen
        // only a window, a widget that fills its background or one styled with a background does.
        const QRect own = area.intersected(parent->rect());
        if (!own.isEmpty())
            parent->render(&painter, own.topLeft() - area.topLeft(), QRegion(own),
                           parent->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        // Children are stacked in the order of the list: those before `next` lie under it.
        for (QObject *child : parent->children()) {
            if (child == next)
                break;
            auto *sibling = qobject_cast<QWidget *>(child);
            if (!sibling || sibling->isWindow() || !sibling->isVisible())
                continue;
            const QRect overlap = sibling->geometry().intersected(area);
            if (overlap.isEmpty())
                continue;
            sibling->render(&painter, overlap.topLeft() - area.topLeft(),
                            QRegion(overlap.translated(-sibling->pos())), QWidget::DrawChildren);
        }
    }
}
