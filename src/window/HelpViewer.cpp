/*
 * Shows a given text read-only in a fixed-width font, in a top-level window that Escape closes.
 */
#include "HelpViewer.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

// Qt::Window makes it a window of its own although it has a parent; the owner still deletes it
// when it goes itself.
HelpViewer::HelpViewer(const QString& path, const QString& text, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , txtHelp(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("helpViewer"));
    // Closing deletes the object, so a caller that keeps a pointer, to call setText() later, has
    // to notice that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(path).fileName());
    resize(640, 480);

    txtHelp->setObjectName(QStringLiteral("txtHelp"));
    txtHelp->setReadOnly(true);
    txtHelp->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The text is laid out in columns with spaces.
    txtHelp->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    txtHelp->setAccessibleName(tr("Help text"));
    txtHelp->setAccessibleDescription(tr("The content of %1, read-only").arg(path));
    setText(text);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(txtHelp);

    auto* closing = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closing, &QShortcut::activated, this, &QWidget::close);
}

void HelpViewer::setText(const QString& text)
{
    txtHelp->setPlainText(text);
}
