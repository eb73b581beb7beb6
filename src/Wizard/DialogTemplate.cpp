/*
 * Keeps templates, image loaders and strings in three maps keyed by id. Registering an id again
 * replaces its entry, and looking up an unknown id gives an empty result instead of an error.
 */
#include "Wizard/DialogTemplate.h"

#include <map>

namespace Resources {

namespace {

struct Tables {
    std::map<int, DialogTemplate> templates;
    std::map<int, ImageLoader> images;
    std::map<int, std::string> strings;
};

// Filled once at start-up on the UI thread and read there only.
Tables g_resources;

} // namespace

void RegisterTemplate(DialogTemplate tmpl) {
    const int nID = tmpl.nID;
    g_resources.templates[nID] = std::move(tmpl);
}

// The pointer stays valid while other templates are added, as std::map doesn't move its nodes;
// Reset ends it.
const DialogTemplate* FindTemplate(int nID) {
    const auto it = g_resources.templates.find(nID);
    return it == g_resources.templates.end() ? nullptr : &it->second;
}

void RegisterImage(int nID, ImageLoader loader) {
    g_resources.images[nID] = std::move(loader);
}

QPixmap LoadImage(int nID, QSize size) {
    const auto it = g_resources.images.find(nID);
    // An empty size never reaches the loader.
    if (it == g_resources.images.end() || !it->second || size.isEmpty()) {
        return {};
    }
    return it->second(size);
}

void RegisterString(int nID, std::string text) {
    g_resources.strings[nID] = std::move(text);
}

std::string LoadString(int nID) {
    const auto it = g_resources.strings.find(nID);
    return it == g_resources.strings.end() ? std::string() : it->second;
}

void Reset() {
    g_resources = Tables{};
}

} // namespace Resources
