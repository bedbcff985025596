/*
 * The constructor only passes the parent on to KyDraggable<QDialog>, which holds the drag
 * behaviour.
 */
#include "ui/KyBaseDialog.h"

KyBaseDialog::KyBaseDialog(QWidget *parent)
    : KyDraggable<QDialog>(parent)
{
}
