/*
 * Gives the current local time through localtime_r, so calls share no static buffer.
 */
#include "Files/LocalTime.h"

std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return std::tm{};
    }
    return local;
}
