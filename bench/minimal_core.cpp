// A Qt Core program that starts and exits at once: what bench_list measures Dravel's command line
// against, since the command line needs no more of Qt than this.

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
