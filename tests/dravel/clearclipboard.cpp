// Another program that empties the clipboard without taking it: the selection is left without owner.
#include <QClipboard>
#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::clipboard()->clear();
    return 0;
}
