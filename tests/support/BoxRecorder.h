#pragma once
// Message boxes recorded instead of shown, from the moment the recorder exists until it goes (then
// the hook that was there before is back). The hook may run on any thread that raises a box, so every
// access is locked.

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"

class CBoxRecorder {
public:
    explicit CBoxRecorder(int nAnswer = Platform::IDOK) {
        m_previous = Platform::SetMessageBoxHook([this, nAnswer](const Platform::MessageBoxRequest& r) {
            const std::lock_guard lock(m_mutex);
            m_boxes.push_back(r);
            return nAnswer;
        });
    }
    ~CBoxRecorder() { Platform::SetMessageBoxHook(m_previous); }
    CBoxRecorder(const CBoxRecorder&) = delete;
    CBoxRecorder& operator=(const CBoxRecorder&) = delete;

    std::vector<Platform::MessageBoxRequest> Boxes() const {
        const std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    // The texts of the boxes so far, in order.
    std::vector<std::string> Texts() const {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const Platform::MessageBoxRequest& r : m_boxes) {
            texts.push_back(r.text);
        }
        return texts;
    }
    std::size_t Count() const {
        const std::lock_guard lock(m_mutex);
        return m_boxes.size();
    }
    void Clear() {
        const std::lock_guard lock(m_mutex);
        m_boxes.clear();
    }

    // Read like the list of texts the tests used to keep themselves.
    std::size_t size() const { return Count(); }
    bool empty() const { return Count() == 0; }
    std::string operator[](std::size_t i) const {
        const std::lock_guard lock(m_mutex);
        return m_boxes.at(i).text;
    }
    std::string front() const { return (*this)[0]; }
    std::string back() const { return (*this)[Count() - 1]; }
    void clear() { Clear(); }
    friend bool operator==(const CBoxRecorder& boxes, const std::vector<std::string>& texts) {
        return boxes.Texts() == texts;
    }
    // What a failed check prints.
    friend void PrintTo(const CBoxRecorder& boxes, std::ostream* os) {
        for (const std::string& text : boxes.Texts()) {
            *os << '"' << text << "\" ";
        }
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Platform::MessageBoxRequest> m_boxes;
    Platform::MessageBoxHook m_previous;
};
