#pragma once

#include <QWidget>

class QPlainTextEdit;

// A read-only window of our own that shows a text file, for when no desktop opener could show it.
// Its title names the file; it belongs to `owner` and goes when closed.
class HelpViewer : public QWidget
{
    Q_OBJECT

public:
    HelpViewer(const QString& path, const QString& text, QWidget* owner);

    // Shows `text` in place of the present one.
    void setText(const QString& text);

    QPlainTextEdit* const txtHelp;
};
