// The reference of the start-up benchmark: the least a Qt 6 Widgets program
// with a list of profiles does before its window shows. A main window of
// Velmora's size holding a list of 500 items, shown the ordinary way.

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QStringList>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* list = new QListWidget(&window);
    QStringList items;
    for (int i = 0; i < 500; ++i) items << QStringLiteral("Profil %1").arg(i);
    list->addItems(items);
    window.setCentralWidget(list);
    window.resize(469, 580);
    window.show();
    return app.exec();
}
