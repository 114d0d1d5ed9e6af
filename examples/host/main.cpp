// example-host [--version-1.36] [url]
// A host main window for trying the plug-in: it creates "Ostrand.plugin" from the component registry and
// hands it its main-window object. Register the plug-in (and Kestrom) with automation-register first.
#include "HostWindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("example-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small host application for the Ostrand plug-in."));
    parser.addHelpOption();
    const QCommandLineOption older(QStringLiteral("version-1.36"),
                                   QStringLiteral("Answer as version 1.36: the plug-in then uses the clipboard."));
    parser.addOption(older);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The text of the URL box."));
    parser.process(app);
    const QStringList urls = parser.positionalArguments();
    const QString url
        = urls.isEmpty() ? QStringLiteral("https://example.test:8443/search?q=ostrand&lang=en") : urls.first();

    // The window outlives the plug-in's calls; the plug-in's reference to its object may outlive the window.
    HostWindow window(url, !parser.isSet(older));
    window.show();
    window.connectPlugin(QStringLiteral("Ostrand.plugin"));
    return app.exec();
}
