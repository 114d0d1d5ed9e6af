#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// The anchor of startup.sh: a Qt Widgets window with the same title as Dravel's and one label, so
// that both load a font and draw text.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Enter the HTTPS URL you would like to Kestrom"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Stunnel will listen on port :1030")));
    window.show();
    return app.exec();
}
