/*
 * Runs the registered wake callbacks on cancellation, with one mutex guarding their list.
 */
#include "platform/net/Transfer.h"

#include <algorithm>

namespace velmora::platform {

void TransferCancel::Cancel() {
    // Set before locking, so a Watch registered too late to be woken already finds the request
    // raised.
    m_cancelled = true;
    std::lock_guard<std::mutex> guard(m_lock);
    // The lock is held here: a wake that creates or destroys a Watch of this object would
    // deadlock.
    for (std::function<void()>* wake : m_wakes) (*wake)();
}

TransferCancel::Watch::Watch(TransferCancel* cancel, std::function<void()> wake)
    : m_cancel(cancel), m_wake(std::move(wake)) {
    if (!m_cancel) return;
    std::lock_guard<std::mutex> guard(m_cancel->m_lock);
    m_cancel->m_wakes.push_back(&m_wake);
}

TransferCancel::Watch::~Watch() {
    if (!m_cancel) return;
    std::lock_guard<std::mutex> guard(m_cancel->m_lock);
    auto& wakes = m_cancel->m_wakes;
    wakes.erase(std::remove(wakes.begin(), wakes.end(), &m_wake), wakes.end());
}

} // namespace velmora::platform
