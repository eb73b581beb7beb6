/*
 * Asks the operator for a file or folder through Qt's dialogs and hands the answer back as
 * file-system bytes. Both choosers first pack their arguments into a request; an installed hook
 * gets that request and answers instead of the dialog, even where no QApplication exists.
 * ChooseFile also turns the bar-separated filter into Qt's form before the hook sees it. In the Qt
 * branch `path` changes only on confirmation.
 */
#include "Platform/FileChooser.h"

#include "Platform/Text.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <vector>

namespace Platform {

namespace {

FileChooserHook g_fileChooserHook;

// Empty parts inside the text are kept so that descriptions stay at even and patterns at odd
// indexes; only an empty last part is dropped.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (c == '|') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    return parts;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    // Blank text has no first character to keep; passing npos to substr would throw.
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string ConvertFileFilter(const std::string& filter) {
    const std::vector<std::string> parts = SplitBars(filter);
    std::string out;
    // Takes description and patterns in pairs. "A|*.a||" splits into "A", "*.a" and "", and the
    // unpaired third part ends the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string description = Trim(parts[i]);
        if (description.empty()) {
            break; // the "||" terminator
        }
        std::string patterns;
        std::string pattern;
        // The added ';' flushes the last pattern through the same branch as the others: "*.cfg;
        // *.txt" gives "*.cfg *.txt".
        const std::string list = parts[i + 1] + ";";
        for (const char c : list) {
            if (c != ';') {
                pattern.push_back(c);
                continue;
            }
            pattern = Trim(pattern);
            if (!pattern.empty()) {
                if (pattern == "*.*") {
                    pattern = "*";
                }
                patterns += (patterns.empty() ? "" : " ") + pattern;
            }
            pattern.clear();
        }
        // The chooser reads the patterns from the trailing parenthesis, so that group is rewritten.
        std::string label = description;
        // Drops only the last group: "All Files (*.*)" leaves "All Files", to which " (*)" is
        // added below.
        if (label.back() == ')') {
            const auto open = label.rfind('(');
            if (open != std::string::npos) {
                label = Trim(label.substr(0, open));
            }
        }
        if (!out.empty()) {
            out += ";;";
        }
        out += label + " (" + (patterns.empty() ? std::string("*") : patterns) + ")";
    }
    return out;
}

bool ChooseFile(bool bOpen, const std::string& title, const std::string& filter,
                const std::string& defaultExt, const std::string& initialDir, std::string& path) {
    FileChooserRequest request;
    request.bOpen = bOpen;
    request.title = title;
    request.filter = ConvertFileFilter(filter);
    request.defaultExt = defaultExt.size() > 1 ? defaultExt : std::string();
    request.initialDir = initialDir.size() > 1 ? initialDir : std::string();
    request.proposedPath = path;
    if (g_fileChooserHook) {
        return g_fileChooserHook(request, path);
    }
    // A file dialog is a widget and needs a QApplication, not just a QCoreApplication; without one
    // the caller sees the same false as for a cancel.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }

    QFileDialog dialog(QApplication::activeWindow(), FromAnsi(title));
    dialog.setAcceptMode(bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, so the question stays on for saving only.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, bOpen);
    dialog.setNameFilter(QString::fromStdString(request.filter));
    if (!request.defaultExt.empty()) {
        dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
    }
    if (!request.initialDir.empty()) {
        dialog.setDirectory(QFile::decodeName(request.initialDir.c_str()));
    }
    if (!path.empty()) {
        dialog.selectFile(QFile::decodeName(path.c_str()));
    }
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    path = QFile::encodeName(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath()).toStdString();
    return true;
}

bool ChooseFolder(const std::string& title, const std::string& initialDir, std::string& path) {
    FileChooserRequest request;
    // bOpen keeps its default of true, so a hook must test bFolder first to tell a folder request
    // from an open request.
    request.bFolder = true;
    request.title = title;
    request.initialDir = initialDir;
    request.proposedPath = path;
    if (g_fileChooserHook) {
        return g_fileChooserHook(request, path);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), FromAnsi(title),
                                                             QFile::decodeName(initialDir.c_str()));
    if (chosen.isEmpty()) {
        return false;
    }
    path = QFile::encodeName(QFileInfo(chosen).absoluteFilePath()).toStdString();
    return true;
}

FileChooserHook SetFileChooserHook(FileChooserHook hook) {
    FileChooserHook previous = std::move(g_fileChooserHook);
    g_fileChooserHook = std::move(hook);
    return previous;
}

} // namespace Platform
