/*
 * Turns lists of lines into GBK bytes for files and into "\n" text for multi-line edits, and back
 * again. loadFile and saveFile go through decodeLines and encodeLines, which convert line by line
 * with a fresh codec, so no state carries over from one line to the next. Since a break belongs to
 * the line before it, a list written out and read back keeps its line count, provided no line
 * holds a break itself.
 */
#include "text_lines.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextCursor>

namespace TextLines {

QByteArray toGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString fromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QByteArray encodeLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines) {
        out += toGbk(line);
        out += "\r\n";
    }
    return out;
}

QStringList decodeLines(const QByteArray& bytes)
{
    QStringList out;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const char c = bytes.at(i);
        // Breaks are sought in the raw bytes: the second byte of a GBK pair is never CR or LF, so
        // no character is cut in two.
        if (c == '\r' || c == '\n') {
            out.append(fromGbk(bytes.mid(start, i - start)));
            i += (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size())
        out.append(fromGbk(bytes.mid(start)));
    return out;
}

std::optional<QStringList> loadFile(const QString& path, QString* error)
{
    error->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot open file \"%1\". %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    return decodeLines(file.readAll());
}

bool saveFile(const QString& path, const QStringList& lines, QString* error)
{
    error->clear();
    // Written whole and then moved into place, so a reader never sees half a file.
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure; until commit succeeds, the file
    // at path keeps its earlier content.
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeLines(lines)) < 0 || !file.commit()) {
        *error = QStringLiteral("Cannot create file \"%1\". %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

QStringList split(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList out = text.split(QLatin1Char('\n'));
    if (out.last().isEmpty())
        out.removeLast();
    return out;
}

QStringList lines(const QPlainTextEdit& edit)
{
    return split(edit.toPlainText());
}

void setLines(QPlainTextEdit& edit, const QStringList& lines)
{
    QString text;
    // The last line gets its break too: {""} becomes "\n", which split reads as one empty line,
    // while an empty list gives empty text.
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    edit.setPlainText(text);
}

void appendLine(QPlainTextEdit& edit, const QString& line)
{
    const QString text = edit.toPlainText();
    QString insertion;
    // An open last line is ended first: "a" plus line "b" gives "a\nb\n", not "ab\n".
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        insertion += QLatin1Char('\n');
    insertion += line + QLatin1Char('\n');
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(insertion);
}

}  // namespace TextLines
