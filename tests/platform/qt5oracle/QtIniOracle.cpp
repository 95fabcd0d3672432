// Qt 5's own QSettings on an INI file, for the tests of QtIniDocument and
// S3DSettingsStore: what Simplify3D (a Qt 5 program) reads from a file, and
// files as Simplify3D writes them. Never part of Velmora.
//
//   qt5-ini-oracle dump FILE    every key, sorted: key TAB type TAB items...
//   qt5-ini-oracle write FILE   sets the values read from standard input:
//                               kind TAB key TAB payload... per line
//
// Texts travel as hex of their UTF-16 code units (4 digits each), bytes as
// hex of the bytes, so that any character survives the trip. In a dump the
// items are what value(key).toStringList() gives for string values, the
// bytes for byte arrays, and toString() for anything else. Write kinds:
// list (items), string (one text), bytes, int, bool (0/1), size (w h).

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTextStream>
#include <QVariant>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

QString Hex16(const QString& s) {
    QString out;
    for (QChar c : s) out += QString::asprintf("%04x", c.unicode());
    return out;
}

QString FromHex16(const QString& hex) {
    QString out;
    for (int i = 0; i + 4 <= hex.size(); i += 4) out += QChar(hex.mid(i, 4).toUShort(nullptr, 16));
    return out;
}

int Dump(const QString& file) {
    QSettings s(file, QSettings::IniFormat);
    QTextStream out(stdout);
    QStringList keys = s.allKeys();
    keys.sort();
    for (const QString& key : keys) {
        const QVariant v = s.value(key);
        out << Hex16(key) << '\t' << (v.isValid() ? v.typeName() : "Invalid");
        switch (v.userType()) {
        case QMetaType::QByteArray:
            out << '\t' << v.toByteArray().toHex();
            break;
        case QMetaType::QString:
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
        case QMetaType::UnknownType:
            for (const QString& item : v.toStringList()) out << '\t' << Hex16(item);
            break;
        default:
            out << '\t' << Hex16(v.toString());
        }
        out << '\n';
    }
    out.flush();
    return s.status() == QSettings::NoError ? 0 : 3;
}

int Write(const QString& file) {
    QSettings s(file, QSettings::IniFormat);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList f = QString::fromStdString(line).split('\t');
        if (f.size() < 2) continue;
        const QString kind = f[0], key = FromHex16(f[1]);
        const QStringList rest = f.mid(2);
        if (kind == "list") {
            QStringList items;
            for (const QString& h : rest) items << FromHex16(h);
            s.setValue(key, items);
        } else if (kind == "string") {
            s.setValue(key, rest.isEmpty() ? QString() : FromHex16(rest[0]));
        } else if (kind == "bytes") {
            s.setValue(key, QByteArray::fromHex(rest.value(0).toLatin1()));
        } else if (kind == "int") {
            s.setValue(key, rest.value(0).toInt());
        } else if (kind == "bool") {
            s.setValue(key, rest.value(0) == "1");
        } else if (kind == "size") {
            s.setValue(key, QSize(rest.value(0).toInt(), rest.value(1).toInt()));
        } else {
            std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
            return 2;
        }
    }
    s.sync();
    return s.status() == QSettings::NoError ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qt5-ini-oracle dump|write FILE\n");
        return 2;
    }
    const std::string cmd = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (cmd == "dump") return Dump(file);
    if (cmd == "write") return Write(file);
    return 2;
}
