#include <QApplication>
#include <QWidget>

// The smallest Qt Widgets program that shows a titled window; startup.sh measures Dravel against it.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal Qt window"));
    window.show();
    return app.exec();
}
