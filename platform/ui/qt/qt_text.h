#pragma once
// The layer's texts (UTF-8 std::string) as Qt's.
#include <QString>
#include <string>

namespace platform::ui::qt {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace platform::ui::qt
