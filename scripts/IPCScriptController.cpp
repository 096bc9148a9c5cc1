/*
 * Keeps a shared list of script threads with unique ids, starts their main subs and passes their
 * errors to an optional handler. Each listed thread points back to the controller, and release()
 * cuts that link.
 */
#include "scripts/IPCScriptController.h"

#include <utility>

namespace varnel {

IPCScriptController::~IPCScriptController()
{
    release();
}

bool IPCScriptController::addThread(std::shared_ptr<IPCScriptThread> thread)
{
    // Ids must be unique because lookups stop at the first match.
    if (!thread || getThreadById(thread->id())) {
        return false;
    }
    thread->setController(this);
    threads_.push_back(std::move(thread));
    return true;
}

std::shared_ptr<IPCScriptThread> IPCScriptController::getThreadById(int32_t threadId) const
{
    for (const auto& thread : threads_) {
        if (thread->id() == threadId) {
            return thread;
        }
    }
    return nullptr;
}

void IPCScriptController::onThreadError(int32_t threadId, int32_t errorCode, const std::string& errorMsg)
{
    // With no handler set, the error is dropped here.
    if (threadError) {
        threadError(threadId, errorCode, errorMsg);
    }
}

void IPCScriptController::release()
{
    // Taken out first, so a thread error raised meanwhile finds no list to change.
    auto threads = std::move(threads_);
    threads_.clear();
    for (auto& thread : threads) {
        // The thread is killed while still attached, then detached, since another owner may keep
        // it alive after the controller is gone.
        thread->killThread();
        thread->setController(nullptr);
    }
}

IPCScriptThreadPort* IPCScriptController::getThreadPort(int32_t threadId, int32_t threadPortId) const
{
    const auto thread = getThreadById(threadId);
    if (!thread) {
        return nullptr;
    }
    const int32_t position = thread->findPortById(threadPortId);
    // The caller gets a plain pointer that doesn't keep the port or its thread alive.
    return position < 0 ? nullptr : thread->getPorts()[static_cast<std::size_t>(position)].get();
}

void IPCScriptController::callMainSubs()
{
    // By position: a main sub may make the host add or release threads meanwhile.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        // The copied pointer keeps this thread alive if the list is emptied or reallocated during
        // the call; threads appended meanwhile are reached in the same pass.
        const auto thread = threads_[i];
        thread->callMainSub();
    }
}

} // namespace varnel
