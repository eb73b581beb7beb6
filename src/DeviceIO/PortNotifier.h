#pragma once
// A socket notifier that calls its handler straight from the event loop's activation, for the
// transports' descriptors: the reply of a request goes to its receiver without a signal emission
// (two of them in QSocketNotifier, with a guard object each time) on the way.

#include <QEvent>
#include <QSocketNotifier>

#include <functional>
#include <utility>

class CPortNotifier final : public QSocketNotifier {
public:
    CPortNotifier(Type type, std::function<void()> handler, QObject* pParent)
        : QSocketNotifier(type, pParent), m_handler(std::move(handler)) {}
    CPortNotifier(qintptr descriptor, Type type, std::function<void()> handler, QObject* pParent)
        : QSocketNotifier(descriptor, type, pParent), m_handler(std::move(handler)) {}

protected:
    bool event(QEvent* pEvent) override {
        if (pEvent->type() == QEvent::SockAct) {
            m_handler();
            return true;
        }
        return QSocketNotifier::event(pEvent);
    }

private:
    std::function<void()> m_handler;
};
