/*
 * Refuses a paste or drop without text, null data included, before it reaches the base class.
 */
#include "UrlBox.h"

#include <QMimeData>

UrlBox::UrlBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

bool UrlBox::canInsertFromMimeData(const QMimeData* source) const
{
    return source && source->hasText();
}

void UrlBox::insertFromMimeData(const QMimeData* source)
{
    if (canInsertFromMimeData(source))
        QPlainTextEdit::insertFromMimeData(source);
}
