// The program keeps its texts in UTF-8 std::string; Qt takes them as QString.
#pragma once

#include <QString>

#include <string>

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
