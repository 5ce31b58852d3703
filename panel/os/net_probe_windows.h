// The panel's network questions on Windows: each one waits on the system on a worker thread
// of its own and hands its answer to the window's thread through an AnswerQueue.
#pragma once

#include "core/answer_queue.h"
#include "core/os_services.h"

#include <memory>
#include <string>

class WindowsNetProbe final : public NetProbe {
public:
    // answers: emptied by the window's loop; it must outlive the probe.
    explicit WindowsNetProbe(AnswerQueue& answers, int requestLimitMs = 15000,
                             int connectLimitMs = 5000);
    // Answers still on their way are dropped; workers that still wait finish on their own.
    ~WindowsNetProbe() override;
    WindowsNetProbe(const WindowsNetProbe&) = delete;
    WindowsNetProbe& operator=(const WindowsNetProbe&) = delete;

    bool connectedState() override;
    void checkConnection(const std::string& address, std::function<void(bool)> done) override;
    void get(const std::string& address, std::function<void(HttpResult)> done) override;
    LocalAddresses localAddresses() override;

    struct Mailbox;

private:
    std::shared_ptr<Mailbox> m_mailbox;
    int m_requestLimitMs;
    int m_connectLimitMs;
};
