#pragma once
// The fixed texts of the dialogs and boxes that are translated where they are shown (UTF-8, as
// shown), with their translation context: what lupdate finds for them.

#include <vector>

namespace UiTexts {

struct UiText {
    const char* context;
    const char* text;
};

const std::vector<UiText>& All();

} // namespace UiTexts
