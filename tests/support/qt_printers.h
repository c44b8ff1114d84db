#pragma once

#include <ostream>

#include <QString>

// Lets GoogleTest show a QString as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
