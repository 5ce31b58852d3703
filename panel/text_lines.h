// Lines of text as the panel keeps them: GBK files with CR LF after every line, and the
// line view of its multi-line edits. A trailing line break ends the last line rather than
// starting an empty one, so "a\nb\n" and "a\nb" are both two lines and "\n" is one empty line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QPlainTextEdit;

namespace TextLines {

QByteArray toGbk(const QString& text);
QString fromGbk(const QByteArray& bytes);

// Every line followed by CR LF, in GBK.
QByteArray encodeLines(const QStringList& lines);
// Splits at CR LF, LF or a lone CR; a final line without a break counts.
QStringList decodeLines(const QByteArray& bytes);

// Both return the platform's message on failure and leave *error empty on success.
std::optional<QStringList> loadFile(const QString& path, QString* error);
bool saveFile(const QString& path, const QStringList& lines, QString* error);

QStringList split(const QString& text);
QStringList lines(const QPlainTextEdit& edit);
void setLines(QPlainTextEdit& edit, const QStringList& lines);
// One change of the edit, so its change handler runs once per added line.
void appendLine(QPlainTextEdit& edit, const QString& line);

}  // namespace TextLines
