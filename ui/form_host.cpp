#include "ui/form_host.h"

#include <QVBoxLayout>
#include <QWidget>

// The layout goes on owner, so the child tracks owner's size. fit() later copies the form's size
// to owner.
QWidget *form_host::make_child(QWidget *owner)
{
    auto *child = new QWidget(owner);
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    return child;
}

void form_host::fit(QWidget *owner, QWidget *child)
{
    owner->resize(child->size());
}
