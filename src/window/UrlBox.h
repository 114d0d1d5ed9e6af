#pragma once

#include <QPlainTextEdit>

// The URL box: a plain text box that takes text alone from the clipboard and from drops. The toolkit's
// text control, given data that holds no text (an X11 clipboard that nobody owns reports no format at
// all), reads it as if it did and crashes.
class UrlBox : public QPlainTextEdit
{
public:
    explicit UrlBox(QWidget* parent);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
