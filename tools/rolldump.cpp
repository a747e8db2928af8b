// Prints what the workbook reader delivers for a file, the way a roll load asks for it:
// "rows=R cols=C", then each row of the used range with its texts joined by tabs (a tab,
// CR, LF or backslash inside a text written as \t, \r, \n, \\).
#include "pfexcel.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace {

QByteArray escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            out += c;
        }
    }
    return out.toUtf8();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: rolldump FILE\n");
        return 2;
    }
    CPfExcel reader;
    reader.setKeptRows(std::numeric_limits<int>::max());
    if (!reader.OpenBook(args[1])) {
        std::fprintf(stderr, "%s\n", reader.lastError.toUtf8().constData());
        reader.CloseBook();
        return 1;
    }
    std::printf("rows=%d cols=%d\n", reader.GetRowCount(), reader.GetColCount());
    QStringList row;
    for (qint32 i = 0; i < reader.GetRowCount(); ++i) {
        row.clear();
        if (!reader.ReadRow(i, row))
            break;
        QByteArray line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c)
                line += '\t';
            line += escaped(row[c]);
        }
        line += '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    reader.CloseBook();
    return 0;
}
