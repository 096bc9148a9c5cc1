#pragma once

#include "scripts/IPCScriptThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel {

// Holds the host's script threads, runs their main subs and reports their
// run-time errors through threadError.
class IPCScriptController {
public:
    using ThreadErrorHandler = std::function<void(int32_t threadId, int32_t errorCode, const std::string& errorMsg)>;

    IPCScriptController() = default;
    IPCScriptController(const IPCScriptController&) = delete;
    IPCScriptController& operator=(const IPCScriptController&) = delete;
    ~IPCScriptController();

    // Event: a thread of this controller failed at run time.
    ThreadErrorHandler threadError;

    // False when a thread with the same id is held already.
    bool addThread(std::shared_ptr<IPCScriptThread> thread);
    std::shared_ptr<IPCScriptThread> getThreadById(int32_t threadId) const;
    void onThreadError(int32_t threadId, int32_t errorCode, const std::string& errorMsg);
    // Kills every thread and empties the list.
    void release();
    // Of the thread with id threadId, the port with id threadPortId; null when either is missing.
    IPCScriptThreadPort* getThreadPort(int32_t threadId, int32_t threadPortId) const;
    void callMainSubs();

    int32_t threadCount() const { return static_cast<int32_t>(threads_.size()); }

private:
    std::vector<std::shared_ptr<IPCScriptThread>> threads_;
};

} // namespace varnel
