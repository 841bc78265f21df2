#include "operator_app/scanner/event_list.h"

#include <cstring>

namespace kx72::panel {

QString ErrorDescription(const Kx72LibApi& api, int rc) {
    char buffer[81];
    std::memset(buffer, ' ', 80);
    buffer[80] = '\0';  // a guard: the library writes at most its own NUL-terminated text
    if (api.kxGetErrorDescription(rc, buffer) != KXLIB_OK) {
        return QStringLiteral("get error description failed!");
    }
    // The 80-character area holds the text, its NUL and the blanks the library left;
    // trimmed of blanks and with the NUL dropped it is the text.
    QString text = QString::fromLatin1(buffer, 80);
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char(' ')) --end;
    text.truncate(end);
    qsizetype begin = 0;
    while (begin < text.size() && text[begin] == QLatin1Char(' ')) ++begin;
    text = text.mid(begin);
    text.chop(1);
    return text;
}

QString ResultText(const Kx72LibApi& api, int rc) {
    if (rc < 0) {
        return QStringLiteral(" (%1='%2')").arg(rc).arg(ErrorDescription(api, rc));
    }
    if (rc == KXLIB_OK) return QString();
    return QStringLiteral(" (%1)").arg(rc);
}

void AppendResult(EventSink& sink, const Kx72LibApi& api, int rc) {
    const QString text = ResultText(api, rc);
    if (!text.isEmpty()) sink.AppendEventText(text);
}

}  // namespace kx72::panel
