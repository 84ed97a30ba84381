#pragma once

// Finds a widget as a user's tools do: by its object name under a window or page. A missing
// widget is an error, so a renamed or lost widget fails the test that needs it.

#include <stdexcept>
#include <string>

#include <QObject>
#include <QString>

namespace clipwise::test_support {

template <typename T>
T* named(const QObject& root, const char* object_name) {
    T* found = root.findChild<T*>(QLatin1String(object_name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no widget named ") + object_name);
    }
    return found;
}

}  // namespace clipwise::test_support
