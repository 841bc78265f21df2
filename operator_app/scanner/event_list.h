// The scanner window's event list as the flows write it: whole lines and text appended to
// the last line, with the library's results spelled out.
#pragma once

#include <QString>

#include "operator_app/scanner/kx72lib_binding.h"

namespace kx72::panel {

// Where event-list text goes. Implementations decide the thread rules (the scanner
// window's writer may be called from its session worker).
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void AddEventLine(const QString& text) = 0;
    virtual void AppendEventText(const QString& text) = 0;
};

// The library's description of `rc`, or "get error description failed!".
QString ErrorDescription(const Kx72LibApi& api, int rc);
// The text AppendResult adds for `rc`: " (rc='description')" below 0, nothing for 1,
// " (rc)" otherwise.
QString ResultText(const Kx72LibApi& api, int rc);
void AppendResult(EventSink& sink, const Kx72LibApi& api, int rc);

}  // namespace kx72::panel
