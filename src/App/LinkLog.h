#pragma once
// The desktop program's diagnostic line for an instrument's link: one line per change of state
// (--log-level), a warning when it goes stale or is lost, a notice when it is live again. The
// journal of a lab PC then says when each instrument went silent without anyone watching a window.

#include <string>
#include <string_view>

#include "Log/Log.h"
#include "Status/LinkHealth.h"

class CLinkLog {
public:
    // `where` names the instrument ("UDP 127.0.0.1:10001", a fleet name); `detail` (UTF-8) says why
    // a link that is not live is not, and is left out when empty.
    void Report(std::string_view where, LinkState state, std::string_view detail);

private:
    Log::StateLine m_line;
};
